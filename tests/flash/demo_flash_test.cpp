#include "base/error.h"
#include "flash/crc_pass.h"
#include "flash/demo_flash.h"
#include "flash/picture_table.h"
#include "tests/support/demo_dumps.h"

#include <gtest/gtest.h>

#include <set>

namespace x35 {
namespace {

using test::TempDir;

TEST(DemoFlash, LaysOutBothModelsAsARealDumpWould) {
    TempDir dir;
    for (const PhoneModel model : {PhoneModel::C3I, PhoneModel::S35}) {
        const std::string path = test::makeDemoFlash(dir, "demo.bin", model, 0x24);
        const FullFlash flash(path);
        EXPECT_EQ(flash.size(), kDemoFlashSize);
        EXPECT_EQ(flash.model(), model);
        EXPECT_EQ(flash.FirmwareVersion(), 0x24);
        const PictureTable table = ReadPictureTable(flash);
        std::set<std::pair<int, int>> shapes;
        for (size_t k = 0; k < table.size(); ++k) {
            const PictureEntry& e = table.at(k);
            shapes.insert({e.Width, e.Height});
            // Picks the last kDemoBlankEntries entries. Adding to k instead of subtracting from
            // the size keeps the unsigned values from wrapping round.
            if (k + kDemoBlankEntries >= table.size())
                EXPECT_EQ(e, (PictureEntry{0xFF, 0xFF, 0xFFFF, 0xFFFF}));
            else
                EXPECT_TRUE(e.fitsInFile(flash.size())) << pictureName(k);
        }
        // Extreme shapes that other code has to cope with, among them pictures with a width or
        // height of 0.
        for (const auto& shape : {std::pair{101, 80}, {8, 8}, {9, 5}, {1, 1}, {255, 1}, {0, 16}, {16, 0}})
            EXPECT_TRUE(shapes.count(shape)) << shape.first << "x" << shape.second;
        EXPECT_EQ(table.at(4).Width, 101);
        EXPECT_EQ(table.at(4).Height, 80);
        EXPECT_TRUE(CheckCrc(flash).matches);
        const CrcBlockTable blocks = ReadCrcBlockTable(flash);
        EXPECT_GE(blocks.blocks.size(), 3u);
    }
}

TEST(DemoFlash, PicturesAreDrawnAndDoNotOverlap) {
    TempDir dir;
    const FullFlash flash(test::makeDemoFlash(dir));
    const PictureTable table = ReadPictureTable(flash);
    uint64_t end = 0;
    for (size_t k = 0; k + kDemoBlankEntries < table.size(); ++k) {
        const PictureEntry& e = table.at(k);
        // An empty picture has no bytes to draw. Its byte vector would equal the all-zero one
        // below and be reported as blank.
        if (e.PackedSize() == 0)
            continue;
        // This asks for more than no overlap: pictures must also follow each other in table order.
        // Gaps between them are allowed.
        EXPECT_GE(e.FileOffset(), end) << pictureName(k);
        end = e.FileOffset() + e.PackedSize();
        const std::vector<uint8_t> bytes = ReadPackedBytes(flash, e);
        EXPECT_NE(bytes, std::vector<uint8_t>(bytes.size(), 0)) << pictureName(k) << " is blank";
    }
    EXPECT_LT(end, pictureTableLocation(PhoneModel::C3I).first);
}

// Picture bytes must stay clear of every fixed place a real dump has, whatever the layout.
void expectPicturesClearOfFixedPlaces(const FullFlash& flash, const PictureTable& table) {
    // The table's last address is part of it, so 1 is added below to get an end like those of the
    // other places.
    const PictureTableLocation where = pictureTableLocation(flash.model());
    for (size_t k = 0; k < table.size(); ++k) {
        const PictureEntry& e = table.at(k);
        // Entries that reach past the file are skipped in silence, so a caller can't rely on this
        // function to show that pictures fit.
        if (e.PackedSize() == 0 || !e.fitsInFile(flash.size()))
            continue;
        // Two ranges are clear of each other when one ends at or before the start of the other, so
        // a picture may touch a fixed place but not share a byte with it.
        const uint64_t from = e.FileOffset(), to = from + e.PackedSize();
        for (const auto& [first, last] : {std::pair<uint64_t, uint64_t>{where.first, where.last + 1},
                                          {kCrcTableOffset, kCrcTablePageEnd},
                                          {kStoredCrcOffset, kStoredCrcOffset + 4},
                                          {kVersionOffset, kModelOffset + 1}})
            EXPECT_TRUE(to <= first || from >= last) << pictureName(k) << " at " << from;
    }
}

TEST(DemoFlash, OtherLayoutsKeepEverySizeAndMoveEveryPicture) {
    TempDir dir;
    for (const PhoneModel model : {PhoneModel::C3I, PhoneModel::S35}) {
        const std::string basePath = dir.file("base.bin");
        WriteDemoFlash(basePath, {model, 0x24}, ExistingFile::Replace);
        const FullFlash base(basePath);
        const PictureTable baseTable = ReadPictureTable(base);
        // The lowest and the highest shifted layout. The base file leaves the layout out and takes
        // the default.
        for (const int layout : {1, kMaxDemoLayout}) {
            const std::string path = dir.file("layout" + std::to_string(layout) + ".bin");
            WriteDemoFlash(path, {model, 0x24, layout}, ExistingFile::Replace);
            const FullFlash flash(path);
            const PictureTable table = ReadPictureTable(flash);
            ASSERT_EQ(table.size(), baseTable.size());
            EXPECT_TRUE(CheckCrc(flash).matches);
            expectPicturesClearOfFixedPlaces(flash, table);
            for (size_t k = 0; k + kDemoBlankEntries < table.size(); ++k) {
                const PictureEntry &e = table.at(k), &b = baseTable.at(k);
                EXPECT_EQ(std::pair(e.Width, e.Height), std::pair(b.Width, b.Height)) << pictureName(k);
                // Each picture moves by the same distance, kDemoLayoutShift for layout 1 and
                // kMaxDemoLayout times that for the highest, while its size and bytes stay those
                // of the base.
                EXPECT_EQ(e.FileOffset(), b.FileOffset() + kDemoLayoutShift * layout) << pictureName(k);
                EXPECT_EQ(ReadPackedBytes(flash, e), ReadPackedBytes(base, b)) << pictureName(k);
            }
        }
    }
    // One step beyond each end of the accepted range is refused.
    EXPECT_THROW(MakeDemoFlash({PhoneModel::C3I, 0x24, kMaxDemoLayout + 1}), Error);
    EXPECT_THROW(MakeDemoFlash({PhoneModel::C3I, 0x24, -1}), Error);
}

TEST(DemoFlash, LargestPicturesFillEveryEntryBehindTheFirst4MiB) {
    TempDir dir;
    const std::string path = dir.file("big.bin");
    WriteDemoFlash(path, {.model = PhoneModel::S35, .largestPictures = true}, ExistingFile::Replace);
    const FullFlash flash(path);
    const PictureTable table = ReadPictureTable(flash);
    ASSERT_EQ(table.size(), 564u);
    // The first picture must start exactly where an ordinary demo flash ends, and each next one
    // where the one before it stopped. No gap is allowed here, and no entry is left blank.
    uint64_t end = kDemoFlashSize;
    for (size_t k = 0; k < table.size(); ++k) {
        const PictureEntry& e = table.at(k);
        EXPECT_EQ(std::pair(e.Width, e.Height), std::pair(uint8_t{255}, uint8_t{255})) << pictureName(k);
        EXPECT_EQ(e.FileOffset(), end) << pictureName(k);
        end += e.PackedSize();
    }
    // The file ends with the last picture's last byte.
    EXPECT_EQ(end, flash.size());
    EXPECT_TRUE(CheckCrc(flash).matches);
}

TEST(DemoFlash, KeepsAnExistingFileUnlessForced) {
    TempDir dir;
    const std::string path = dir.file("mine.bin");
    test::writeText(path, "precious");
    EXPECT_THROW(WriteDemoFlash(path, {}, ExistingFile::Refuse), Error);
    EXPECT_EQ(test::readText(path), "precious");
    // A refusal must not leave a partly written file beside the one it protects.
    EXPECT_FALSE(test::fileExists(path + ".part"));
    WriteDemoFlash(path, {}, ExistingFile::Replace);
    EXPECT_EQ(test::readFile(path).size(), kDemoFlashSize);
}

TEST(DemoFlash, OlderVersionsCarryNoChecksum) {
    TempDir dir;
    const FullFlash flash(test::makeDemoFlash(dir, "old.bin", PhoneModel::C3I, 0x16));
    EXPECT_EQ(flash.FirmwareVersion(), 0x16);
    // 0x16 lies below the 0x20 from which CrcPass works, so the stored pair is expected to stay at
    // zero.
    EXPECT_EQ(ReadStoredCrc(flash), (FlashCrc{0, 0}));
}

} // namespace
} // namespace x35
