#include "base/error.h"
#include "flash/crc_pass.h"
#include "base/error.h"
#include "pictures/gallery.h"
#include "pictures/packed_codec.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_commands.h"
#include "pictures/picture_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace x35 {
namespace {

using test::TempDir;

// Demo entry 0 is 101 x 80, entry 1 is 8 x 8, entry 6 is 0 x 16; the last entries point past the end.
constexpr size_t k101 = 0, k8x8 = 1, kNoWidth = 6;

// Zeroes the four stored CRC bytes. Tests call it before an import, to give the CRC pass something
// to correct, and again afterwards, to cancel that correction so that the file hash can be
// compared with the earlier one.
void staleCrc(const std::string& path) {
    test::patchFile(path, kStoredCrcOffset, {0, 0, 0, 0});
}

TEST(PictureCommands, TheFlashViewDrawsThePaddedPicture) {
    TempDir dir;
    const FullFlash flash(test::makeDemoFlash(dir));
    const PictureTable table = ReadPictureTable(flash);
    const struct {
        size_t k;
        int pictureWidth, pictureHeight;
    } cases[] = {{k101, 104, 80}, {k8x8, 8, 8}, {kNoWidth, 0, 0}};
    for (const auto& c : cases) {
        const Picture picture = DrawFlashPicture(flash, table.at(c.k));
        EXPECT_EQ(picture.width, c.pictureWidth) << c.k;
        EXPECT_EQ(picture.empty() ? 0 : picture.height, c.pictureHeight) << c.k;
    }
    EXPECT_EQ(EncodePicture(DrawFlashPicture(flash, table.at(k101))), ReadPackedBytes(flash, table.at(k101)));
}

TEST(PictureCommands, OpenPadsWithBlackAndKeepsTheSizeAsLoaded) {
    Picture loaded = Picture::filled(97, 3, kWhite);
    loaded.setPixel(96, 2, 0x123456);
    const SourcePicture s = PadSourcePicture(loaded);
    EXPECT_EQ(s.loadedWidth, 97);
    EXPECT_EQ(s.loadedHeight, 3);
    ASSERT_EQ(s.picture.width, 104);
    ASSERT_EQ(s.picture.height, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 97; ++x)
            ASSERT_EQ(s.picture.pixel(x, y), loaded.pixel(x, y));
        for (int x = 97; x < 104; ++x)
            ASSERT_EQ(s.picture.pixel(x, y), kBlack);
    }
    // Run again on its own result (a cancelled second "Open"): the padded width twice, nothing filled.
    const SourcePicture again = PadSourcePicture(s.picture);
    EXPECT_EQ(again.loadedWidth, 104);
    EXPECT_EQ(again.picture, s.picture);
    // Before anything was loaded.
    const SourcePicture none = PadSourcePicture(Picture{});
    EXPECT_EQ(none.loadedWidth, 0);
    EXPECT_EQ(none.loadedHeight, 0);
    EXPECT_TRUE(none.picture.empty());
}

TEST(PictureCommands, SaveOpenImportRoundTripLeavesTheFlashUnchanged) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const uint64_t before = test::fileHash(path);
    WriteSession session(path);
    const FullFlash& flash = session.flash();
    const PictureTable table = ReadPictureTable(flash);
    const Picture view = DrawFlashPicture(flash, table.at(k101));
    SaveBmp(view, dir.file("1_wbmp.bmp"));
    const SourcePicture source = PadSourcePicture(LoadPictureFile(dir.file("1_wbmp.bmp")));
    EXPECT_EQ(source.loadedWidth, 104);
    const ImportOutcome r = ImportPicture(session, source.picture,
                                          {.selected = &table.at(k101),
                                           .flashViewWidth = view.width,
                                           .flashViewHeight = view.height}, ApplyHow{"import", AfterRefusal::RunCrcPass});
    EXPECT_TRUE(r.messages.empty());
    // The entry holds these pixels already: no change, so nothing is written.
    EXPECT_FALSE(r.wrote);
    EXPECT_EQ(r.bytesWritten, 0u);
    ASSERT_TRUE(r.crc.result);
    EXPECT_FALSE(r.crc.result->wrote);
    EXPECT_EQ(test::fileHash(path), before);
}

