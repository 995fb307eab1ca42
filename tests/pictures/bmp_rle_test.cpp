/*
 * Runs WalkBmpRle over a table of short byte streams and checks whether each counts as whole. For
 * a stream that is cut short, the number of finished rows must match too. One loop feeds the table
 * through, with the picture's size and bit depth taken from the case.
 */
#include "pictures/bmp_rle.h"

#include <gtest/gtest.h>

#include <vector>

namespace x35 {
namespace {

// Streams for a 4 x 2 picture unless a case says otherwise; fourBits reads them as RLE4.
struct RleCase {
    const char* name;
    std::vector<uint8_t> rle;
    bool whole;
    uint64_t rows = 0; // finished before the bytes ran out, when not whole
    bool fourBits = false;
    uint64_t width = 4, height = 2;
};

// A pair is a run length and its colour; after a 0 comes 0 for end of line, 1 for end of bitmap, 2
// for a delta, or a count of literal pixels from 3 up. The delta 1, 1 moves from the start to
// column 1 of the second row, where a run of 3 reaches width 4.
const RleCase kCases[] = {
    {"both rows and the end of bitmap", {4, 1, 0, 0, 4, 2, 0, 0, 0, 1}, true},
    {"both rows, no markers after the last", {4, 1, 0, 0, 4, 2}, true},
    {"both rows, an end of line but no end of bitmap", {4, 1, 0, 0, 4, 2, 0, 0}, true},
    {"an early end of bitmap", {4, 1, 0, 1}, true},
    {"a delta past the last row", {0, 2, 0, 5}, true},
    {"a delta into the last row, then its pixels", {0, 2, 1, 1, 3, 1}, true},
    {"an absolute run whose pad byte is missing at the end", {0, 3, 1, 2, 3}, true, 0, false, 3, 1},
    {"RLE4: an absolute run of 4 pixels in 2 bytes", {0, 4, 0x12, 0x34}, true, 0, true, 4, 1},
    {"nothing at all", {}, false, 0},
    {"cut after the first end of line", {4, 1, 0, 0}, false, 1},
    {"cut inside a run", {4, 1, 0, 0, 4}, false, 1},
    {"cut after an escape byte", {4, 1, 0, 0, 0}, false, 1},
    {"cut inside a delta", {0, 2, 1}, false, 0},
    {"cut inside an absolute run", {0, 4, 1, 2, 3}, false, 0},
    {"the last row short of its pixels", {4, 1, 0, 0, 2, 1}, false, 1},
    {"a run past the row's end reaches no further row", {8, 1}, false, 0},
    {"RLE8: an absolute run of 4 pixels needs 4 bytes", {0, 4, 0x12, 0x34}, false, 0, false, 4, 1},
    {"RLE4: an absolute run of 5 pixels needs 3 bytes", {0, 5, 0x12, 0x34}, false, 0, true, 5, 1},
};

TEST(BmpRle, AStreamIsWholeWhenItMarksItsEndOrReachesEveryRow) {
    for (const RleCase& c : kCases) {
        const RleReach reach = WalkBmpRle(c.rle, c.width, c.height, c.fourBits);
        EXPECT_EQ(reach.whole, c.whole) << c.name;
        // The row count of a whole stream is not compared, so those cases leave it at 0.
        if (!c.whole) {
            EXPECT_EQ(reach.rows, c.rows) << c.name;
        }
    }
}

} // namespace
} // namespace x35
