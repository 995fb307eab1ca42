// Preloaded into x35skin-cli by the proof's tests: a disk that writes where it should not. At an
// fdatasync of the file whose path ends in X35_FLIP_FILE, after passing over X35_FLIP_SKIP of them, it
// flips one byte at X35_FLIP_AT, once, so that the commit's proof finds a byte that nobody wrote. With
// X35_FLIP_AT "eio" that sync fails with EIO instead, once: a disk that loses a write.

#include "shim_file.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using x35::shim::isTheFile;

} // namespace

extern "C" int fdatasync(int fd) {
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
    static long skip =
        std::getenv("X35_FLIP_SKIP") ? std::strtol(std::getenv("X35_FLIP_SKIP"), nullptr, 0) : 0;
    static bool flipped = false;
    const char* file = std::getenv("X35_FLIP_FILE");
    const char* at = std::getenv("X35_FLIP_AT");
    if (!flipped && file && at && isTheFile(fd, file) && skip-- <= 0) {
        if (std::string(at) == "eio") {
            flipped = true;
            errno = EIO;
            return -1;
        }
        const off_t offset = static_cast<off_t>(std::strtoll(at, nullptr, 0));
        unsigned char byte = 0;
        if (::pread(fd, &byte, 1, offset) == 1) {
            byte = static_cast<unsigned char>(byte ^ 0x10);
            flipped = ::pwrite(fd, &byte, 1, offset) == 1;
        }
    }
    return real(fd);
}
