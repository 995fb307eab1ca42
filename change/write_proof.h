#pragma once

// The proof that a write changed only what it should: tools that brick phones wrote where they should
// not have, and a disk or a driver can do the same behind a write call that reported success.

#include "flash/flash_view.h"
#include "flash/full_flash.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace x35 {

class WriteProof {
public:
    // Before the first write: hashes the dump outside the ranges (given in the order they will be
    // written; a later one wins where two overlap), a block at a time, so that a difference can be placed.
    // The ranges must stay as they are until the check. The dump before the write may be a copy in memory
    // of what the file holds (the writing session's), which spares a read of the file.
    WriteProof(const FlashView& dump, std::span<const WriteRange> ranges);

    // After the sync: reads back every range and compares it with what was written, then hashes the
    // outside again. Throws Error(Failed), naming the file, when a range "reads back differently at
    // 0x..." or when "the dump changed outside what was written: 0x... to 0x...".
    void check(const FullFlash& dump) const;

    // Whether the last failed check was about bytes outside the ranges, which no journal holds.
    bool outsideChanged() const { return m_outsideChanged; }

private:
    struct Run {
        uint64_t offset = 0;
        uint64_t size = 0;
        const uint8_t* data = nullptr; // what the run must hold after the write: its range's bytes, or owned
        std::vector<uint8_t> owned;    // for ranges that overlap, laid over each other
        std::string picture;           // the first range's picture, for the message
    };
    // One pass over the dump a chunk at a time (a small buffer, so a 4 MiB dump costs no big allocation):
    // each chunk's bytes of the runs are handed to readBack, then blanked, and each block hashed.
    std::vector<uint64_t> outsideHashes(
        const FlashView& dump,
        const std::function<void(const Run&, uint64_t at, std::span<const uint8_t>)>& readBack) const;

    uint64_t m_size = 0;
    std::vector<Run> m_runs; // in file order, neither touching nor overlapping
    std::vector<uint64_t> m_outside;
    mutable bool m_outsideChanged = false;
};

} // namespace x35
