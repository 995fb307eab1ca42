// The looking calls on Windows, and the names and errors the Windows side shares (windows_support.h).
#include "base/platform.h"
#include "windows_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace x35 {

namespace windows {

std::string narrow(const wchar_t* text, size_t length) {
    if (length == 0)
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring& text) {
    return narrow(text.data(), text.size());
}

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

} // namespace

std::wstring widePath(const char* path) {
    std::wstring name = wide(path);
    if (name.starts_with(L"\\\\?\\")) {
        for (wchar_t& c : name)
            if (c == L'/')
                c = L'\\';
        return name;
    }
    if (name.size() < MAX_PATH - 12)
        return name;
    // Too long for the old limit: the full name, with the prefix that lifts it.
    const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return name;
    full.resize(got);
    if (full.size() >= 2 && isSeparator(full[0]) && isSeparator(full[1]))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string shownPath(const std::wstring& path) {
    if (path.size() < MAX_PATH + 4) {
        if (path.starts_with(L"\\\\?\\UNC\\"))
            return "\\\\" + narrow(path.substr(8));
        if (path.starts_with(L"\\\\?\\") && path.size() >= 6 && path[5] == L':')
            return narrow(path.substr(4));
    }
    return narrow(path);
}

int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return EOPNOTSUPP;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        return EIO;
    }
}

int failed(DWORD error) {
    errno = errnoOf(error);
    return -1;
}

int failed() {
    return failed(GetLastError());
}

} // namespace windows

using windows::failed;
using windows::narrow;
using windows::widePath;

namespace {

// Opens a name only to look at it: no access to its bytes, so that neither a lock nor a program that
// holds it open stands in the way.
HANDLE lookAt(const std::string& path, bool followLinks) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = CreateFileW(widePath(path.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        failed();
    return h;
}

std::optional<FileStatus> statusThrough(const std::string& path, bool followLinks) {
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    const HANDLE h = lookAt(path, followLinks);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    FileStatus status;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDONLY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return std::nullopt;
    }
    const bool known = FileCalls().fstat(fd, &status) == 0;
    const int err = errno;
    if (!followLinks) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (known && GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && tag.ReparseTag == IO_REPARSE_TAG_SYMLINK)
            status.kind = FileKind::SymbolicLink;
    }
    _close(fd);
    errno = err;
    if (!known)
        return std::nullopt;
    return status;
}

// The length of the part of a path no folder can be taken from: "\\?\UNC\server\share\", "\\?\C:\",
// "\\server\share\", "C:\", "C:", "\" or none.
size_t rootLength(const std::string& path) {
    const auto sep = [&](size_t i) { return i < path.size() && (path[i] == '\\' || path[i] == '/'); };
    const auto drive = [&](size_t i) {
        return i + 1 < path.size() && path[i + 1] == ':' &&
               ((path[i] >= 'A' && path[i] <= 'Z') || (path[i] >= 'a' && path[i] <= 'z'));
    };
    // The end of "server\share\" from i on.
    const auto share = [&](size_t i) {
        const size_t server = path.find_first_of("\\/", i);
        if (server == std::string::npos)
            return path.size();
        const size_t end = path.find_first_of("\\/", server + 1);
        return end == std::string::npos ? path.size() : end + 1;
    };
    if (path.starts_with("\\\\?\\")) {
        if (path.compare(4, 4, "UNC\\") == 0)
            return share(8);
        if (drive(4))
            return sep(6) ? 7 : 6;
        return 4;
    }
    if (sep(0) && sep(1))
        return share(2);
    if (drive(0))
        return sep(2) ? 3 : 2;
    return sep(0) ? 1 : 0;
}

} // namespace

std::optional<FileStatus> statusOf(const std::string& path) {
    return statusThrough(path, true);
}

std::optional<FileStatus> linkStatusOf(const std::string& path) {
    return statusThrough(path, false);
}

namespace {

// The name the system holds for an open file now, with every link followed.
std::optional<std::string> finalNameOf(HANDLE h) {
    std::wstring name(MAX_PATH, L'\0');
    DWORD n =
        GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    if (n >= name.size()) {
        name.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= name.size()) {
        failed();
        return std::nullopt;
    }
    name.resize(n);
    return windows::shownPath(name);
}

} // namespace

std::optional<std::string> realPathOf(const std::string& path) {
    const HANDLE h = lookAt(path, true);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> name = finalNameOf(h);
    const int err = errno;
    CloseHandle(h);
    errno = err;
    return name;
}

std::string realPathInFolder(const std::string& realFolder, const std::string& name) {
    const std::string path = joinPath(realFolder, name);
    return realPathOf(path).value_or(path);
}

std::optional<std::string> nameOfOpenFile(int fd) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    return finalNameOf(h);
}

