// The promise every command keeps towards the dump, as one table: a command that refuses or fails leaves
// every byte of it as it was; a command that succeeds changes only the bytes it is meant to change (the
// picture's bytes, the skin's pictures, the four CRC bytes).

#include "tests/reliability/promise_cases.h"
#include "change/flash_pen.h"

#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "change/journal_place.h"
#include "pictures/picture_batch.h"
#include "tests/support/cli_run.h"
#include "tests/support/journal_ranges.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace x35::promise {
namespace {

std::vector<Case> cases() {
    const auto flash = [](Fixture& f) { return f.flash; };
    return {
        // Refusals and failures.
        {"importSizeMismatch",
         [=](Fixture& f) {
             return std::vector<std::string>{"import", flash(f), "1", f.bmp("small.bmp", 8, 8)};
         },
         false, "Size of Import Image Is not compatible"},
        {"importEntryPastTheEnd",
         [=](Fixture& f) {
             return std::vector<std::string>{"import", flash(f), "513", f.bmp("big.bmp", 256, 255)};
         },
         false, "do not lie inside"},
        {"importNoSuchPicture",
         [=](Fixture& f) {
             return std::vector<std::string>{"import", flash(f), "0", f.bmp("one.bmp", 104, 80)};
         },
         false, "names no picture"},
        {"importMissingPictureFile",
         [=](Fixture& f) {
             return std::vector<std::string>{"import", flash(f), "1", f.dir.file("none.bmp")};
         },
         false, "there is no such file"},
        {"importDamagedPictureFile",
         [=](Fixture& f) {
             test::writeText(f.dir.file("junk.bmp"), "BM not really");
             return std::vector<std::string>{"import", flash(f), "1", f.dir.file("junk.bmp")};
         },
         false, "damaged"},
        {"importAllWithOneBadFile",
         [=](Fixture& f) {
             std::filesystem::create_directory(f.dir.file("pics"));
             std::filesystem::rename(f.bmp("a.bmp", 104, 80), f.dir.file("pics/1_wbmp.bmp"));
             std::filesystem::rename(f.bmp("b.bmp", 8, 16), f.dir.file("pics/2_wbmp.bmp"));
             return std::vector<std::string>{"import", flash(f), "--all", f.dir.file("pics")};
         },
         false, "nothing was written"},
        {"importUnderFileSizeLimit",
         [=](Fixture& f) {
             return std::vector<std::string>{"import", flash(f), "1", f.bmp("one.bmp", 104, 80)};
         },
         false,
         "file size limit",
         {},
         0x200000},
        {"skinOfTheOtherModel",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", flash(f), f.s35Skin()};
         },
         false, "Sorry! Skin Not For This FullFlash!"},
        {"skinWithABadDataPair",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", flash(f),
                                             f.editedSkin("bad.skn", [](std::string& t) {
                                                 replaceAfter(t, "[300_wbmp]", "DATA=", "DATA=G");
                                             })};
         },
         false, "section 300_wbmp, key DATA"},
        {"skinWithAMissingSection",
         [=](Fixture& f) {
             return std::vector<std::string>{
                 "skin-insert", flash(f), f.editedSkin("gap.skn", [](std::string& t) {
                     replaceAfter(t, "[400_wbmp]", "[400_wbmp]", "[400_wbmp_gone]");
                 })};
         },
         false, "section 400_wbmp"},
        {"skinOffsetOffEveryPicture",
         [=](Fixture& f) {
             // Two bytes into picture 2: inside the dump, but where no picture starts.
             const PictureEntry& e = f.entries.at(1);
             return std::vector<std::string>{"skin-insert", flash(f),
                                             f.editedSkin("off.skn", [&](std::string& t) {
                                                 replaceAfter(t, "[2_wbmp]", "OFFSET=" + e.offsetText(),
                                                              "OFFSET=" + hexText(e.FileOffset() + 2, 8));
                                             })};
         },
         false, "no picture of the table starts there"},
        {"skinOfAnotherLayoutHintsAtByNumber",
         [=](Fixture& f) {
             const std::string skin = f.changedSkin();
             f.moveToLayoutOne();
             return std::vector<std::string>{"skin-insert", flash(f), skin};
         },
         false, "(a skin from another firmware version? try --by-number with --dry-run)"},
        {"skinInsertWithItsArgumentsSwapped",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", f.changedSkin(), flash(f)};
         },
         false, "is a skin; did you mean skin-insert FLASH SKIN?"},
        {"skinFileMissing",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", flash(f), f.dir.file("none.skn")};
         },
         false, "none.skn\": there is no such file."},
        {"skinUnderFileSizeLimit",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", flash(f), f.changedSkin()};
         },
         false,
         "file size limit",
         {},
         0xC0000},
        {"crcFixOnADamagedTable",
         [=](Fixture& f) {
             test::patchFile(f.flash, kStoredCrcOffset, {1, 2, 3, 4});
             test::patchFile(f.flash, kCrcTableOffset, {0x01, 0, 0, 0, 0x10, 0, 0, 0});
             return std::vector<std::string>{"crc", "--fix", flash(f)};
         },
         false, "CRC block table is damaged"},
        {"importOnADamagedCrcTable",
         [=](Fixture& f) {
             test::patchFile(f.flash, kCrcTableOffset, {0x01, 0, 0, 0, 0x10, 0, 0, 0});
             return std::vector<std::string>{"import", flash(f), "1", f.bmp("one.bmp", 104, 80)};
         },
         false, "CRC block table is damaged"},
        {"skinOnADamagedCrcTable",
         [=](Fixture& f) {
             const std::string skin = f.changedSkin();
             test::patchFile(f.flash, kCrcTableOffset, {0x01, 0, 0, 0, 0x10, 0, 0, 0});
             return std::vector<std::string>{"skin-insert", flash(f), skin};
         },
         false, "CRC block table is damaged"},
        {"crcFixUnderFileSizeLimit",
         [=](Fixture& f) {
             test::patchFile(f.flash, kStoredCrcOffset, {1, 2, 3, 4});
             return std::vector<std::string>{"crc", "--fix", flash(f)};
         },
         false,
         "file size limit",
         {},
         0x36FFFE},
        {"skinExportToAMissingFolder",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-export", flash(f), f.dir.file("none/x.skn")};
         },
         false, "Unable to write to"},
        // A refusal writes nothing, not even a stale CRC pair, and says that the pair is stale.
        {"importSizeMismatchLeavesAStaleCrc",
         [=](Fixture& f) {
             test::patchFile(f.flash, kStoredCrcOffset, {1, 2, 3, 4});
             return std::vector<std::string>{"import", flash(f), "1", f.bmp("small.bmp", 8, 8)};
         },
         false,
         "the stored CRC is stale; x35skin-cli crc --fix ",
         {},
         std::nullopt,
         {},
         1},
        {"skinOfTheOtherModelLeavesAStaleCrc",
         [=](Fixture& f) {
             test::patchFile(f.flash, kStoredCrcOffset, {1, 2, 3, 4});
             return std::vector<std::string>{"skin-insert", flash(f), f.s35Skin()};
         },
         false,
         "the stored CRC is stale",
         {},
         std::nullopt,
         {},
         1},
        // The refusal is what is reported, not the damage found by a CRC pass that does not run.
        {"importSizeMismatchOnADamagedCrcTable",
         [=](Fixture& f) {
             test::patchFile(f.flash, kCrcTableOffset, {0x01, 0, 0, 0, 0x10, 0, 0, 0});
             return std::vector<std::string>{"import", flash(f), "1", f.bmp("small.bmp", 8, 8)};
         },
         false,
         "Sorry! Size of Import Image Is not compatible",
         {},
         std::nullopt,
         {},
         1},
        {"skinOfTheOtherModelOnADamagedCrcTable",
         [=](Fixture& f) {
             const std::string skin = f.s35Skin();
             test::patchFile(f.flash, kCrcTableOffset, {0x01, 0, 0, 0, 0x10, 0, 0, 0});
             return std::vector<std::string>{"skin-insert", flash(f), skin};
         },
         false,
         "Sorry! Skin Not For This FullFlash!",
         {},
         std::nullopt,
         {},
         1},
        // A picture whose entry lies on the CRC block table: its skin bytes would damage the table, so
        // the CRC the dump would need cannot be computed, and the dry run says so as the real run does.
        {"skinPictureOverTheCrcTable",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", flash(f), f.skinOverTheCrcTable()};
         },
         false,
         "CRC block table is damaged",
         {},
         std::nullopt,
         {},
         3},
        {"skinPictureOverTheCrcTableDryRun",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", "--dry-run", flash(f), f.skinOverTheCrcTable()};
         },
         false,
         "CRC block table is damaged",
         {},
         std::nullopt,
         {},
         3},
        {"skinInsertDryRunOnADamagedCrcTable",
         [=](Fixture& f) {
             const std::string skin = f.changedSkin();
             test::patchFile(f.flash, kCrcTableOffset, {0x01, 0, 0, 0, 0x10, 0, 0, 0});
             return std::vector<std::string>{"skin-insert", "--dry-run", flash(f), skin};
         },
         false, "CRC block table is damaged"},
        // A sparse dump on a full disk: the holes need blocks the disk does not have, and the reservation
        // finds that out before the first picture.
        {"importAllIntoASparseDumpOnAFullDisk",
         [=](Fixture& f) {
             const std::string disk = f.smallDisk(6 << 20);
             if (!f.skipped.empty())
                 return std::vector<std::string>{};
             std::filesystem::create_directory(f.dir.file("pics"));
             for (const size_t k : {size_t{0}, size_t{4}, size_t{9}, size_t{10}})
                 f.stripedBmp("pics/" + pictureFileName(k, PictureFormat::Bmp), f.entries.at(k));
             std::filesystem::copy_file(f.flash, disk + "/sparse.bin");
             f.flash = disk + "/sparse.bin";
             const int fd = ::open(f.flash.c_str(), O_RDWR);
             EXPECT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0x0A0000, 0x10000), 0);
             ::close(fd);
             f.disk->fill();
             return std::vector<std::string>{"import", flash(f), "--all", f.dir.file("pics")};
         },
         false, "no space left on the disk"},
        // Dry runs refuse as their real runs do, and write nothing.
        {"importDryRunOfAnotherSize",
         [=](Fixture& f) {
             return std::vector<std::string>{"import", "--dry-run", flash(f), "1", f.bmp("small.bmp", 8, 8)};
         },
         false,
         "Size of Import Image Is not compatible",
         {},
         std::nullopt,
         {},
         1},
        {"importAllDryRunWithOneBadFile",
         [=](Fixture& f) {
             std::filesystem::create_directory(f.dir.file("pics"));
             std::filesystem::rename(f.bmp("a.bmp", 104, 80), f.dir.file("pics/1_wbmp.bmp"));
             std::filesystem::rename(f.bmp("b.bmp", 8, 16), f.dir.file("pics/2_wbmp.bmp"));
             return std::vector<std::string>{"import", "--dry-run", flash(f), "--all", f.dir.file("pics")};
         },
         false,
         "nothing was written",
         {},
         std::nullopt,
         {},
         1},
        // Commands that succeed without changing the dump.
        {"importDryRun",
         [=](Fixture& f) {
             return std::vector<std::string>{"import", "--dry-run", flash(f), "5",
                                             f.stripedBmp("five.bmp", f.entries.at(4))};
         },
         true},
        {"importAllDryRun",
         [=](Fixture& f) {
             std::filesystem::create_directory(f.dir.file("pics"));
             for (const size_t k : {size_t{0}, size_t{4}, size_t{9}})
                 f.stripedBmp("pics/" + pictureFileName(k, PictureFormat::Bmp), f.entries.at(k));
             return std::vector<std::string>{"import", "--dry-run", flash(f), "--all", f.dir.file("pics")};
         },
         true},
        // Before an interrupted change the dry run counts as recovery will leave the dump, writing neither
        // the dump nor its journal.
        {"importDryRunBeforeAPutBack",
         [=](Fixture& f) {
             {
                 FullFlash dump(f.flash);
                 const std::vector<JournalRange> ranges = test::pictureRanges(dump, {4}, 0x66);
                 JournalPeer::begin(dump, "import", ranges);
                 FlashPen::write(dump, ranges[0].offset, ranges[0].bytes);
             }
             return std::vector<std::string>{"import", "--dry-run", flash(f), "5",
                                             f.stripedBmp("five.bmp", f.entries.at(4))};
         },
         true},
        {"skinInsertDryRunBeforeAPutBack",
         [=](Fixture& f) {
             const std::string skin = f.changedSkin();
             {
                 FullFlash dump(f.flash);
                 const std::vector<JournalRange> ranges = test::pictureRanges(dump, {4, 9}, 0x66);
                 JournalPeer::begin(dump, "skin-insert", ranges);
                 FlashPen::write(dump, ranges[0].offset, ranges[0].bytes);
             }
             return std::vector<std::string>{"skin-insert", "--dry-run", flash(f), skin};
         },
         true},
        {"skinInsertDryRun",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", "--dry-run", flash(f), f.changedSkin()};
         },
         true},
        {"crcCheck",
         [=](Fixture& f) {
             return std::vector<std::string>{"crc", flash(f)};
         },
         true},
        {"exportPicture",
         [=](Fixture& f) {
             return std::vector<std::string>{"export", flash(f), "1", f.dir.file("out.bmp")};
         },
         true},
        {"skinExport",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-export", flash(f), f.dir.file("out.skn")};
         },
         true},
        // Commands that change what they are meant to, and nothing else.
        {"import",
         [=](Fixture& f) {
             return std::vector<std::string>{"import", flash(f), "1", f.bmp("one.bmp", 104, 80)};
         },
         true, "",
         [](const Fixture& f) {
             return std::vector<Range>{f.picture(0), kCrcPair};
         }},
        {"importWithoutCrc",
         [=](Fixture& f) {
             return std::vector<std::string>{"import", "--no-crc", flash(f), "1", f.bmp("one.bmp", 104, 80)};
         },
         true, "", [](const Fixture& f) { return std::vector<Range>{f.picture(0)}; }},
        {"importAll",
         [=](Fixture& f) {
             std::filesystem::create_directory(f.dir.file("pics"));
             std::filesystem::rename(f.bmp("a.bmp", 104, 80), f.dir.file("pics/1_wbmp.bmp"));
             std::filesystem::rename(f.bmp("b.bmp", 8, 8), f.dir.file("pics/2_wbmp.bmp"));
             return std::vector<std::string>{"import", flash(f), "--all", f.dir.file("pics")};
         },
         true, "",
         [](const Fixture& f) {
             return std::vector<Range>{f.picture(0), f.picture(1), kCrcPair};
         }},
        {"crcFix",
         [=](Fixture& f) {
             test::patchFile(f.flash, kStoredCrcOffset, {1, 2, 3, 4});
             return std::vector<std::string>{"crc", "--fix", flash(f)};
         },
         true, "", [](const Fixture&) { return std::vector<Range>{kCrcPair}; }},
        {"skinInsert",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", flash(f), f.changedSkin()};
         },
         true, "",
         [](const Fixture& f) {
             return std::vector<Range>{f.picture(0), f.picture(499), kCrcPair};
         }},
        // By number, a skin reaches the pictures of another layout; a section of another size is skipped.
        {"skinInsertByNumber",
         [=](Fixture& f) {
             const std::string skin = f.changedSkin();
             f.moveToLayoutOne();
             return std::vector<std::string>{"skin-insert", "--by-number", flash(f), skin};
         },
         true, "",
         [](const Fixture& f) {
             return std::vector<Range>{f.picture(0), f.picture(499), kCrcPair};
         }},
        {"skinInsertByNumberSkipsAPictureOfAnotherSize",
         [=](Fixture& f) {
             const std::string skin = f.editedSkin(
                 "wide.skn", [](std::string& t) { replaceAfter(t, "[500_wbmp]", "WIDTH=", "WIDTH=F"); });
             f.moveToLayoutOne();
             return std::vector<std::string>{"skin-insert", "--by-number", flash(f), skin};
         },
         true, "",
         [](const Fixture& f) {
             return std::vector<Range>{f.picture(0), kCrcPair};
         }},
        {"skinInsertOfTheDumpsOwnSkinChangesNothing",
         [=](Fixture& f) {
             const FullFlash own(f.flash);
             ExportSkin(own, ReadPictureTable(own), f.dir.file("own.skn"), {});
             return std::vector<std::string>{"skin-insert", flash(f), f.dir.file("own.skn")};
         },
         true},
    };
}

