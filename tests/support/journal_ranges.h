#pragma once

// Changes to journal in the tests: whole pictures of a demo flash filled with a pattern, and the CRC pair,
// as the writing commands hand them over; and a demo dump with three changes journaled.

#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "change/journal_format.h"
#include "flash/picture_table.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <string>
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

struct PlantedRange {
    uint64_t offset;
    size_t size;
    std::string name;
};

// Writes beside the dump a journal of one record over the ranges, hashed so that the journal alone would
// have it applied: a pending record whose change is in the dump but for one byte (recovery would put it
// back), or a committed one whose change is the dump as it is (undo would write its old bytes). The old
// bytes are 0xDEADBEEF over and over. Gives the dump as it was "before" the change.
inline std::vector<uint8_t> plant(const std::string& path, const std::vector<PlantedRange>& ranges,
                                  RecordState state) {
    const std::vector<uint8_t> dump = readFile(path);
    JournalRecord r;
    r.state = state;
    r.number = 1;
    r.time = 1766400000;
    r.command = "import";
    for (const PlantedRange& p : ranges) {
        const auto at = dump.begin() + static_cast<std::ptrdiff_t>(p.offset);
        JournalRecord::Range range{p.offset, p.name, std::vector<uint8_t>(p.size),
                                   std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(p.size))};
        for (size_t i = 0; i < p.size; ++i)
            range.oldBytes[i] = static_cast<uint8_t>(0xDEADBEEFu >> (8 * (3 - i % 4)));
        if (state == RecordState::Pending && p.size > 0)
            range.newBytes[0] ^= 0xFF;
        r.ranges.push_back(std::move(range));
    }
    std::vector<uint8_t> before = dump, after = dump;
    layOldBytes(before, r);
    layNewBytes(after, r);
    r.before = hashBytes(before);
    r.after = hashBytes(after);
    std::vector<uint8_t> journal = encodeJournalHeader(dump.size());
    const std::vector<uint8_t> record = encodeRecord(r);
    journal.insert(journal.end(), record.begin(), record.end());
    writeFile(journalPathOf(path), journal);
    return before;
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
