// The seam's calls on Windows, with the calls that keep the promises the POSIX side keeps: every file is
// opened by CreateFileW in binary, shared for reading, writing and deleting as a POSIX file is, and turned
// into a C runtime descriptor so that the rest of the program counts descriptors as it does elsewhere;
// reads and writes at an offset pass it in the OVERLAPPED block, flushing is FlushFileBuffers, a replacing
// rename is MoveFileExW with write-through, and locks are LockFileEx's.
#include "base/io_seam.h"
#include "windows_support.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace x35 {

namespace {

using windows::failed;
using windows::widePath;

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool isFolderHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One call moves at most this much, so that its count fits the DWORD the system takes and a 64-bit
// result both.
constexpr size_t kMaxMove = size_t{1} << 30;

DWORD chunk(size_t n) {
    return static_cast<DWORD>(n < kMaxMove ? n : kMaxMove);
}

OVERLAPPED at(uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// A write into a pipe whose reader went away ends the program quietly, as SIGPIPE ends it on POSIX
// (`list | head -1`): the exit status is the one a POSIX shell gives such a program.
[[noreturn]] void endAsBrokenPipe() {
    std::_Exit(128 + 13);
}

int64_t sizeOf(HANDLE h) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size))
        return failed();
    return size.QuadPart;
}

} // namespace

int FileCalls::open(const char* path, unsigned flags, uint32_t permissions) {
    const std::wstring name = widePath(path);
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    DWORD access = GENERIC_READ;
    if ((flags & OpenAccessMask) == OpenWrite)
        access = GENERIC_WRITE;
    else if ((flags & OpenAccessMask) == OpenReadWrite)
        access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & OpenCreate) && (flags & OpenExclusive))
        disposition = CREATE_NEW;
    else if ((flags & OpenCreate) && (flags & OpenTruncate))
        disposition = CREATE_ALWAYS;
    else if (flags & OpenCreate)
        disposition = OPEN_ALWAYS;
    else if (flags & OpenTruncate)
        disposition = TRUNCATE_EXISTING;
    DWORD attributes =
        (flags & OpenCreate) && !(permissions & 0222) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    // A folder opens only with backup semantics; a reparse point is opened itself when links are not
    // to be followed.
    if (flags & OpenFolder)
        attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    if (flags & OpenNoFollow)
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder opened as a file is refused as access denied; POSIX says what it is.
        const DWORD found = GetFileAttributesW(name.c_str());
        if (error == ERROR_ACCESS_DENIED && found != INVALID_FILE_ATTRIBUTES &&
            (found & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            return -1;
        }
        return failed(error);
    }
    if ((flags & OpenFolder) && !isFolderHandle(h)) {
        CloseHandle(h);
        errno = ENOTDIR;
        return -1;
    }
    // A read-only file is not opened for writing, as Windows refuses it; wine run by root lets it through.
    BY_HANDLE_FILE_INFORMATION info{};
    if ((access & GENERIC_WRITE) && !(flags & OpenCreate) && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        CloseHandle(h);
        errno = EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int FileCalls::close(int fd) {
    return _close(fd);
}

int64_t FileCalls::pread(int fd, void* buf, size_t n, uint64_t offset) {
    OVERLAPPED o = at(offset);
    DWORD got = 0;
    if (!ReadFile(handleOf(fd), buf, chunk(n), &got, &o)) {
        if (GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        return failed();
    }
    return got;
}

int64_t FileCalls::pwrite(int fd, const void* buf, size_t n, uint64_t offset) {
    OVERLAPPED o = at(offset);
    DWORD put = 0;
    if (!WriteFile(handleOf(fd), buf, chunk(n), &put, &o))
        return failed();
    return put;
}

int64_t FileCalls::read(int fd, void* buf, size_t n) {
    DWORD got = 0;
    if (!ReadFile(handleOf(fd), buf, chunk(n), &got, nullptr)) {
        // The writer of a pipe went away: the end of its bytes.
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        return failed();
    }
    return got;
}

int64_t FileCalls::write(int fd, const void* buf, size_t n) {
    const HANDLE h = handleOf(fd);
    DWORD put = 0;
    if (!WriteFile(h, buf, chunk(n), &put, nullptr)) {
        const DWORD error = GetLastError();
        if ((error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) &&
            GetFileType(h) == FILE_TYPE_PIPE)
            endAsBrokenPipe();
        return failed(error);
    }
    return put;
}

int64_t FileCalls::lseek(int fd, int64_t offset, Seek from) {
    const HANDLE h = handleOf(fd);
    if (from == Seek::Data || from == Seek::Hole) {
        // No holes are told: data runs from any offset inside the file to its end.
        const int64_t size = sizeOf(h);
        if (size < 0)
            return -1;
        if (offset >= size) {
            errno = ENXIO;
            return -1;
        }
        return from == Seek::Data ? offset : size;
    }
    static const DWORD method[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    LARGE_INTEGER distance{}, now{};
    distance.QuadPart = offset;
    if (!SetFilePointerEx(h, distance, &now, method[static_cast<int>(from)]))
        return failed();
    return now.QuadPart;
}

int FileCalls::fsync(int fd) {
    const HANDLE h = handleOf(fd);
    // A folder holds no bytes of its own to flush: the renames into it were written through by
    // MoveFileExW, and NTFS journals the names it makes.
    if (isFolderHandle(h))
        return 0;
    if (!FlushFileBuffers(h)) {
        // A console or a pipe cannot be flushed, as fsync of one fails with EINVAL on POSIX.
        if (GetLastError() == ERROR_INVALID_HANDLE && GetFileType(h) != FILE_TYPE_DISK) {
            errno = EINVAL;
            return -1;
        }
        return failed();
    }
    return 0;
}

int FileCalls::fdatasync(int fd) {
    return fsync(fd);
}

// No call flushes a volume short of administrator rights, so each staged file is opened by its name and
// flushed, one at a time (FlushFileBuffers needs a handle that may write).
int FileCalls::syncFileSystem(int, const std::vector<std::string>& written) {
    for (const std::string& path : written) {
        const int fd = open(path.c_str(), OpenWrite);
        if (fd < 0)
            return -1;
        const int result = fsync(fd);
        const int err = errno;
        close(fd);
        if (result != 0) {
            errno = err;
            return -1;
        }
    }
    return 0;
}

int FileCalls::ftruncate(int fd, uint64_t length) {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &info, sizeof info))
        return failed();
    return 0;
}

int FileCalls::fstat(int fd, FileStatus* status) {
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    *status = FileStatus{};
    switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
        status->kind = FileKind::CharacterDevice;
        return 0;
    case FILE_TYPE_PIPE:
        status->kind = FileKind::Fifo;
        return 0;
    case FILE_TYPE_DISK:
        break;
    default:
        if (GetLastError() != NO_ERROR)
            return failed();
        status->kind = FileKind::Other;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return failed();
    const bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    status->kind = folder ? FileKind::Folder : FileKind::Regular;
    status->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // The volume's serial number and the file's index name the file whatever path leads to it.
    status->device = info.dwVolumeSerialNumber;
    status->inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    status->links = info.nNumberOfLinks;
    // 100-nanosecond steps since 1601.
    const int64_t written = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                                 info.ftLastWriteTime.dwLowDateTime);
    status->modifiedNs = (written - 116444736000000000) * 100;
    status->changedNs = status->modifiedNs;
    status->permissions =
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666) | (folder ? 0111 : 0);
    return 0;
}

