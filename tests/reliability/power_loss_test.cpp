// Power losses at every point of a command, with every tear of the writes not yet synced: the dump is as
// before the command or as after it once it is opened again, and an output is the old file or the new one.
// PowerLossSweep runs every sync point with one tear; PowerLossFullSweep (ctest label full_sweep) runs every
// sync and every change call with every tear.

#include "change/write_session.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "change/journal_write.h"
#include "flash/picture_table.h"
#include "pictures/picture_commands.h"
#include "pictures/picture_file.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/power_loss_sweep.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace x35 {
namespace {

using test::SweepCommand;
using test::SweepOptions;
using test::SweepResult;
using test::Tear;
using test::TempDir;

constexpr size_t kPicture = 4; // 5_wbmp, 104 x 80: 1040 bytes, three sectors to tear

Picture checkerboard(int width, int height) {
    Picture p = Picture::filled(width, height, kWhite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x / 4 + y / 4) % 2 == 0)
                p.setPixel(x, y, kBlack);
    return p;
}

// "import FLASH 5 PICTURE" as the command line runs it: opened for writing (which recovers), the picture
// loaded, and the journaled, proven commit with the CRC it needs.
void importPicture(const std::string& dump, const std::string& picture) {
    WriteSession session(dump);
    FullFlash& flash = session.flash();
    const PictureTable table = ReadPictureTable(flash);
    const PictureEntry& e = table.at(kPicture);
    const SourcePicture source = PadSourcePicture(LoadPictureFile(picture));
    const ImportOutcome r = ImportPicture(flash, &e, source.picture, static_cast<int>(e.PaddedWidth()),
                                          e.Height, true, session.commitSettings("import"), pictureName(kPicture));
    if (!r.wrote)
        throw std::runtime_error("the import wrote nothing");
}

// A demo dump and a picture of 5_wbmp's size to import; with an earlier change journaled, the record is
// appended to a journal that is there, instead of making the journal.
struct ImportFolder {
    TempDir dir;
    std::string dump = test::makeDemoFlash(dir);
    std::string picture = dir.file("5.bmp");

    explicit ImportFolder(bool earlierChange) {
        FullFlash flash(dump);
        const PictureEntry e = ReadPictureTable(flash).at(kPicture);
        SaveBmp(checkerboard(static_cast<int>(e.PaddedWidth()), e.Height), picture);
        if (earlierChange)
            journaledWrite(flash, "import", test::pictureRanges(flash, {0}, 0x33));
    }
    SweepCommand command() const {
        return {"import", [this] { importPicture(dump, picture); }, dump, {}};
    }
};

// A picture saved over an older one.
struct SaveFolder {
    TempDir dir;
    std::string output = dir.file("out.bmp");

    SaveFolder() { SaveBmp(Picture::filled(104, 80, kBlack), output); }
    SweepCommand command() const {
        return {"save", [this] { SaveBmp(checkerboard(104, 80), output); }, {}, {output}};
    }
};

void expectPromiseKept(const SweepResult& result, size_t fewestPoints) {
    EXPECT_GE(result.points, fewestPoints) << "the sweep found fewer points than the command has";
    std::string broken;
    for (size_t i = 0; i < result.broken.size() && i < 20; ++i)
        broken += result.broken[i] + "\n";
    EXPECT_TRUE(result.broken.empty()) << result.broken.size() << " broken of " << result.runs << " runs:\n"
                                       << broken;
}

const SweepOptions kEverySyncOneTear{false, {Tear::EveryOtherSector}};
const SweepOptions kEverything{};

// The syncs of an import: the journal's record (and, for a new journal, its temporary file and folder),
// the dump, the mark.
constexpr size_t kImportSyncs = 3;
// The temporary file and the folder.
constexpr size_t kSaveSyncs = 2;

TEST(PowerLossSweep, AnImportLeavesTheDumpBeforeOrAfter) {
    for (const bool earlierChange : {false, true}) {
        SCOPED_TRACE(earlierChange ? "appended to a journal" : "the journal made new");
        const ImportFolder folder(earlierChange);
        expectPromiseKept(test::sweepPowerLosses(folder.dir.path(), folder.command(), kEverySyncOneTear),
                          kImportSyncs);
    }
}

TEST(PowerLossSweep, ASavedFileIsTheOldOrTheNewOneWhole) {
    const SaveFolder folder;
    expectPromiseKept(test::sweepPowerLosses(folder.dir.path(), folder.command(), kEverySyncOneTear),
                      kSaveSyncs);
}

TEST(PowerLossFullSweep, AnImportLeavesTheDumpBeforeOrAfter) {
    for (const bool earlierChange : {false, true}) {
        SCOPED_TRACE(earlierChange ? "appended to a journal" : "the journal made new");
        const ImportFolder folder(earlierChange);
        expectPromiseKept(test::sweepPowerLosses(folder.dir.path(), folder.command(), kEverything),
                          kImportSyncs);
    }
}

TEST(PowerLossFullSweep, ASavedFileIsTheOldOrTheNewOneWhole) {
    const SaveFolder folder;
    expectPromiseKept(test::sweepPowerLosses(folder.dir.path(), folder.command(), kEverything), kSaveSyncs);
}

} // namespace
} // namespace x35
