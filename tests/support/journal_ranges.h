#pragma once

// Changes to journal in the tests: whole pictures of a demo flash filled with a pattern, and the CRC pair,
// as the writing commands hand them over.

#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/journal.h"
#include "flash/picture_table.h"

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
    ranges.push_back({kStoredCrcOffset, {seed, static_cast<uint8_t>(seed + 1), 0x5A, 0xA5}, ""});
    return ranges;
}

} // namespace x35::test
