/*
 * Checks the conversion between packed one-bit rows and Picture pixels in both directions. Most
 * tests decode bytes, compare pixels or row strings, then encode again and expect the same bytes,
 * so a bit order or padding rule changed on one side alone shows up. Decoding rounds the width up
 * to whole bytes and keeps the padding columns as real pixels, which is what makes the round trip
 * exact. The encoder is tried both with its pure-black rule and with a threshold. The last test
 * repeats the round trip on the pictures of a generated flash for two phone models.
 */
#include "flash/picture_table.h"
#include "pictures/packed_codec.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace x35 {
namespace {

// Black columns of one row, as a string: '#' black, '.' white.
std::string rowText(const Picture& p, int y) {
    // A pixel of any third colour becomes '?', so a decoder that produced greys would fail the
    // comparison instead of passing as white.
    std::string s;
    for (int x = 0; x < p.width; ++x)
        s += p.pixel(x, y) == kBlack ? '#' : (p.pixel(x, y) == kWhite ? '.' : '?');
    return s;
}

TEST(PackedCodec, PaddedColumnsOf101x80AreDecodedFromTheLastByte) {
    // 101 columns need 13 bytes a row, as 12 bytes hold just 96; 13 bytes make 104 columns.
    std::vector<uint8_t> packed(13 * 80, 0);
    for (int y = 0; y < 80; ++y)
        packed[y * 13 + 12] = static_cast<uint8_t>(y); // the row number in the last byte of each row
    const Picture p = DecodePicture(packed, 101, 80);
    ASSERT_EQ(p.width, 104);
    ASSERT_EQ(p.height, 80);
    for (int y = 0; y < 80; ++y) {
        // Byte 12 covers columns 96..103 with bit 7 at column 96. For y = 5, binary 00000101,
        // columns 101 and 103 are black; both lie in the padding or its neighbour, the last real
        // column being 100.
        for (int x = 96; x < 104; ++x)
            EXPECT_EQ(p.pixel(x, y) == kBlack, ((y >> (7 - (x - 96))) & 1) != 0) << x << "," << y;
        for (int x = 0; x < 96; ++x)
            ASSERT_EQ(p.pixel(x, y), kWhite);
    }
    // Columns 101..103 carry bits of the row number here, so an encoder that cleared the padding
    // would not give these bytes back.
    EXPECT_EQ(EncodePicture(p), packed);
}

TEST(PackedCodec, BitSevenIsTheLeftmostPixel) {
    const struct {
        std::vector<uint8_t> bytes;
        uint8_t width, height;
        std::vector<std::string> rows;
    } cases[] = {
        {{0x80}, 8, 1, {"#......."}},
        {{0x01}, 8, 1, {".......#"}},
        {{0xA5, 0x3C}, 8, 2, {"#.#..#.#", "..####.."}},
        {{0x00, 0x80}, 9, 1, {"........#......."}}, // 9 wide: two bytes a row, 16 columns
        {{0xF0, 0x0F}, 1, 2, {"####....", "....####"}},
        {{0xFF, 0xFF}, 16, 1, {"################"}},
    };
    for (const auto& c : cases) {
        const Picture p = DecodePicture(c.bytes, c.width, c.height);
        // Stops the test before a wrong height could make the loop index past the end of c.rows.
        ASSERT_EQ(p.height, static_cast<int>(c.rows.size()));
        for (int y = 0; y < p.height; ++y)
            EXPECT_EQ(rowText(p, y), c.rows[y]);
        EXPECT_EQ(EncodePicture(p), c.bytes);
    }
}

TEST(PackedCodec, AllZeroIsWhiteAndAllOnesIsBlackAcrossTheFullWidth) {
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        // 255 is the largest width a byte can state. It pads to 256 columns, or 32 bytes a row, so
        // the decoded width no longer fits the uint8_t it came from.
        const std::vector<uint8_t> packed(32 * 255, fill);
        const Picture p = DecodePicture(packed, 255, 255);
        ASSERT_EQ(p.width, 256);
        EXPECT_EQ(p, Picture::filled(256, 255, fill ? kBlack : kWhite));
    }
}

TEST(PackedCodec, EncodesThe16x2Example) {
    Picture p = Picture::filled(16, 2, kWhite);
    p.setPixel(0, 0, kBlack);
    p.setPixel(15, 1, kBlack);
    EXPECT_EQ(EncodePicture(p), (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x01}));

    // A source that was never padded still fills whole bytes, its missing columns as white.
    Picture narrow = Picture::filled(11, 1, kBlack);
    // The eleven columns read 10111111 111, giving 0xBF and then 0xE0 once five clear bits fill
    // the last byte.
    narrow.setPixel(1, 0, kWhite);
    EXPECT_EQ(EncodePicture(narrow), (std::vector<uint8_t>{0xBF, 0xE0}));
    // Threshold 1 takes black alone as dark, so it must agree with the default rule, missing
    // columns included.
    EXPECT_EQ(EncodePicture(narrow, 1), (std::vector<uint8_t>{0xBF, 0xE0}));
}