// Windows' symbolic links need a privilege to make and are followed by realPathOf; none is read here.
std::optional<std::string> linkTargetOf(const std::string&) {
    errno = EINVAL;
    return std::nullopt;
}

bool mayWrite(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widePath(path.c_str()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failed() == 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Windows tells whether a file can be made in a folder only by making one: a name of its own, gone when
// it is closed.
bool mayMakeFilesIn(const std::string& folder) {
    const std::string probe = joinPath(folder, ".x35skin-probe-" + std::to_string(GetCurrentProcessId()));
    const HANDLE h = CreateFileW(widePath(probe.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed() == 0;
    CloseHandle(h);
    return true;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW(widePath(joinPath(folder, "*").c_str()).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

bool namesOwnDescriptor(const std::string&) {
    return false;
}

std::string folderOf(const std::string& path) {
    const size_t root = rootLength(path);
    const size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos || sep < root)
        return root > 0 ? path.substr(0, root) : ".";
    return sep + 1 == root ? path.substr(0, root) : path.substr(0, sep);
}

std::string baseNameOf(const std::string& path) {
    const size_t root = rootLength(path);
    const size_t sep = path.find_last_of("\\/");
    return path.substr(sep == std::string::npos || sep < root ? root : sep + 1);
}

bool isAbsolutePath(const std::string& path) {
    const size_t root = rootLength(path);
    return root > 0 && !(root == 2 && path[1] == ':');
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.ends_with('\\') || folder.ends_with('/') || (folder.size() == 2 && folder[1] == ':'))
        return folder + name;
    return folder + (folder.find('\\') != std::string::npos ? "\\" : "/") + name;
}

std::string stateFolder() {
    for (const wchar_t* variable : {L"LOCALAPPDATA", L"USERPROFILE"}) {
        wchar_t value[MAX_PATH * 2];
        const DWORD n = GetEnvironmentVariableW(variable, value, MAX_PATH * 2);
        if (n > 0 && n < MAX_PATH * 2) {
            const std::string base = narrow(value, n);
            return std::wstring(variable) == L"LOCALAPPDATA"
                       ? joinPath(base, "x35skin")
                       : joinPath(joinPath(joinPath(base, "AppData"), "Local"), "x35skin");
        }
    }
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return joinPath(narrow(temp, n), "x35skin");
}

std::string errorText(int err) {
    // The C runtime of Windows words its errors its own way ("No such file or directory" stays, but
    // "Resource device" and "Unknown error" do not read well): Linux's words for the ones the Windows side
    // gives, so that a message reads the same on both systems.
    switch (err) {
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EBUSY:
        return "Device or resource busy";
    case EEXIST:
        return "File exists";
    case ENOSPC:
        return "No space left on device";
    case EROFS:
        return "Read-only file system";
    case EXDEV:
        return "Invalid cross-device link";
    case ENAMETOOLONG:
        return "File name too long";
    case EMFILE:
        return "Too many open files";
    case ENOTEMPTY:
        return "Directory not empty";
    case EBADF:
        return "Bad file descriptor";
    case EOPNOTSUPP:
        return "Operation not supported";
    case EPIPE:
        return "Broken pipe";
    case ELOOP:
        return "Too many levels of symbolic links";
    case EINVAL:
        return "Invalid argument";
    case EIO:
        return "Input/output error";
    case EISDIR:
        return "Is a directory";
    case ENOTDIR:
        return "Not a directory";
    case EPERM:
        return "Operation not permitted";
    case EWOULDBLOCK:
        return "Resource temporarily unavailable";
    case ENXIO:
        return "No such device or address";
    case EFBIG:
        return "File too large";
    default:
        return std::strerror(err);
    }
}

// Windows' quotas fill the disk as far as the user sees it (ERROR_DISK_FULL).
bool meansNoRoom(int err) {
    return err == ENOSPC || err == EFBIG;
}

bool isTerminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

bool localTimeOf(int64_t t, std::tm& local) {
    const __time64_t time = t;
    return _localtime64_s(&local, &time) == 0;
}

// The Windows side tells no holes (lseek), so nobody asks how much room they need.
void preferLargePages(void*, size_t) {
    // Large pages need a privilege that ordinary users lack.
}

std::optional<uint64_t> freeSpaceOf(int) {
    return std::nullopt;
}

std::optional<uint64_t> fileSizeLimit() {
    return std::nullopt;
}

// Windows' handles do not come non-blocking; a short pause keeps a retry from spinning.
void waitUntilWritable(int) {
    Sleep(1);
}

void makeBlocking(int) {}

void ignoreFileSizeSignal() {}

// The bytes written are the bytes meant: no text mode turns "\n" into "\r\n" (a PNG or a skin on standard
// output stays what it is), and the console shows the UTF-8 the program writes, Cyrillic included.
void prepareStandardStreams() {
    for (int fd = kStandardInput; fd <= kStandardError; ++fd)
        _setmode(fd, _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

} // namespace x35