// The range is half open: one that starts at 10 with size 4 holds 10 to 13 and not 14. A range of
// size 0 holds nothing.
bool inside(uint64_t at, const Range& r) {
    return at >= r.first && at < r.first + r.size;
}

// Runs both tables through one sequence: set up, read the dump, run the command, read it again,
// then judge the difference. A refusal must leave no difference. A success is judged both ways: no
// changed byte outside the ranges, and a changed byte in each range, save for the CRC pair.
TEST(ThePromise, ARefusedCommandLeavesTheDumpAndASuccessfulOneChangesOnlyItsBytes) {
    std::vector<Case> all = cases();
    for (Case& c : outputCases())
        all.push_back(std::move(c));
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that no case sees the dump, the journal or the files of
        // the one before.
        Fixture f;
        // The setup runs before the dump is read and before its journal's path is worked out,
        // because it may patch the dump or move it to another disk.
        const std::vector<std::string> args = c.setUp(f);
        if (!f.skipped.empty()) {
            // Prints the reason and goes on. The test framework's own skip would end the whole
            // test, and with it the cases still to come.
            std::printf("[  SKIPPED ] %s: %s\n", c.name.c_str(), f.skipped.c_str());
            continue;
        }
        const Bytes before = test::readFile(f.flash);
        // A dry run keeps the journal as it is, or keeps it from being made.
        const bool dryRun = std::find(args.begin(), args.end(), "--dry-run") != args.end();
        const std::string journal = journalPathOf(f.flash);
        // An optional keeps a journal that is not there apart from one that is empty. Comparing
        // the two optionals later catches a journal made, removed or altered.
        const std::optional<Bytes> journalBefore =
            test::fileExists(journal) ? std::optional<Bytes>(test::readFile(journal)) : std::nullopt;
        const test::CliRun run = test::runCli(args, c.fileSizeLimit);
        if (dryRun) {
            EXPECT_EQ(test::fileExists(journal) ? std::optional<Bytes>(test::readFile(journal))
                                                : std::nullopt,
                      journalBefore)
                << "the dry run changed the journal";
        }
        const int exitCode = run.exitCode;
        const std::string& out = run.out;
        const std::string& err = run.err;
        const Bytes after = test::readFile(f.flash);
        // The offsets are compared one against one, which needs equal lengths. A dump that grew or
        // shrank ends the test here, later cases included.
        ASSERT_EQ(after.size(), before.size());
        const std::vector<uint64_t> changed = test::differingOffsets(before, after);
        // Cases that name no exit code are held only to 0 for a success and to the range of 1 to 3
        // for a failure.
        if (c.exitCode) {
            EXPECT_EQ(exitCode, *c.exitCode) << err;
        }
        // Called for successes and failures alike, and after the dump has been read again, so
        // commands that the check itself runs cannot blur the comparison.
        if (c.verify)
            c.verify(f, run);

        if (!c.succeeds) {
            // A failure says so in one line: a message, an exit code that is neither success nor a crash.
            EXPECT_GE(exitCode, 1) << out;
            EXPECT_LE(exitCode, 3) << err;
            EXPECT_FALSE(err.empty());
            EXPECT_EQ(out.find("Changed: wrote"), std::string::npos) << out;
            // Nor does a line that counts the change say anything but nothing.
            for (const char* lead : {"\nChanged: ", "\nWould change: "}) {
                // The added line break lets the search find a first line as well. For the output
                // "Changed: nothing" the match is at 0, the lead is 10 characters long, and the 7
                // characters from there on are compared.
                const size_t at = ("\n" + out).find(lead);
                if (at != std::string::npos) {
                    EXPECT_EQ(("\n" + out).compare(at + std::strlen(lead), 7, "nothing"), 0) << out;
                }
            }
            // The message is put together only when the check fails, so front() is not called on
            // an empty list.
            EXPECT_TRUE(changed.empty())
                << changed.size() << " bytes changed, the first at " << changed.front();
            // Looks in the error output, not in the ordinary one, and for a part of the text, so
            // that paths around it do not matter.
            EXPECT_NE(err.find(c.because), std::string::npos) << err;
            // Refusals end here, before the ranges are asked for, which is why their entries can
            // leave that field empty.
            continue;
        }
        EXPECT_EQ(exitCode, 0) << err;
        // Worked out after the command has run, from the fixture as the setup left it, so a dump
        // moved to another layout is judged by that fixture.
        const std::vector<Range> intended = c.intended(f);
        for (const uint64_t at : changed) {
            // With no ranges this is false for any offset, so a single changed byte fails a case
            // that should change nothing.
            const bool allowed =
                std::any_of(intended.begin(), intended.end(), [&](const Range& r) { return inside(at, r); });
            // Stops at the first stray byte; going on could print a message for thousands of them.
            ASSERT_TRUE(allowed) << "the byte at " << at << " changed";
        }
        // The other direction: without it, a command that reported success and wrote nothing would
        // pass.
        for (const Range& r : intended) {
            // The pair is known by where it starts. In crcFix it was made wrong beforehand, so
            // there it has to change.
            if (r.first == kCrcPair.first && c.name != std::string("crcFix"))
                continue; // the pair changes only when the pictures' change moves it
            EXPECT_TRUE(
                std::any_of(changed.begin(), changed.end(), [&](uint64_t at) { return inside(at, r); }))
                << "nothing changed at " << r.first;
        }
    }
}

} // namespace
} // namespace x35::promise
