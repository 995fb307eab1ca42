#include "base/range_locks.h"

#include <cerrno>
#include <thread>

namespace x35 {

bool takeRangeLock(int fd, RangeLock mode, uint64_t at, std::chrono::milliseconds wait) {
    // No call waits for a lock with a bound, so the wait is polled: a change or a read of a dump takes
    // milliseconds, and a few tries find it done.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (fileCalls().lockRange(fd, mode, at, 1) == 0)
            return true;
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace x35