TEST(PackedCodec, OnlyPureBlackGivesASetBit) {
    for (uint32_t rgb : {0x010000u, 0x000100u, 0x000001u, 0x010101u, 0x808080u, 0xFF0000u, 0x00FF00u,
                         0x0000FFu, 0xFEFEFEu, kWhite}) {
        Picture p = Picture::filled(8, 1, rgb);
        // Column 3 is bit 4, hence 0x10: the one black pixel sets its bit while its seven
        // neighbours, some just one step from black, leave theirs clear.
        p.setPixel(3, 0, kBlack);
        EXPECT_EQ(EncodePicture(p), std::vector<uint8_t>{0x10}) << std::hex << rgb;
    }
}

TEST(PackedCodec, ThresholdCountsDarkPixelsAsBlack) {
    // The comparison is strict: 0x010101 is black below 2 but not below 1. Threshold 0 therefore
    // blackens nothing and 256 blackens even white. Pure red changes between 76 and 77, which fits
    // a weighted luminance of 0.299 * 255 = 76.2, not a plain average of 85.
    const struct {
        uint32_t rgb;
        int threshold;
        bool black;
    } cases[] = {
        {0x000000, 0, false},   {0x000000, 1, true},    {0x010101, 1, false}, {0x010101, 2, true},
        {0x7F7F7F, 128, true},  {0x808080, 128, false}, {0xFF0000, 77, true}, {0xFF0000, 76, false},
        {0xFFFFFF, 255, false}, {0xFFFFFF, 256, true},
    };
    for (const auto& c : cases) {
        const Picture p = Picture::filled(8, 1, c.rgb);
        EXPECT_EQ(EncodePicture(p, c.threshold), std::vector<uint8_t>{uint8_t(c.black ? 0xFF : 0x00)})
            << std::hex << c.rgb << std::dec << " below " << c.threshold;
    }
}

TEST(PackedCodec, EmptySizesGiveEmptyResults) {
    // Plenty of set bits are supplied, so an empty result can come from the zero size alone.
    const std::vector<uint8_t> bytes(64, 0xFF);
    for (auto [w, h] : {std::pair{0, 16}, std::pair{16, 0}, std::pair{0, 0}}) {
        const Picture p = DecodePicture(bytes, static_cast<uint8_t>(w), static_cast<uint8_t>(h));
        EXPECT_TRUE(p.empty());
        EXPECT_TRUE(p.pixels.empty());
        EXPECT_TRUE(EncodePicture(Picture::filled(w, h, kBlack)).empty());
        EXPECT_TRUE(EncodePicture(Picture::filled(w, h, kBlack), 128).empty());
    }
}

TEST(PackedCodec, ShortInputDecodesMissingBytesAsWhite) {
    // 16 x 2 needs four bytes and gets one; the other three read as zero, and the declared shape
    // is kept.
    const Picture p = DecodePicture(std::vector<uint8_t>{0xFF}, 16, 2);
    ASSERT_EQ(p.width, 16);
    EXPECT_EQ(rowText(p, 0), "########........");
    EXPECT_EQ(rowText(p, 1), "................");
}

TEST(PackedCodec, DecodeThenEncodeGivesBackEveryPictureOfADemoFlash) {
    test::TempDir dir;
    for (PhoneModel model : {PhoneModel::C3I, PhoneModel::S35}) {
        const FullFlash flash(test::makeDemoFlash(dir, hardIdOf(model) + ".bin", model));
        const PictureTable table = ReadPictureTable(flash);
        // Empty entries pass the round trip trivially, so this count makes sure that over half of
        // the table really tested something.
        size_t nonEmpty = 0;
        for (size_t k = 0; k < table.size(); ++k) {
            const PictureEntry& e = table.at(k);
            const std::vector<uint8_t> packed = ReadPackedBytes(flash, e);
            const Picture p = DecodePicture(packed, e.Width, e.Height);
            // Comparing areas instead of sides lets an entry with one zero side pass whichever
            // empty shape the decoder returns.
            ASSERT_EQ(p.width * p.height, static_cast<int>(e.PaddedWidth() * e.Height)) << pictureName(k);
            ASSERT_EQ(EncodePicture(p), packed) << pictureName(k);
            nonEmpty += packed.empty() ? 0 : 1;
        }
        EXPECT_GT(nonEmpty, table.size() / 2);
    }
}

} // namespace
} // namespace x35
