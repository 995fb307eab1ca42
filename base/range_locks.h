#pragma once

// The locks of an open dump, as a database's: any number of readers beside one writer. Each is a byte-range
// lock through the I/O seam (base/io_seam.h), on bytes far past any dump's end:
//   - the reserved byte, held exclusively by the one program that may write (the window for as long as it
//     has the dump open, a writing command for its run): a second writer is refused;
//   - the shared byte, held shared by every reader and by the writer, and exclusively by the writer only for
//     the moment of a change: a reader waits for a change in progress, and a change for the readers in
//     progress, each for at most kLockWait, so that no reader sees part of a change.
// Another program that ignores the locks is met by the writing session's checks instead.

#include "base/io_seam.h"

#include <chrono>
#include <cstdint>

namespace x35 {

inline constexpr uint64_t kReservedLockByte = uint64_t{1} << 40;
inline constexpr uint64_t kSharedLockByte = kReservedLockByte + 1;
inline constexpr std::chrono::milliseconds kLockWait{2000};

// Takes the lock on the one byte at at, retrying while another open holds a conflicting one, for at most
// wait. False with errno set when it could not (EAGAIN: still held by another after the wait).
bool takeRangeLock(int fd, RangeLock mode, uint64_t at, std::chrono::milliseconds wait);

} // namespace x35
