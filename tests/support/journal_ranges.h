#pragma once

// Changes to journal in the tests: whole pictures of a demo flash filled with a pattern, and the CRC pair,
// as the writing commands hand them over; and a demo dump with three changes journaled.

#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/journal.h"
#include "flash/picture_table.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <vector>

namespace x35::test {

inline std::vector<JournalRange> pictureRanges(const FullFlash& flash, const std::vector<size_t>& pictures,
                                               uint8_t seed) {
    const PictureTable table = ReadPictureTable(flash);
    std::vector<JournalRange> ranges;
    for (const size_t k : pictures) {
        const PictureEntry& e = table.at(k);
        JournalRange r{e.FileOffset(), std::vector<uint8_t>(e.PackedSize()), pictureName(k)};
        for (size_t i = 0; i < r.bytes.size(); ++i)
            r.bytes[i] = static_cast<uint8_t>(seed + i * 7);
        ranges.push_back(std::move(r));
    }
    ranges.push_back({kStoredCrcOffset, {seed, static_cast<uint8_t>(seed + 1), 0x5A, 0xA5}, kCrcRangeName});
    return ranges;
}

// Three changes, the second overlapping the first, each with the CRC pair; the dump's bytes at each state.
struct JournalStack {
    TempDir dir;
    std::string path = makeDemoFlash(dir);
    std::vector<std::vector<uint8_t>> states;

    JournalStack() {
        states.push_back(readFile(path));
        FullFlash flash(path);
        // Its first range is the start of picture 1, which its second writes again: two ranges over the
        // same bytes, as two sections of a skin at one picture's offset give them, which only undo last
        // range first puts back.
        std::vector<JournalRange> second = pictureRanges(flash, {0, 1, 2}, 0x30);
        second.insert(second.begin(),
                      {second.front().offset, std::vector<uint8_t>(700, 0xCC), "skin section 1_wbmp"});
        for (const std::vector<JournalRange>& change :
             {pictureRanges(flash, {0, 1}, 0x10), second, pictureRanges(flash, {9}, 0x50)}) {
            journaledWrite(flash, "import", change);
            states.push_back(readFile(path));
        }
    }
};

} // namespace x35::test
