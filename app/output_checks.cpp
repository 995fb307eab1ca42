/*
 * Keeps the window from hanging on an output with nobody at the other end, and writes a picture in
 * the format its file name asks for. The check has to come before the write, because the write is
 * what would block.
 */
#include "app/output_checks.h"

#include "base/error.h"
#include "base/file_layer.h"
#include "base/hex_text.h"
#include "pictures/picture_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x35::app {

void refuseFifoWithoutReader(const std::string& path) {
    struct stat st {};
    // A path that stat cannot reach, such as a file yet to be created, passes too.
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    // Opening a FIFO for writing without blocking fails with ENXIO exactly when no reader has it open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // errno is read before any other call can change it.
    if (errno == ENXIO)
        throw Error("No program reads " + quoted(path) +
                        " (a FIFO); nothing was written, as the window would wait for one.",
                    ErrorKind::Refused);
    throw Error("Cannot write " + quoted(path) + ": " + systemReason(errno), ErrorKind::Failed);
}

void savePictureFile(const Picture& picture, const std::string& path, const OutputOptions& options) {
    refuseFifoWithoutReader(path);
    if (hasExtension(path, ".png"))
        SavePng(picture, path, options);
    else
        SaveBmp(picture, path, options);
}

} // namespace x35::app
