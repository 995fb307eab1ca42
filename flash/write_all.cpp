/*
 * Writes a whole buffer to a descriptor, going on after short writes and interrupts, and returns 0
 * or an errno value.
 */
#include "flash/write_all.h"

#include <cerrno>
#include <unistd.h>

namespace x35 {

int writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO stands in and the loop cannot spin.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace x35