TEST(PictureCommands, NarrowerSourceOfTheSamePaddedWidthIsWrittenWithBlackPadding) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    WriteSession session(path);
    const FullFlash& flash = session.flash();
    const PictureEntry e = ReadPictureTable(flash).at(k101);
    const SourcePicture source = PadSourcePicture(Picture::filled(97, 80, kWhite));
    const ImportOutcome r =
        ImportPicture(session, source.picture, {.selected = &e, .flashViewWidth = 104, .flashViewHeight = 80}, ApplyHow{"import", AfterRefusal::RunCrcPass});
    ASSERT_TRUE(r.wrote) << (r.messages.empty() ? "" : r.messages.front());
    const std::vector<uint8_t> bytes = ReadPackedBytes(flash, e);
    for (size_t y = 0; y < 80; ++y) {
        EXPECT_EQ(bytes[y * 13 + 12], 0x7F) << y; // columns 97..103 of each row
        EXPECT_EQ(bytes[y * 13], 0x00) << y;
    }
    ASSERT_TRUE(r.crc.result);
    EXPECT_TRUE(r.crc.result->matches);
    EXPECT_TRUE(CheckCrc(flash).matches);
}

TEST(PictureCommands, RefusalsWriteNothingButStillRunTheCrcPass) {
    const struct {
        const char* what;
        size_t k;         // entry selected, or SIZE_MAX for none
        int srcW, srcH;   // source picture
        int viewW, viewH; // flash view
        std::vector<std::string> messages;
    } cases[] = {
        {"other height", k101, 104, 79, 104, 80, {kSizeMismatchMessage}},
        {"other padded width", k101, 112, 80, 104, 80, {kSizeMismatchMessage}},
        {"view of another entry", k8x8, 104, 80, 104, 80, {kSizeMismatchMessage}},
        {"no selection", SIZE_MAX, 104, 80, 104, 80, {kNoSelectionMessage}},
        {"no selection, other size", SIZE_MAX, 8, 8, 104, 80, {kSizeMismatchMessage, kNoSelectionMessage}},
        {"outside the file", 512, 256, 255, 256, 255, {"past the end of the file"}},
    };
    for (const auto& c : cases) {
        for (bool autoCrc : {true, false}) {
            TempDir dir;
            const std::string path = test::makeDemoFlash(dir);
            staleCrc(path);
            const uint64_t before = test::fileHash(path);
            WriteSession session(path);
            const FullFlash& flash = session.flash();
            const PictureTable table = ReadPictureTable(flash);
            const PictureEntry* selected = c.k == SIZE_MAX ? nullptr : &table.at(c.k);
            const ImportOutcome r = ImportPicture(session, Picture::filled(c.srcW, c.srcH, kBlack),
                                                  {.selected = selected,
                                                   .flashViewWidth = c.viewW,
                                                   .flashViewHeight = c.viewH,
                                                   .autoCrc = autoCrc}, ApplyHow{"import", AfterRefusal::RunCrcPass});
            SCOPED_TRACE(std::string(c.what) + (autoCrc ? " with AutoCRC" : " without"));
            EXPECT_FALSE(r.wrote);
            EXPECT_EQ(r.bytesWritten, 0u);
            ASSERT_EQ(r.messages.size(), c.messages.size());
            for (size_t i = 0; i < c.messages.size(); ++i)
                EXPECT_NE(r.messages[i].find(c.messages[i]), std::string::npos) << r.messages[i];
            EXPECT_EQ(flash.size(), kDemoFlashSize);
            if (autoCrc) {
                ASSERT_TRUE(r.crc.result);
                EXPECT_TRUE(r.crc.result->wrote);
                EXPECT_TRUE(CheckCrc(flash).matches);
                // Only the four CRC bytes changed: zero them again and the file is as before.
                staleCrc(path);
            } else {
                EXPECT_FALSE(r.crc.result);
            }
            EXPECT_EQ(test::fileHash(path), before);
        }
    }
}

