/*
 * Checks how a picture is scaled into a box of another size. A table of cases covers the geometry
 * from fitPlace alone; the tests after it draw small pictures as text, run them through FitPicture
 * and compare pixels with averages worked out by hand. The last test passes a fitted picture on to
 * ConvertPicture and looks at both the dithered area and the margins.
 */
#include "pictures/dither.h"
#include "pictures/picture_fit.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace x35 {
namespace {

// Rows of '#' (black), '.' (white) and digits (grey 0x111111 * digit).
Picture drawn(std::initializer_list<const char*> rows) {
    // The first row sets the width for the whole picture, so the list must hold at least one row
    // and no later row may be shorter; the loop below reads w characters from each.
    const int w = static_cast<int>(std::strlen(*rows.begin()));
    // Filling with white first means '.' needs no branch of its own below.
    Picture p = Picture::filled(w, static_cast<int>(rows.size()), kWhite);
    int y = 0;
    for (const char* row : rows) {
        for (int x = 0; x < w; ++x)
            if (row[x] == '#')
                p.setPixel(x, y, kBlack);
            else if (row[x] >= '0' && row[x] <= '9')
                p.setPixel(x, y, 0x111111u * static_cast<uint32_t>(row[x] - '0'));
        ++y;
    }
    return p;
}

struct PlaceCase {
    const char* name;
    int sourceWidth, sourceHeight, width, height;
    FitPlace place;
};

class FitPlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(FitPlaceTest, LargestSizeOfTheSameShapeCentred) {
    const PlaceCase& c = GetParam();
    const FitPlace p = fitPlace(c.sourceWidth, c.sourceHeight, c.width, c.height);
    EXPECT_EQ(p.x, c.place.x);
    EXPECT_EQ(p.y, c.place.y);
    EXPECT_EQ(p.width, c.place.width);
    EXPECT_EQ(p.height, c.place.height);
}

// In "wide" the width binds: 10 x 5 becomes 8 wide and 5 * 8 / 10 = 4 high, leaving (8 - 4) / 2 =
// 2 rows above. In "same_shape_larger" the height binds: 200 * 80 / 160 = 100 wide, and the one
// spare column goes to the right.
INSTANTIATE_TEST_SUITE_P(Fit, FitPlaceTest,
                         testing::Values(PlaceCase{"wide", 10, 5, 8, 8, {0, 2, 8, 4}},
                                         PlaceCase{"tall", 5, 10, 8, 8, {2, 0, 4, 8}},
                                         PlaceCase{"same_shape_larger", 200, 160, 101, 80, {0, 0, 100, 80}},
                                         // 2 * 5 / 4 = 2.5 rounds up; the odd pixel left over goes below.
                                         PlaceCase{"half_rounds_up", 4, 2, 5, 5, {0, 1, 5, 3}},
                                         PlaceCase{
                                             "never_thinner_than_a_pixel", 1000, 1, 10, 10, {0, 4, 10, 1}},
                                         PlaceCase{"exact", 3, 2, 6, 4, {0, 0, 6, 4}},
                                         PlaceCase{"empty_source", 0, 3, 6, 4, {0, 0, 0, 0}}),
                         x35::test::caseName<PlaceCase>);

TEST(FitPicture, AWholeFactorRepeatsPixelsExactlyCentredOnWhite) {
    const Picture source = drawn({"#.#", ".#."});
    const Picture fitted = FitPicture(source, 6, 6);
    // 3 x 2 fits as 6 x 4 at (0, 1); the rows above and below are white.
    const Picture expected = drawn({"......", "##..##", "##..##", "..##..", "..##..", "......"});
    EXPECT_EQ(fitted, expected);
}

TEST(FitPicture, ShrinkingAveragesSoOnlyWhollyBlackStaysBlack) {
    const Picture source = drawn({"####..", "####..", "##.#..", "####.."});
    // 6 x 4 into 3 x 2 makes each target pixel the average of a 2 x 2 block. Target (1, 1) covers
    // columns 2 and 3 of the lower two rows, where the single '.' of the third row lies.
    const Picture fitted = FitPicture(source, 3, 2);
    ASSERT_EQ(fitted.width, 3);
    ASSERT_EQ(fitted.height, 2);
    EXPECT_EQ(fitted.pixel(0, 0), kBlack);
    EXPECT_EQ(fitted.pixel(1, 0), kBlack);
    EXPECT_EQ(fitted.pixel(2, 0), kWhite);
    // One white pixel of four: 255 / 4 = 63.75, rounded.
    EXPECT_EQ(fitted.pixel(0, 1), kBlack);
    EXPECT_EQ(fitted.pixel(1, 1), 0x404040u);
}

TEST(FitPicture, CellsThatSplitASourcePixelWeighItsParts) {
    // 3 columns into 2: each target cell takes one whole source column and half of the middle one.
    const Picture fitted = FitPicture(drawn({"#9."}), 2, 1);
    // (0 * 2 + 0x99 * 1) / 3 = 51 and (0x99 + 255 * 2) / 3 = 221.
    EXPECT_EQ(fitted.pixel(0, 0), 0x333333u);
    EXPECT_EQ(fitted.pixel(1, 0), 0xDDDDDDu);
}

TEST(FitPicture, ColoursAreKeptChannelByChannel) {
    Picture source = Picture::filled(2, 1, 0xFF0000);
    source.setPixel(1, 0, 0x0000FF);
    // Red and blue each average to 255 / 2 = 127.5, which rounds up to 0x80, while green stays 0.
    EXPECT_EQ(FitPicture(source, 1, 1).pixel(0, 0), 0x800080u);
}

TEST(FitPicture, EmptyInputsGiveWhiteOrNothing) {
    // An empty source still gives a picture of the requested size, but a target with a zero side
    // gives an empty one.
    EXPECT_EQ(FitPicture(Picture{}, 3, 2), Picture::filled(3, 2, kWhite));
    EXPECT_TRUE(FitPicture(drawn({"#"}), 0, 5).empty());
}

TEST(FitPicture, DitheredAfterwardsHoldsOnlyBlackAndWhite) {
    Picture ramp = Picture::filled(64, 16, kWhite);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            ramp.setPixel(x, y, 0x010101u * static_cast<uint32_t>(x * 4));
    const Picture out = ConvertPicture(FitPicture(ramp, 20, 20), {ConversionRule::Kind::Dither});
    int black = 0;
    for (const uint32_t p : out.pixels) {
        ASSERT_TRUE(p == kBlack || p == kWhite);
        black += p == kBlack;
    }
    // The ramp's dark end is there, and the white margins above and below stay white.
    EXPECT_GT(black, 0);
    // 64 x 16 fits as 20 x 5 at y = (20 - 5) / 2 = 7, so row 0 lies wholly in the upper margin.
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(out.pixel(x, 0), kWhite);
}

} // namespace
} // namespace x35
