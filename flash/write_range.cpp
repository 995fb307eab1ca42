#include "flash/write_range.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace x35 {

std::vector<RangeRun> runsOf(std::span<const WriteRange> ranges, RunJoin join) {
    std::vector<size_t> order(ranges.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ranges[a].offset < ranges[b].offset; });
    std::vector<RangeRun> runs;
    for (const size_t i : order) {
        const WriteRange& r = ranges[i];
        if (r.bytes.empty())
            continue;
        // Ranges covering 0 to 16 and 16 to 24 make one run with Touching and two with
        // Overlapping.
        const bool joins = !runs.empty() && (join == RunJoin::Touching ? r.offset <= runs.back().end
                                                                       : r.offset < runs.back().end);
        if (!joins)
            runs.push_back(RangeRun{r.offset, r.end(), {}});
        runs.back().end = std::max(runs.back().end, r.end());
        runs.back().members.push_back(i);
    }
    // Members were gathered by offset; back in index order, a later range is laid last and wins.
    for (RangeRun& run : runs)
        std::sort(run.members.begin(), run.members.end());
    return runs;
}

void layBytes(std::span<uint8_t> out, uint64_t at, uint64_t offset, std::span<const uint8_t> bytes) {
    // Only the intersection is copied: 16 bytes for 0x108 laid over 16 held from 0x100 fill the
    // last 8. Without overlap from is not below to, and nothing happens.
    const uint64_t from = std::max(at, offset);
    const uint64_t to = std::min(at + out.size(), offset + bytes.size());
    if (from < to)
        std::memcpy(out.data() + (from - at), bytes.data() + (from - offset), to - from);
}

std::vector<uint8_t> bytesOf(std::span<const WriteRange> ranges, const RangeRun& run) {
    std::vector<uint8_t> bytes(run.size());
    for (const size_t i : run.members)
        layRange(bytes, run.offset, ranges[i]);
    return bytes;
}

const WriteRange* farthestReaching(std::span<const WriteRange> ranges) {
    const WriteRange* farthest = nullptr;
    uint64_t reach = 0;
    for (const WriteRange& r : ranges) {
        if (r.bytes.empty())
            continue;
        const uint64_t end = r.offset > UINT64_MAX - r.bytes.size() ? UINT64_MAX : r.offset + r.bytes.size();
        if (!farthest || end > reach) {
            farthest = &r;
            reach = end;
        }
    }
    return farthest;
}

} // namespace x35
