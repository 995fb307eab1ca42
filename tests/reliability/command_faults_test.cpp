// The writing commands under real faults: a skin export killed at any moment, an import and an insertion
// stopped by the file-size limit, skin output that cannot be written.

#include "base/error.h"
#include "change/flash_pen.h"
#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/packed_codec.h"
#include "pictures/picture_commands.h"
#include "pictures/picture_file.h"
#include "skins/skin_commands.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/cli_run.h"
#include "tests/support/device_node.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using test::contains;

// Opens the flash afresh and lets it go on return, so no state carries over from one export to the
// next.
void exportSkin(const std::string& flashPath, const std::string& skinPath) {
    const FullFlash flash(flashPath);
    ExportSkin(flash, ReadPictureTable(flash), skinPath, {});
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no fixed order; sorting makes the result comparable
    // with a written list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(KilledSkinExport, LeavesTheOldSkinOrTheNewOneWholeAndNoTemporaryFileOnceAnExportSucceeds) {
    TempDir dir;
    const std::string s35 = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
    const std::string c3i = test::makeDemoFlash(dir, "c3i.bin", PhoneModel::C3I);
    // The target has a folder to itself, so any other name found there at the end was left behind
    // by an export.
    fs::create_directory(dir.file("skins"));
    const std::string target = dir.file("skins/phone.skn");

    exportSkin(s35, dir.file("new.skn"));
    const Bytes newSkin = test::readFile(dir.file("new.skn"));
    exportSkin(c3i, target);
    const Bytes oldSkin = test::readFile(target);
    // With equal skins the loop below could not tell an untouched target from a replaced one.
    ASSERT_NE(oldSkin, newSkin);

    // How long one export takes here, so that the kills spread over all of it, rename included.
    const auto start = std::chrono::steady_clock::now();
    exportSkin(s35, dir.file("timing.skn"));
    const auto duration = std::chrono::steady_clock::now() - start;
    exportSkin(c3i, target);

    constexpr int kKills = 40;
    int sawOld = 0, sawNew = 0;
    for (int i = 0; i < kKills; ++i) {
        test::ChildProcess child([&](const test::Channel& channel) {
            const FullFlash flash(s35);
            const PictureTable table = ReadPictureTable(flash);
            // The flash is open and its table read before the parent hears "ready", so the delay
            // that follows runs against the export and not against the start of the child.
            channel.send("ready");
            ExportSkin(flash, table, target, {});
            channel.send("done");
            return 0;
        });
        ASSERT_EQ(child.channel().receive(), "ready");
        // The delay grows by a sixteenth of the measured time: kill 0 comes at once, kill 16 after
        // one full duration and kill 39 after about 2.4, when the export has normally finished.
        std::this_thread::sleep_for(duration * i / 16);
        // SIGKILL cannot be caught, so the child gets no chance to tidy up. Waiting for it makes
        // sure that it is gone before the target is read.
        child.kill(SIGKILL);
        child.wait();

        const Bytes now = test::readFile(target);
        if (now == oldSkin) {
            ++sawOld;
        } else {
            ASSERT_EQ(now, newSkin) << "kill " << i << " left a skin that is neither the old nor the new one";
            ++sawNew;
            exportSkin(c3i, target); // the old one again, for the next kill
        }
    }
    // Both outcomes occurred, so the kills did land before and after the new skin took the name.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);

    // Killed exports may have left temporary files beside the target. After an export that runs to
    // its end, only the skin itself may remain.
    exportSkin(s35, target);
    EXPECT_EQ(test::readFile(target), newSkin);
    EXPECT_EQ(folderEntries(dir.file("skins")), std::vector<std::string>{"phone.skn"});
}

// The demo puts picture 1 (101 x 80, 1040 bytes) at 0xA0000 and the last real pictures near 0xF0000.
constexpr uint64_t kPictureOne = 0xA0000;
// Equal to 104 * 80 / 8: one bit per pixel, with the width of 101 taken up to 104. The stripes
// imported below are drawn at that full width.
constexpr size_t kPictureOneSize = 1040;

Picture stripes(int width, int height) {
    Picture p = Picture::filled(width, height, kWhite);
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; ++x)
            p.setPixel(x, y, kBlack);
    return p;
}

// The end is exclusive: for the four CRC bytes, offsets 0 to 3 from the start are inside and 4 is
// not.
bool inRange(uint64_t at, uint64_t first, uint64_t size) {
    return at >= first && at < first + size;
}

enum class Ends { RefusedBeforeAnyByte, PicturesWrittenCrcNot, Done };

// One size limit in bytes and the result expected under it; the import tests and the insertion
// tests share this type.
struct ImportLimit {
    const char* name;
    uint64_t limit;
    Ends ends;
};

