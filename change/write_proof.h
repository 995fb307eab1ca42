#pragma once

// The proof that a write changed only what it should: tools that brick phones wrote where they should
// not have, and a disk or a driver can do the same behind a write call that reported success.

#include "change/journal_format.h"
#include "flash/flash_view.h"
#include "flash/full_flash.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace x35 {

class WriteProof {
public:
    // Before the first write: the hash of every block of the dump as the write will leave it, from the
    // dump before it (read a chunk at a time) with the ranges laid over it (given in the order they will
    // be written; a later one wins where two overlap). The ranges must stay as they are until the check.
    WriteProof(const FlashView& dump, std::span<const WriteRange> ranges);
    // The same from the writing session's image of the dump as the write will leave it (the ranges laid
    // over it and its map brought along, change/journal_format.h), which costs no read at all. The image
    // must stay as it is until the check.
    WriteProof(const DumpImage& after, std::span<const WriteRange> ranges);

    // After the sync: reads the dump back a chunk at a time into one small buffer and compares every
    // block's hash with the one it must have; only a block that differs is looked into, byte by byte
    // against the ranges. Throws Error(Failed), naming the file, when a range "reads back differently at
    // 0x..." or when "the dump changed outside what was written: 0x... to 0x...".
    //
    // The whole dump is read, not only the ranges: a byte written beside them during the commit (a disk
    // or a driver behind a write call that reported success, another program's write) is seen nowhere
    // else, and the writing session puts it back from its image only because this finds it.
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
    void takeRuns(std::span<const WriteRange> ranges);

    uint64_t m_size = 0;
    std::vector<Run> m_runs;         // in file order, neither touching nor overlapping
    std::vector<uint64_t> m_blocks;  // every block's hash after the write (kMapBlockSize bytes each)
    mutable bool m_outsideChanged = false;
};

} // namespace x35
