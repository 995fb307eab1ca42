// The looking calls on POSIX.
#include "base/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace x35 {

FileStatus statusFromStat(const struct stat& st); // io_seam_posix.cpp

std::optional<FileStatus> statusOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return statusFromStat(st);
}

std::optional<FileStatus> linkStatusOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return statusFromStat(st);
}

std::optional<std::string> realPathOf(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

std::string realPathInFolder(const std::string& realFolder, const std::string& name) {
    return joinPath(realFolder, name);
}

std::optional<std::string> nameOfOpenFile(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[4096];
    const ssize_t n = ::readlink(link, name, sizeof name - 1);
    if (n <= 0)
        return std::nullopt;
    return std::string(name, static_cast<size_t>(n));
}

std::optional<std::string> linkTargetOf(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::nullopt;
    return std::string(target, static_cast<size_t>(n));
}

bool mayWrite(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

// Root may make a file anywhere that is not mounted read-only, which access() answers too.
bool mayMakeFilesIn(const std::string& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool namesOwnDescriptor(const std::string& path) {
    if (path.starts_with("/dev/fd/") || path.starts_with("/proc/self/fd/") || path == "/dev/stdout" ||
        path == "/dev/stderr")
        return true;
    char link[64] = {};
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    const std::string_view to(link, n > 0 ? static_cast<size_t>(n) : 0);
    return to.starts_with("/proc/self/fd/") || to.starts_with("/dev/fd/");
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

bool isAbsolutePath(const std::string& path) {
    return path.starts_with('/');
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

std::string stateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] ? home : "/tmp") + "/.local/state";
    }
    return base + "/x35skin";
}

std::string errorText(int err) {
    if (err == EDQUOT)
        return "the disk quota is used up";
    return std::strerror(err);
}

bool meansNoRoom(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

bool isTerminal(int fd) {
    return ::isatty(fd) != 0;
}

bool localTimeOf(int64_t t, std::tm& local) {
    const auto time = static_cast<std::time_t>(t);
    return ::localtime_r(&time, &local) != nullptr;
}

void preferLargePages(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
    // Only whole large pages inside the buffer can be advised.
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(kLarge - 1);
    if (from < to)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

std::optional<uint64_t> freeSpaceOf(int fd) {
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) != 0)
        return std::nullopt;
    return uint64_t{disk.f_bavail} * disk.f_frsize;
}

std::optional<uint64_t> fileSizeLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<uint64_t>(limit.rlim_cur);
}

void waitUntilWritable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, -1);
}

void makeBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

void ignoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

// A descriptor the shell closed (`>&-`) would be the next file opened, which may be the dump: the Changed:
// line would land in it. Read-only /dev/null takes its place; every write to it fails with EBADF, which
// says that there was nowhere to write, and nothing is written to the device. SIGPIPE keeps its default:
// a reader that went away (`| head -1`) ends the program quietly.
void prepareStandardStreams() {
    for (int fd = kStandardInput; fd <= kStandardError; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int taken = ::open("/dev/null", O_RDONLY);
        if (taken >= 0 && taken != fd)
            ::close(taken);
    }
}

} // namespace x35
