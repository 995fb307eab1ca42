#include "base/error.h"
#include "base/hex_text.h"
#include "flash/demo_flash.h"
#include "flash/picture_table.h"
#include "tests/support/demo_dumps.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;

TEST(PictureEntry, DerivedValues) {
    struct Case {
        uint8_t width, height;
        uint32_t bytesPerRow, paddedWidth, packedSize;
    };
    // Rows are padded to whole bytes: width 9 needs 2 bytes, so it pads to 16 pixels, and 5 rows
    // take 2 * 5 = 10 bytes. A zero in either dimension gives packed size 0, though zero height
    // keeps its row size.
    const Case cases[] = {
        {101, 80, 13, 104, 1040},  {8, 8, 1, 8, 8},  {9, 5, 2, 16, 10}, {1, 1, 1, 8, 1},
        {255, 255, 32, 256, 8160}, {0, 16, 0, 0, 0}, {16, 0, 2, 16, 0},
    };
    for (const Case& c : cases) {
        const PictureEntry e{c.width, c.height, 0, 0};
        EXPECT_EQ(e.BytesPerRow(), c.bytesPerRow) << int(c.width);
        EXPECT_EQ(e.PaddedWidth(), c.paddedWidth) << int(c.width);
        EXPECT_EQ(e.PackedSize(), c.packedSize) << int(c.width) << "x" << int(c.height);
    }
    EXPECT_EQ((PictureEntry{8, 255, 0, 0}).widthText(), "08");
    EXPECT_EQ((PictureEntry{255, 80, 0, 0}).widthText(), "FF");
    EXPECT_EQ((PictureEntry{101, 80, 0, 0}).heightText(), "50");
}

TEST(PictureTable, CountsAndNamesPerModel) {
    TempDir dir;
    for (const PhoneModel model : {PhoneModel::C3I, PhoneModel::S35}) {
        const FullFlash flash(test::makeDemoFlash(dir, "f.bin", model));
        const PictureTable table = ReadPictureTable(flash);
        const size_t expected = model == PhoneModel::C3I ? 513 : 564;
        ASSERT_EQ(table.size(), expected);
        // Names count from 1 while table indexes count from 0.
        EXPECT_EQ(pictureName(0), "1_wbmp");
        EXPECT_EQ(pictureName(9), "10_wbmp");
        EXPECT_EQ(pictureName(expected - 1), std::to_string(expected) + "_wbmp");
        // The all-0xFF entries of real tables are listed like any other.
        EXPECT_EQ(table.at(expected - 1), (PictureEntry{0xFF, 0xFF, 0xFFFF, 0xFFFF}));
    }
}

TEST(PictureTable, EntriesComeFromTheirEightBytesInFileOrder) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    // First and last C3I entries; the byte after the last entry belongs to none.
    test::patchFile(path, 0x354000, {0x65, 0x50, 0xAA, 0xBB, 0x34, 0x12, 0x07, 0x00});
    // Index 512 lies at 0x354000 + 512 * 8 = 0x355000; the ninth byte, 0x77, must not show up in
    // any entry.
    test::patchFile(path, 0x355000, {0x09, 0x05, 0x00, 0x00, 0x00, 0x40, 0x00, 0x03, 0x77});
    const FullFlash flash(path);
    const PictureTable table = ReadPictureTable(flash);
    EXPECT_EQ(table.at(0), (PictureEntry{101, 80, 0x1234, 0x0007}));
    // A page is 0x4000 bytes, so 7 * 0x4000 + 0x1234 = 0x1D234; both fields are little-endian.
    EXPECT_EQ(table.at(0).FileOffset(), 0x1D234u);
    EXPECT_EQ(table.at(0).offsetText(), "0001D234");
    EXPECT_EQ(table.at(512), (PictureEntry{9, 5, 0x4000, 0x0300}));
    EXPECT_EQ(table.at(512).FileOffset(), 0u) << "page 0x300 is the mirror at 0xC00000";

    // The S35 table starts at an offset that is not a multiple of 8.
    const std::string s35 = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
    test::patchFile(s35, 0x35C25E, {0x08, 0x08, 0, 0, 0x10, 0x00, 0x01, 0x00});
    const FullFlash s35Flash(s35);
    EXPECT_EQ(ReadPictureTable(s35Flash).at(0), (PictureEntry{8, 8, 0x0010, 0x0001}));
}

TEST(PictureTable, AFileTooShortForTheTableIsAnError) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    // The 513 entries end just before 0x355008 and still fit; the byte cut off is the one after
    // them, which the length check counts too.
    ASSERT_EQ(::truncate(path.c_str(), 0x355008), 0); // the last byte of the table is missing
    const FullFlash flash(path);
    try {
        ReadPictureTable(flash);
        // FAIL returns from the test without throwing, so the catch block sees only errors from
        // the read.
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("too short to hold the picture table"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
}

TEST(PackedBytes, ReadAfreshAndZeroPastTheEnd) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    FullFlash flash(path);
    const PictureTable table = ReadPictureTable(flash);
    const PictureEntry& first = table.at(0);
    const std::vector<uint8_t> bytes = ReadPackedBytes(flash, first);
    ASSERT_EQ(bytes.size(), 1040u);
    EXPECT_EQ(bytes, flash.read(first.FileOffset(), 1040));
    EXPECT_EQ(PackedHexText(flash, table, 0), hexBytes(bytes));
    EXPECT_EQ(PackedHexText(flash, table, 0).size(), 2080u);

    // A change to the file is seen by the next read: nothing is cached.
    test::patchFile(path, first.FileOffset(), {0x00, 0x3C, 0xFF});
    EXPECT_EQ(PackedHexText(flash, table, 0).substr(0, 6), "003CFF");

    EXPECT_TRUE(ReadPackedBytes(flash, 0, 0, 80).empty());
    EXPECT_TRUE(ReadPackedBytes(flash, 0, 80, 0).empty());
    const PictureEntry& blank = table.at(table.size() - 1);
    EXPECT_FALSE(blank.fitsInFile(flash.size()));
    EXPECT_EQ(ReadPackedBytes(flash, blank), std::vector<uint8_t>(8160, 0));
}

TEST(PictureNames, ParseNumbersAndNames) {
    size_t k = 99;
    EXPECT_TRUE(parsePictureName("12_wbmp", 513, k));
    EXPECT_EQ(k, 11u);
    EXPECT_TRUE(parsePictureName("513", 513, k));
    EXPECT_EQ(k, 512u);
    // As people write them: leading zeros are decimal, the suffix in any case.
    for (const char* same : {"12", "012", "0012", "12_wbmp", "012_wbmp", "12_WBMP", "12_Wbmp"}) {
        k = 99;
        EXPECT_TRUE(parsePictureName(same, 513, k)) << same;
        EXPECT_EQ(k, 11u) << same;
    }
    for (const char* bad : {"0", "000", "514", "", "_wbmp", "12_bmp", "1x", "-1", "+1", " 1", "0x1", "1e1",
                            "18446744073709551617"})
        EXPECT_FALSE(parsePictureName(bad, 513, k)) << bad;
}

} // namespace
} // namespace x35
