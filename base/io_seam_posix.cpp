// The seam's calls on POSIX: each forwards to the call of the same name, with the seam's flags and kinds
// turned into the system's.
#include "base/io_seam.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x35 {

namespace {

int systemFlags(unsigned flags) {
    int f = O_CLOEXEC | O_NOCTTY;
    switch (flags & OpenAccessMask) {
    case OpenWrite:
        f |= O_WRONLY;
        break;
    case OpenReadWrite:
        f |= O_RDWR;
        break;
    default:
        f |= O_RDONLY;
    }
    if (flags & OpenCreate)
        f |= O_CREAT;
    if (flags & OpenExclusive)
        f |= O_EXCL;
    if (flags & OpenTruncate)
        f |= O_TRUNC;
    if (flags & OpenNoFollow)
        f |= O_NOFOLLOW;
    if (flags & OpenNonBlocking)
        f |= O_NONBLOCK;
    if (flags & OpenFolder)
        f |= O_DIRECTORY;
    return f;
}

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISCHR(mode))
        return FileKind::CharacterDevice;
    if (S_ISBLK(mode))
        return FileKind::BlockDevice;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISLNK(mode))
        return FileKind::SymbolicLink;
    return FileKind::Other;
}

} // namespace

// Shared with platform_posix.cpp, which tells a name's status the same way.
FileStatus statusFromStat(const struct stat& st) {
    FileStatus s;
    s.kind = kindOf(st.st_mode);
    s.size = static_cast<uint64_t>(st.st_size);
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.links = static_cast<uint64_t>(st.st_nlink);
    s.permissions = static_cast<uint32_t>(st.st_mode & 07777);
    s.owner = static_cast<uint32_t>(st.st_uid);
    s.group = static_cast<uint32_t>(st.st_gid);
    const struct timespec& modified = st.st_mtim;
    const struct timespec& changed = st.st_ctim;
    s.modifiedNs = static_cast<int64_t>(modified.tv_sec) * 1000000000 + static_cast<int64_t>(modified.tv_nsec);
    s.changedNs = static_cast<int64_t>(changed.tv_sec) * 1000000000 + static_cast<int64_t>(changed.tv_nsec);
    return s;
}

int FileCalls::open(const char* path, unsigned flags, uint32_t permissions) {
    return ::open(path, systemFlags(flags), static_cast<mode_t>(permissions));
}

int FileCalls::close(int fd) {
    return ::close(fd);
}

int64_t FileCalls::pread(int fd, void* buf, size_t n, uint64_t at) {
    return ::pread(fd, buf, n, static_cast<off_t>(at));
}

int64_t FileCalls::pwrite(int fd, const void* buf, size_t n, uint64_t at) {
    return ::pwrite(fd, buf, n, static_cast<off_t>(at));
}

int64_t FileCalls::read(int fd, void* buf, size_t n) {
    return ::read(fd, buf, n);
}

int64_t FileCalls::write(int fd, const void* buf, size_t n) {
    return ::write(fd, buf, n);
}

int64_t FileCalls::lseek(int fd, int64_t at, Seek from) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END, SEEK_DATA, SEEK_HOLE};
    return ::lseek(fd, static_cast<off_t>(at), whence[static_cast<int>(from)]);
}

int FileCalls::fsync(int fd) {
    return ::fsync(fd);
}

int FileCalls::fdatasync(int fd) {
    return ::fdatasync(fd);
}

int FileCalls::syncFileSystem(int fd, const std::vector<std::string>& written) {
#ifdef __linux__
    // Linux reports a write-back error of any file of the file system here since 5.8, as fsync does.
    (void)written;
    return ::syncfs(fd);
#else
    (void)fd;
    for (const std::string& path : written) {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (file < 0)
            return -1;
        const int result = ::fsync(file);
        const int err = errno;
        ::close(file);
        if (result != 0) {
            errno = err;
            return -1;
        }
    }
    return 0;
#endif
}

int FileCalls::ftruncate(int fd, uint64_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length));
}

int FileCalls::fstat(int fd, FileStatus* status) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    *status = statusFromStat(st);
    return 0;
}

int FileCalls::fchmod(int fd, uint32_t permissions) {
    return ::fchmod(fd, static_cast<mode_t>(permissions));
}

int FileCalls::fchown(int fd, uint32_t owner, uint32_t group) {
    return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}

int FileCalls::rename(const char* from, const char* to) {
    return ::rename(from, to);
}

// link() fails when the name is taken, so a file that appeared meanwhile is never replaced; the old name
// goes once the new one holds the file.
int FileCalls::renameNoReplace(const char* from, const char* to) {
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

int FileCalls::link(const char* from, const char* to) {
    return ::link(from, to);
}

int FileCalls::unlink(const char* path) {
    return ::unlink(path);
}

int FileCalls::mkdir(const char* path, uint32_t permissions) {
    return ::mkdir(path, static_cast<mode_t>(permissions));
}

int FileCalls::reserve(int fd, uint64_t at, uint64_t length) {
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(length));
}

int FileCalls::lock(int fd, Lock lock) {
    static const int ops[] = {LOCK_SH | LOCK_NB, LOCK_EX | LOCK_NB, LOCK_UN};
    return ::flock(fd, ops[static_cast<int>(lock)]);
}

int FileCalls::lockRange(int fd, RangeLock mode, uint64_t at, uint64_t length) {
    struct flock range {};
    range.l_type = static_cast<short>(mode == RangeLock::Shared      ? F_RDLCK
                                      : mode == RangeLock::Exclusive ? F_WRLCK
                                                                     : F_UNLCK);
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(at);
    range.l_len = static_cast<off_t>(length);
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
        return 0;
    if (errno == EACCES)
        errno = EAGAIN;
    return -1;
}

} // namespace x35
