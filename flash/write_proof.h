#pragma once

// The proof that a write changed only what it should: tools that brick phones wrote where they should
// not have, and a disk or a driver can do the same behind a write call that reported success.

#include "flash/flash_view.h"
#include "flash/full_flash.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace x35 {

class WriteProof {
public:
    // Before the first write: hashes the dump outside the ranges (given in the order they will be
    // written; a later one wins where two overlap), a block at a time, so that a difference can be placed.
    WriteProof(const FullFlash& dump, std::span<const WriteRange> ranges);

    // After the sync: reads back every range and compares it with what was written, then hashes the
    // outside again. Throws Error(Failed), naming the file, when a range "reads back differently at
    // 0x..." or when "the dump changed outside what was written: 0x... to 0x...".
    void check(const FullFlash& dump) const;

    // Whether the last failed check was about bytes outside the ranges, which no journal holds.
    bool outsideChanged() const { return m_outsideChanged; }

private:
    struct Run {
        uint64_t offset = 0;
        std::vector<uint8_t> bytes; // what the run must hold after the write
        std::string picture;        // the first range's picture, for the message
    };
    std::vector<uint64_t> outsideHashes(const std::vector<uint8_t>& image) const;

    uint64_t m_size = 0;
    std::vector<Run> m_runs; // in file order, neither touching nor overlapping
    std::vector<uint64_t> m_outside;
    mutable bool m_outsideChanged = false;
};

} // namespace x35
