#pragma once

#include <cstddef>

namespace x35 {

// Writes all size bytes to fd at its current position, going on after interruptions and partial writes.
// Returns 0, or the errno of the failure (EIO when the system wrote nothing without saying why).
int writeAll(int fd, const void* data, size_t size);

} // namespace x35
