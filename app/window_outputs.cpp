#include "app/window_outputs.h"

#include "base/error.h"
#include "base/hex_text.h"

#include <csignal>
#include <sys/stat.h>

namespace x35::app {

namespace {

// What the file at path is, for the refusal; empty for a regular file or no file.
std::string otherKindOf(const std::string& path) {
    struct stat st {};
    // stat follows a link to what the output would be written into; a missing target is a new file.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    return "no regular file";
}

} // namespace

void refuseNonRegularOutput(const std::string& path) {
    const std::string kind = otherKindOf(path);
    if (!kind.empty())
        throw Error(quoted(path) + " is " + kind +
                        ", not a regular file; the window writes its outputs only into regular files "
                        "(x35skin-cli writes into FIFOs and standard output). Nothing was written.",
                    ErrorKind::Refused);
}

void ignoreBrokenPipeSignal() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace x35::app