class ImportUnderFileSizeLimit : public testing::TestWithParam<ImportLimit> {};

TEST_P(ImportUnderFileSizeLimit, ReportsTheFailureAndWritesWholeOrNothing) {
    const ImportLimit& c = GetParam();
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const Bytes original = test::readFile(path);

    const test::ChildResult child = test::runInChild([&](const test::Channel& channel) {
        test::limitFileSize(c.limit);
        WriteSession session(path);
        const FullFlash& flash = session.flash();
        const PictureTable table = ReadPictureTable(flash);
        try {
            const ImportOutcome out =
                ImportPicture(session, stripes(104, 80),
                              {.selected = &table.at(0), .flashViewWidth = 104, .flashViewHeight = 80}, ApplyHow{"import", AfterRefusal::RunCrcPass});
            channel.send(out.wrote ? "wrote" : "did not write");
            for (const std::string& m : out.messages)
                channel.send(m);
            return 0;
        } catch (const Error& e) {
            channel.send(std::string("error: ") + e.what());
            return 1;
        }
    });
    const std::vector<uint64_t> changed = test::differingOffsets(original, test::readFile(path));
    switch (c.ends) {
    case Ends::RefusedBeforeAnyByte:
        EXPECT_EQ(child.status, 1) << child.lines;
        EXPECT_TRUE(contains(child.lines, "file size limit")) << child.lines;
        EXPECT_EQ(changed, std::vector<uint64_t>{});
        break;
    case Ends::PicturesWrittenCrcNot:
    case Ends::Done:
        EXPECT_EQ(child.status, 0) << child.lines;
        EXPECT_TRUE(contains(child.lines, "wrote\n")) << child.lines;
        ASSERT_FALSE(changed.empty());
        for (const uint64_t at : changed)
            EXPECT_TRUE(inRange(at, kPictureOne, kPictureOneSize) || inRange(at, kStoredCrcOffset, 4)) << at;
        EXPECT_EQ(contains(child.lines, "CRC was not updated"), c.ends == Ends::PicturesWrittenCrcNot)
            << child.lines;
        break;
    }
}

// With the limit inside the picture, its first 500 of 1040 bytes would still fit, yet none may
// change. At 0x200000 the whole picture would fit, and the refusal must come all the same because
// the CRC could not follow.
INSTANTIATE_TEST_SUITE_P(
    Limits, ImportUnderFileSizeLimit,
    testing::Values(ImportLimit{"belowThePicture", 0x1000, Ends::RefusedBeforeAnyByte},
                    ImportLimit{"insideThePicture", kPictureOne + 500, Ends::RefusedBeforeAnyByte},
                    ImportLimit{"belowTheCrc", 0x200000, Ends::RefusedBeforeAnyByte},
                    ImportLimit{"aboveEverything", kDemoFlashSize, Ends::Done}),
    [](const testing::TestParamInfo<ImportLimit>& p) { return std::string(p.param.name); });

// A skin of the demo whose first and 500th pictures differ from the demo's, so that an insertion has
// changes on both sides of a limit inside the picture area.
std::string changedSkin(const TempDir& dir) {
    const std::string other = test::makeDemoFlash(dir, "other.bin");
    {
        FullFlash flash(other);
        const PictureTable table = ReadPictureTable(flash);
        for (const size_t k : {size_t{0}, size_t{499}}) {
            const PictureEntry& e = table.at(k);
            FlashPen::write(flash, e.FileOffset(), Bytes(e.PackedSize(), 0x5A));
        }
        ExportSkin(flash, table, dir.file("changed.skn"), {});
    }
    return dir.file("changed.skn");
}

class InsertionUnderFileSizeLimit : public testing::TestWithParam<ImportLimit> {};

TEST_P(InsertionUnderFileSizeLimit, ReportsTheFailureAndWritesWholeOrNothing) {
    const ImportLimit& c = GetParam();
    TempDir dir;
    const std::string skin = changedSkin(dir);
    const std::string path = test::makeDemoFlash(dir);
    const Bytes original = test::readFile(path);
    // The real command runs as a separate program under the limit, so exit code and printed text
    // are checked as a user would see them.
    const test::CliRun run = test::runCli({"skin-insert", path, skin}, c.limit);
    const std::vector<uint64_t> changed = test::differingOffsets(original, test::readFile(path));
    if (c.ends == Ends::RefusedBeforeAnyByte) {
        EXPECT_NE(run.exitCode, 0);
        // A refused insertion must not print the success line either, whatever its exit code.
        EXPECT_FALSE(contains(run.out, "Changed: 2 pictures")) << run.out;
        EXPECT_TRUE(contains(run.err, "file size limit")) << run.err;
        EXPECT_EQ(changed, std::vector<uint64_t>{});
    } else {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(contains(run.out, "Changed: 2 pictures (1248 bytes) and the CRC; ")) << run.out;
        EXPECT_FALSE(changed.empty());
    }
}

