// How planned ranges combine: the write, the proof and the CRC's view of a plan all lean on this.

#include "flash/write_range.h"

#include <gtest/gtest.h>

#include <vector>

namespace x35 {
namespace {

using Bytes = std::vector<uint8_t>;

// Equality covers the offset, the laid bytes and the members at once, so one comparison judges
// both grouping and overlay. Members are indexes into the planned vector, not offsets.
struct Stretch {
    uint64_t offset;
    Bytes bytes;
    std::vector<size_t> members;
    bool operator==(const Stretch&) const = default;
};

// Resolves each run against the same ranges it was built from; the member indexes would mean
// nothing against another vector.
std::vector<Stretch> stretchesOf(const std::vector<WriteRange>& ranges, RunJoin join) {
    std::vector<Stretch> out;
    for (const RangeRun& run : runsOf(ranges, join))
        out.push_back({run.offset, bytesOf(ranges, run), run.members});
    return out;
}

TEST(RangeRuns, MeetingRangesAreOneStretchInFileOrderAndTheLaterRangeWins) {
    const struct {
        const char* name;
        std::vector<WriteRange> ranges;
        std::vector<Stretch> touching;    // RunJoin::Touching
        // Overlapping needs a shared byte. Two bytes at 10 end where 12 begins, so Touching makes
        // one stretch of them and Overlapping leaves two.
        std::vector<Stretch> overlapping; // RunJoin::Overlapping
    } cases[] = {
        {"apartAndPlannedBackwards",
         {{20, {2, 2}, "b"}, {10, {1}, "a"}},
         {{10, {1}, {1}}, {20, {2, 2}, {0}}},
         {{10, {1}, {1}}, {20, {2, 2}, {0}}}},
        {"touching",
         {{10, {1, 1}, "a"}, {12, {2}, "b"}},
         {{10, {1, 1, 2}, {0, 1}}},
         {{10, {1, 1}, {0}}, {12, {2}, {1}}}},
        {"laterWinsWhereTheyOverlap",
         {{10, {1, 1, 1}, "a"}, {11, {2}, "b"}, {10, {3}, "c"}},
         {{10, {3, 2, 1}, {0, 1, 2}}},
         {{10, {3, 2, 1}, {0, 1, 2}}}},
        {"aLongRangeJoinsTwoThatComeAfterIt",
         {{14, {4}, "d"}, {10, {1}, "a"}, {10, {5, 5, 5, 5, 5}, "long"}},
         {{10, {5, 5, 5, 5, 5}, {0, 1, 2}}},
         {{10, {5, 5, 5, 5, 5}, {0, 1, 2}}}},
        {"anEmptyRangeBelongsToNone", {{10, {}, "none"}, {10, {7}, "a"}}, {{10, {7}, {1}}}, {{10, {7}, {1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stretchesOf(c.ranges, RunJoin::Touching), c.touching);
        EXPECT_EQ(stretchesOf(c.ranges, RunJoin::Overlapping), c.overlapping);
    }
}

TEST(RangeRuns, ARangeLaysOnlyWhatFallsInsideTheBuffer) {
    const WriteRange range{8, {1, 2, 3, 4}, "a"};
    // Each buffer holds 4 bytes from the given place, and the range covers 8 to 11. At 6, two
    // zeros precede 1 and 2; at 9, the leading 1 falls off and a zero stays at the end. At 12 and
    // at 4 buffer and range merely meet, so nothing is laid.
    const struct {
        uint64_t at;
        Bytes expected;
    } cases[] = {
        {6, {0, 0, 1, 2}}, {9, {2, 3, 4, 0}}, {12, {0, 0, 0, 0}}, {4, {0, 0, 0, 0}}, {8, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        Bytes out(4, 0);
        layRange(out, c.at, range);
        EXPECT_EQ(out, c.expected);
    }
}

} // namespace
} // namespace x35