TEST(PictureCommands, ImportAllConvertsByTheRuleAndPadsWithBlack) {
    // 3_wbmp is 9 x 5, padded to 16: a grey file of 9 x 5 comes back white by the window's rule, black
    // with a threshold above its luminance, and inverted either way; the 7 padding columns stay black.
    struct Case {
        const char* name;
        ConversionRule rule;
        uint8_t first, second; // each row's two bytes
    };
    const Case cases[] = {
        {"pure black", {}, 0x00, 0x7F},
        {"threshold", {ConversionRule::Kind::Threshold, 0x41, false}, 0xFF, 0xFF},
        {"pure black inverted", {ConversionRule::Kind::PureBlack, 128, true}, 0xFF, 0xFF},
        {"threshold inverted", {ConversionRule::Kind::Threshold, 0x41, true}, 0x00, 0x7F},
    };
    constexpr size_t k9x5 = 2;
    for (const Case& c : cases) {
        TempDir dir;
        WriteSession session(test::makeDemoFlash(dir));
        const FullFlash& flash = session.flash();
        const PictureTable table = ReadPictureTable(flash);
        const std::string folder = dir.file("pics");
        std::filesystem::create_directory(folder);
        SavePng(Picture::filled(9, 5, 0x404040), folder + "/3_wbmp.png");
        const BatchImportOutcome r =
            ImportAllPictures(session, table, {.dir = folder, .autoCrc = false, .rule = c.rule}, ApplyHow{"import --all", AfterRefusal::RunCrcPass});
        ASSERT_TRUE(r.failures.empty()) << c.name << ": " << r.failures[0];
        std::vector<uint8_t> expected;
        for (int row = 0; row < 5; ++row)
            expected.insert(expected.end(), {c.first, c.second});
        EXPECT_EQ(ReadPackedBytes(flash, table.at(k9x5)), expected) << c.name;
    }
}

TEST(PictureCommands, DamagedCrcTableRefusesTheImportBeforeAnyByte) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    test::patchFile(path, kCrcTableOffset, {0x01, 0, 0, 0, 0, 0, 0, 0}); // an odd start
    const uint64_t before = test::fileHash(path);
    WriteSession session(path);
    const FullFlash& flash = session.flash();
    const PictureEntry e = ReadPictureTable(flash).at(k8x8);
    try {
        ImportPicture(session, Picture::filled(8, 8, kBlack),
                      {.selected = &e, .flashViewWidth = 8, .flashViewHeight = 8}, ApplyHow{"import", AfterRefusal::RunCrcPass});
        FAIL() << "imported under a damaged CRC table";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("CRC block table is damaged"), std::string::npos);
    }
    EXPECT_EQ(test::fileHash(path), before);
    // Without AutoCRC the table is not the command's business.
    const ImportOutcome r =
        ImportPicture(session, Picture::filled(8, 8, kBlack),
                      {.selected = &e, .flashViewWidth = 8, .flashViewHeight = 8, .autoCrc = false}, ApplyHow{"import", AfterRefusal::RunCrcPass});
    EXPECT_TRUE(r.wrote);
    EXPECT_EQ(ReadPackedBytes(flash, e), std::vector<uint8_t>(8, 0xFF));
}

TEST(PictureBatch, ExportThenImportAllIsByteIdenticalOnBothModels) {
    for (PhoneModel model : {PhoneModel::C3I, PhoneModel::S35}) {
        for (PictureFormat format : {PictureFormat::Bmp, PictureFormat::Png}) {
            TempDir dir;
            const std::string path = test::makeDemoFlash(dir, "f.bin", model);
            const uint64_t before = test::fileHash(path);
            WriteSession session(path);
            const FullFlash& flash = session.flash();
            const PictureTable table = ReadPictureTable(flash);
            size_t progressCalls = 0;
            const ExportOutcome ex =
                ExportAllPictures(flash, table, dir.path(), format, [&](size_t, size_t) { ++progressCalls; });
            EXPECT_EQ(progressCalls, table.size() + 1);
            // The two entries without pixels and the blank ones past the end have no file.
            EXPECT_EQ(ex.skipped.size(), 2 + kDemoBlankEntries);
            EXPECT_EQ(ex.outputs.size() + ex.skipped.size(), table.size());
            EXPECT_TRUE(test::fileExists(dir.file(pictureFileName(k101, format))));
            EXPECT_FALSE(test::fileExists(dir.file(pictureFileName(kNoWidth, format))));

            const BatchImportOutcome im = ImportAllPictures(session, table, {.dir = dir.path()}, ApplyHow{"import --all", AfterRefusal::RunCrcPass});
            EXPECT_TRUE(im.failures.empty()) << im.failures.front();
            EXPECT_EQ(im.filesFound, ex.outputs.size());
            EXPECT_EQ(im.picturesChanged, 0u);
            EXPECT_EQ(test::fileHash(path), before);
        }
    }
}