// The limit of 0xC0000 separates the two changed pictures. Writing them one after the other
// without checking first would alter picture 1 and then fail on the 500th; the expected result is
// that neither changes.
INSTANTIATE_TEST_SUITE_P(Limits, InsertionUnderFileSizeLimit,
                         testing::Values(ImportLimit{"belowThePictures", 0x1000, Ends::RefusedBeforeAnyByte},
                                         ImportLimit{"amongThePictures", 0xC0000, Ends::RefusedBeforeAnyByte},
                                         ImportLimit{"belowTheCrc", 0x200000, Ends::RefusedBeforeAnyByte},
                                         ImportLimit{"aboveEverything", kDemoFlashSize, Ends::Done}),
                         [](const testing::TestParamInfo<ImportLimit>& p) {
                             return std::string(p.param.name);
                         });

TEST(ShortenedWhileOpen, ImportAndInsertionReportErrorsAndNeverWritePastTheNewEnd) {
    // Inside picture 1, and just after the model byte (before every picture and the CRC pair).
    for (const uint64_t length : {kPictureOne + 100, uint64_t{0x7FF71}}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string skin = changedSkin(dir);
        const std::string path = test::makeDemoFlash(dir);
        const Bytes original = test::readFile(path);
        WriteSession session(path);
        const FullFlash& flash = session.flash();
        const PictureTable table = ReadPictureTable(flash);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);

        const ImportOutcome imported =
            ImportPicture(session, stripes(104, 80),
                          {.selected = &table.at(0), .flashViewWidth = 104, .flashViewHeight = 80}, ApplyHow{"import", AfterRefusal::RunCrcPass});
        EXPECT_FALSE(imported.wrote);
        ASSERT_GE(imported.messages.size(), 2u);
        EXPECT_TRUE(contains(imported.messages[0], "do not lie inside")) << imported.messages[0];
        // The CRC pass after it finds blocks past the new end and says so.
        EXPECT_TRUE(contains(imported.crc.why, "damaged")) << imported.crc.why;

        try {
            InsertSkin(session, table, {.header = ReadSkinHeader(skin), .skinPath = skin}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass});
            ADD_FAILURE() << "the insertion went through";
        } catch (const Error& e) {
            EXPECT_TRUE(contains(e.what(), "Nothing was written")) << e.what();
        }

        EXPECT_EQ(flash.size(), length);
        EXPECT_EQ(test::readFile(path),
                  Bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(length)));
    }
}

TEST(SkinOutput, AFullDiskOrAMissingFolderFailsTheExportAndLeavesTheDump) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const uint64_t before = test::fileHash(path);
    struct Case {
        std::string target;
        // False for the device node, which exists before the export and remains after it, so
        // looking for a leftover file there would prove nothing.
        bool leavesNoFile;
    };
    std::vector<Case> cases{{dir.file("no such folder/phone.skn"), true}};
    // Creating the node can fail on some systems. The missing folder is then the only case tried,
    // and the reason is kept in full.why for the skip message.
    const test::DeviceNode full = test::makeDeviceNode(dir, test::Device::Full);
    if (full)
        cases.push_back({full.path, false});
    for (const Case& c : cases) {
        const test::CliRun run = test::runCli({"skin-export", path, c.target});
        EXPECT_NE(run.exitCode, 0) << c.target;
        EXPECT_FALSE(contains(run.out, "Changed")) << run.out;
        EXPECT_TRUE(contains(run.err, "Unable to write to " + c.target)) << run.err;
        if (c.leavesNoFile) {
            EXPECT_FALSE(test::fileExists(c.target));
        }
        // Inserting from where nothing could be written is refused too.
        const test::CliRun insert = test::runCli({"skin-insert", path, c.target});
        EXPECT_NE(insert.exitCode, 0) << c.target;
        EXPECT_FALSE(contains(insert.out, "Changed: wrote")) << insert.out;
    }
    // One hash taken before and one after cover all the runs above: neither the failed exports nor
    // the refused insertions may alter the dump.
    EXPECT_EQ(test::fileHash(path), before);
    // The skip comes last, so everything above has already been checked; GoogleTest still reports
    // a failure from there as a failure.
    if (!full)
        GTEST_SKIP() << "the missing folder was tried; the full disk was not: " << full.why;
}

} // namespace
} // namespace x35
