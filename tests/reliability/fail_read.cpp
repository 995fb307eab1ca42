// Preloaded into x35skin-cli by the journal's fault tests: a disk that cannot read part of a file. Every
// pread of the file whose path ends in X35_FAIL_READ_FILE that would read a byte at or past the offset
// X35_FAIL_READ_AT (and before X35_FAIL_READ_END, when that is set) fails with EIO, as a bad sector does;
// other reads, and reads of other files, go through.

#include "shim_file.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using x35::shim::isTheFile;

bool fails(int fd, size_t count, off_t offset) {
    const char* file = std::getenv("X35_FAIL_READ_FILE");
    const char* at = std::getenv("X35_FAIL_READ_AT");
    const char* end = std::getenv("X35_FAIL_READ_END");
    return file && at && count > 0 && offset + static_cast<off_t>(count) > std::strtoll(at, nullptr, 0) &&
           (!end || offset < std::strtoll(end, nullptr, 0)) && isTheFile(fd, file);
}

using Read = ssize_t (*)(int, void*, size_t, off_t);

} // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const Read real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "pread"));
    if (fails(fd, count, offset)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static const Read real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "pread64"));
    if (fails(fd, count, offset)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}
