#pragma once

// Bytes planned for places of a dump, and how they combine: a later range wins where two overlap, as in
// the dump once both are written, and ranges that meet are one stretch of the file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace x35 {

// The name a plan gives the range of the CRC pair, which is no picture.
inline constexpr const char* kCrcRangeName = "the CRC";

// Bytes planned for one place of the dump, and the picture (or kCrcRangeName) they belong to.
struct WriteRange {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    std::string picture;
    uint64_t end() const { return offset + bytes.size(); }
};

// Ranges that meet, gathered into one stretch of the file.
struct RangeRun {
    uint64_t offset = 0;
    uint64_t end = 0;
    std::vector<size_t> members; // indices into the ranges, in their order
    uint64_t size() const { return end - offset; }
};

// Whether two ranges that only touch (one ends where the next begins) are one run: a write takes them
// at once, while a proof names the picture of each.
enum class RunJoin { Touching, Overlapping };

// The runs of the ranges, in file order; an empty range belongs to none.
std::vector<RangeRun> runsOf(std::span<const WriteRange> ranges, RunJoin join);

// The non-empty range that reaches farthest into the file (the first of those that reach as far; one
// whose end would pass the largest offset reaches farthest of all), or none. A file too short for any of
// the ranges, or a file size limit too low, is so for this one: one look at the file checks them all.
const WriteRange* farthestReaching(std::span<const WriteRange> ranges);

// Lays the part of bytes (which belong at offset) that falls inside out (which holds the file from at)
// over out.
void layBytes(std::span<uint8_t> out, uint64_t at, uint64_t offset, std::span<const uint8_t> bytes);
inline void layRange(std::span<uint8_t> out, uint64_t at, const WriteRange& range) {
    layBytes(out, at, range.offset, range.bytes);
}
// What the stretch of a run holds once its ranges are laid in their order.
std::vector<uint8_t> bytesOf(std::span<const WriteRange> ranges, const RangeRun& run);

} // namespace x35