TEST(PictureBatch, ImportAllChecksEveryFileBeforeWritingAny) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    WriteSession session(path);
    const FullFlash& flash = session.flash();
    const PictureTable table = ReadPictureTable(flash);
    const std::string folder = dir.file("pics");
    std::filesystem::create_directory(folder);
    // A good change, a wrong size, a damaged file, a pair of files for one picture, and a picture past
    // the end of the file.
    SaveBmp(Picture::filled(8, 8, kBlack), folder + "/2_wbmp.bmp");
    SaveBmp(Picture::filled(16, 8, kBlack), folder + "/3_wbmp.bmp");
    test::writeText(folder + "/4_wbmp.bmp", "BM not really");
    SaveBmp(Picture::filled(104, 80, kBlack), folder + "/5_wbmp.bmp");
    SavePng(Picture::filled(104, 80, kBlack), folder + "/5_wbmp.png");
    SaveBmp(Picture::filled(256, 255, kBlack),
            folder + "/" + pictureFileName(table.size() - 1, PictureFormat::Bmp));
    const uint64_t before = test::fileHash(path);

    const BatchImportOutcome r = ImportAllPictures(session, table, {.dir = folder}, ApplyHow{"import --all", AfterRefusal::RunCrcPass});
    EXPECT_EQ(r.filesFound, 5u);
    ASSERT_EQ(r.failures.size(), 4u);
    EXPECT_EQ(r.failures[0].rfind("3_wbmp: ", 0), 0u) << r.failures[0];
    EXPECT_NE(r.failures[0].find(kSizeMismatchMessage), std::string::npos);
    EXPECT_EQ(r.failures[1].rfind("4_wbmp: ", 0), 0u) << r.failures[1];
    EXPECT_EQ(r.failures[2].rfind("5_wbmp: both", 0), 0u) << r.failures[2];
    EXPECT_NE(r.failures[3].find("past the end"), std::string::npos) << r.failures[3];
    EXPECT_EQ(r.picturesChanged, 0u);
    EXPECT_FALSE(r.crc.result);
    EXPECT_EQ(test::fileHash(path), before);

    for (const char* f : {"/3_wbmp.bmp", "/4_wbmp.bmp", "/5_wbmp.png"})
        std::filesystem::remove(folder + f);
    std::filesystem::remove(folder + "/" + pictureFileName(table.size() - 1, PictureFormat::Bmp));
    const BatchImportOutcome ok = ImportAllPictures(session, table, {.dir = folder}, ApplyHow{"import --all", AfterRefusal::RunCrcPass});
    EXPECT_TRUE(ok.failures.empty());
    EXPECT_EQ(ok.picturesChanged, 2u);
    EXPECT_EQ(ok.bytesWritten, 8u + 1040u);
    ASSERT_TRUE(ok.crc.result);
    EXPECT_TRUE(ok.crc.result->wrote);
    EXPECT_EQ(ReadPackedBytes(flash, table.at(k8x8)), std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(ReadPackedBytes(flash, table.at(4)), std::vector<uint8_t>(1040, 0xFF));
    EXPECT_TRUE(CheckCrc(flash).matches);
}

TEST(PictureBatch, FilesDisagreeingAboutSharedBytesAreRefused) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    // Point entry 3 (1 x 1) at the first byte of entry 2 (8 x 8), as tables that reuse bytes do.
    const PictureEntry e1 = ReadPictureTable(FullFlash(path)).at(k8x8);
    const uint32_t entry3 = pictureTableLocation(PhoneModel::C3I).first + 8 * 3;
    test::patchFile(path, entry3 + 4,
                    {uint8_t(e1.OffsetWord), uint8_t(e1.OffsetWord >> 8), uint8_t(e1.PageWord),
                     uint8_t(e1.PageWord >> 8)});
    WriteSession session(path);
    const FullFlash& flash = session.flash();
    const PictureTable table = ReadPictureTable(flash);
    ASSERT_EQ(table.at(3).FileOffset(), table.at(k8x8).FileOffset());
    const std::string folder = dir.file("pics");
    std::filesystem::create_directory(folder);
    SaveBmp(Picture::filled(8, 8, kBlack), folder + "/2_wbmp.bmp");
    SaveBmp(Picture::filled(8, 1, kWhite), folder + "/4_wbmp.bmp");
    const uint64_t before = test::fileHash(path);
    const BatchImportOutcome r = ImportAllPictures(session, table, {.dir = folder}, ApplyHow{"import --all", AfterRefusal::RunCrcPass});
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].rfind("2_wbmp and 4_wbmp: ", 0), 0u) << r.failures[0];
    EXPECT_EQ(test::fileHash(path), before);
}

} // namespace
} // namespace x35