// Only the read-only attribute stands for the mode on Windows.
int FileCalls::fchmod(int fd, uint32_t permissions) {
    const HANDLE h = handleOf(fd);
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
        return failed();
    const DWORD before = info.FileAttributes;
    if (permissions & 0222)
        info.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    else
        info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (info.FileAttributes == before)
        return 0;
    if (info.FileAttributes == 0)
        info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info))
        return failed();
    return 0;
}

// A new file belongs to the user who makes it, as the one it replaces did for anyone but an
// administrator; there is nothing to carry over.
int FileCalls::fchown(int, uint32_t, uint32_t) {
    return 0;
}

int FileCalls::rename(const char* from, const char* to) {
    if (!MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed();
    return 0;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken; a hard link would do the same
// but fails on FAT.
int FileCalls::renameNoReplace(const char* from, const char* to) {
    if (!MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return failed();
    return 0;
}

int FileCalls::link(const char* from, const char* to) {
    if (!CreateHardLinkW(widePath(to).c_str(), widePath(from).c_str(), nullptr))
        return failed();
    return 0;
}

int FileCalls::unlink(const char* path) {
    if (!DeleteFileW(widePath(path).c_str()))
        return failed();
    return 0;
}

int FileCalls::mkdir(const char* path, uint32_t) {
    if (!CreateDirectoryW(widePath(path).c_str(), nullptr))
        return failed();
    return 0;
}

// NTFS gives a file that is not sparse all of its blocks when it is made, which is how every dump is
// copied; nothing is reserved ahead, and reserve says so as a file system that cannot would.
int FileCalls::reserve(int, uint64_t, uint64_t) {
    errno = EOPNOTSUPP;
    return -1;
}

namespace {

// Locks length bytes at at, shared or exclusive, without waiting; wouldBlock is the errno of a lock another
// holds.
int lockBytes(HANDLE h, bool exclusive, uint64_t at, uint64_t length, int wouldBlock) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD how = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(h, how, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o))
        return 0;
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) {
        errno = wouldBlock;
        return -1;
    }
    return failed();
}

bool unlockBytes(HANDLE h, uint64_t at, uint64_t length) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    return UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o);
}

// The whole-file lock is one byte just below the range locks' (2^40 on), as POSIX's flock is a lock beside
// the bytes: Windows's locks are mandatory, and one over the data would keep a writer's shared lock from
// its own writes and readers from reading beside it.
constexpr uint64_t kWholeFileLockByte = (uint64_t{1} << 40) - 1;

} // namespace

int FileCalls::lock(int fd, Lock lock) {
    const HANDLE h = handleOf(fd);
    if (lock == Lock::Unlock)
        return unlockBytes(h, kWholeFileLockByte, 1) ? 0 : failed();
    return lockBytes(h, lock == Lock::Exclusive, kWholeFileLockByte, 1, EWOULDBLOCK);
}

int FileCalls::lockRange(int fd, RangeLock mode, uint64_t at, uint64_t length) {
    const HANDLE h = handleOf(fd);
    // Windows changes no lock in place: the one held is let go first (none held is no error here).
    unlockBytes(h, at, length);
    if (mode == RangeLock::Unlock)
        return 0;
    return lockBytes(h, mode == RangeLock::Exclusive, at, length, EAGAIN);
}

} // namespace x35
