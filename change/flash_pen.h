#pragma once

// The change room's one pen on a dump: what the commit of a checked plan (change/commit.h) writes with,
// and the few writes the writing session makes around it. Only the change room includes this header (and
// the tests, which plant bytes on purpose); the layering test refuses it anywhere else, and the dump's
// writes are private to this pen, so code above the change room has no way to write to a dump.

#include "flash/full_flash.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace x35 {

class CommitObserver;
class WriteSession;

class FlashPen {
public:
    static void write(FullFlash& flash, uint64_t offset, std::span<const uint8_t> bytes) {
        flash.write(offset, bytes);
    }
    static void sync(FullFlash& flash) { flash.sync(); }
    // A dry run's session reads the dump as its opening for writing would leave it.
    static void layOver(FullFlash& flash, uint64_t offset, std::vector<uint8_t> bytes) {
        flash.layOver(offset, std::move(bytes));
    }
    // For the tests of the proof and the put-back: a disk that fails behind the commit, laid around the
    // session's own observer of each commit (around gets it and gives the one the commit goes with).
    using Around = std::function<CommitObserver&(CommitObserver& session)>;
    static void layAroundCommits(WriteSession& session, Around around);
};

} // namespace x35
