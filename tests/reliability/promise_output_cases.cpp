// The promise towards everything else a command touches: an output that is the dump under any name is
// refused, an older output file is either replaced whole or left byte-identical, a device or a FIFO is
// written into and stays what it is, and an input that is cut short, too large or no regular file is
// refused before it is used.

#include "tests/reliability/promise_cases.h"
#include "tests/support/cli_run.h"
#include "tests/support/device_node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace x35::promise {

namespace {

// Only the part of the message after the file's name, so the same text can be looked for whether
// the dump is reached by its own path or through a link.
constexpr const char* kIsTheDump = "is the flash being worked on; choose another file";

// Looks at the direct entries of the folder, not into subfolders, and goes by the ending of the
// name. The folder has to exist, since the iterator throws otherwise.
void expectNoTemporaries(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// An uncompressed BMP of the given depth, written by hand so that it can be cut anywhere.
Bytes handBmp(int bits, int width, int height) {
    // Four bytes for each of the 2^bits colours: 8 bytes at 1 bit, 1024 at 8 bits. A 24-bit
    // picture holds its colours in the pixels and has no palette.
    const uint32_t palette = bits <= 8 ? 4u << bits : 0;
    // BMP rows are padded to a multiple of four bytes. A row 104 pixels wide takes (104 + 31) / 32
    // * 4 = 16 bytes at 1 bit, 104 bytes at 8 bits and 312 at 24 bits.
    const uint32_t rowBytes = (static_cast<uint32_t>(width * bits) + 31) / 32 * 4;
    const uint32_t pixelsAt = 14 + 40 + palette;
    // The buffer has its full size from the start, so a cut only means keeping fewer bytes. At 104
    // by 80 and 1 bit that is 62 + 16 * 80 = 1342 bytes.
    Bytes b(pixelsAt + rowBytes * static_cast<uint32_t>(height), 0);
    test::putBmpHeaders(b, pixelsAt, width, height, bits);
    // Colour 0 is black and the others are white. Three bytes of an entry are written; the fourth,
    // which the format reserves, stays zero.
    for (uint32_t i = 0; i < palette / 4; ++i)
        std::fill_n(&b[54 + 4 * i], 3, static_cast<uint8_t>(i == 0 ? 0 : 255));
    // Sets one byte in three, so the pixel data is not one long run of zeros.
    for (size_t i = pixelsAt; i < b.size(); i += 3)
        b[i] = 0xFF;
    return b;
}

// A FIFO of the test's own with a reader: it gets the skin's bytes and stays a FIFO, and the user is told
// it is no file unless the command was asked to be quiet.
Case skinExportIntoAFifo(const char* name, std::vector<std::string> flags) {
    const bool quiet = !flags.empty();
    return {name,
            [flags](Fixture& f) {
                const std::string fifo = f.dir.file("pipe.skn");
                EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                f.reader = std::make_shared<std::string>();
                f.readerThread =
                    std::make_shared<std::thread>([fifo, got = f.reader] { *got = test::readText(fifo); });
                std::vector<std::string> args{"skin-export"};
                args.insert(args.end(), flags.begin(), flags.end());
                args.insert(args.end(), {f.flash, fifo});
                return args;
            },
            true,
            "",
            [](const Fixture&) { return std::vector<Range>{}; },
            std::nullopt,
            [quiet](const Fixture& f, const test::CliRun& run) {
                f.readerThread->join();
                const FullFlash flash(f.flash);
                ExportSkin(flash, ReadPictureTable(flash), f.dir.file("file.skn"), {});
                EXPECT_EQ(*f.reader, test::readText(f.dir.file("file.skn")));
                struct stat st {};
                ASSERT_EQ(::stat(f.dir.file("pipe.skn").c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                const std::string told = "x35skin-cli: note: writing into \"" + f.dir.file("pipe.skn") +
                                         "\" (a FIFO), not a file: nothing is kept if the reader goes away\n";
                EXPECT_EQ(run.err.find(told) != std::string::npos, !quiet) << run.err;
                if (quiet) {
                    EXPECT_EQ(run.err, "");
                }
            },
            0};
}

// Builds the cases for BMP files that end early, with one whole file among them as a
// counter-check. The pictures are 104 by 80, a size picture 1 accepts, so a refusal cannot be put
// down to the size.
std::vector<Case> cutShortBmps() {
    std::vector<Case> cases;
    for (const int bits : {1, 8, 24}) {
        const Bytes whole = handBmp(bits, 104, 80);
        // Must agree with the layout in handBmp, as the cuts are counted from it: 62 bytes at 1
        // bit, 1078 at 8 bits, 54 at 24 bits.
        const size_t header = 54 + (bits <= 8 ? 4u << bits : 0);
        // Three cuts: no pixel byte at all, half of the pixel bytes, and a single byte missing.
        // For the 1-bit file of 1342 bytes they keep 62, 702 and 1341 bytes. The last one catches
        // a reader that accepts a nearly complete file.
        for (const size_t keep : {header, header + (whole.size() - header) / 2, whole.size() - 1}) {
            // The lambda captures the file and the length by value, because it runs after this
            // loop and its variables have gone. The length is part of the name, which tells the
            // cases of one depth apart.
            cases.push_back(
                {"importBmp" + std::to_string(bits) + "BitCutTo" + std::to_string(keep),
                 [whole, keep](Fixture& f) {
                     test::writeFile(f.dir.file("cut.bmp"), Bytes(whole.begin(), whole.begin() + keep));
                     return std::vector<std::string>{"import", f.flash, "1", f.dir.file("cut.bmp")};
                 },
                 false,
                 "cut short",
                 {},
                 std::nullopt,
                 {},
                 3});
        }
    }
    // An RLE stream with no image size in its header: only the stream tells where it should end.
    const Bytes rle = test::rleBmp(104, 80);
    // The first cut ends where the pixel data begins, the second keeps a third of the file, and
    // the last drops five bytes, more than the two of an RLE end-of-bitmap mark.
    for (const size_t keep : {test::kRleBmpPixelsAt, rle.size() / 3, rle.size() - 5}) {
        // The text expected here is longer than for the plain cuts, so the refusal has to come
        // from following the stream and not from a general length check.
        cases.push_back({"importRleBmpWithoutItsSizeCutTo" + std::to_string(keep),
                         [rle, keep](Fixture& f) {
                             test::writeFile(f.dir.file("cut.bmp"), Bytes(rle.begin(), rle.begin() + keep));
                             return std::vector<std::string>{"import", f.flash, "1", f.dir.file("cut.bmp")};
                         },
                         false,
                         "cut short: its RLE data ends",
                         {},
                         std::nullopt,
                         {},
                         3});
    }
    // A whole picture for number 1 comes with a cut one for number 5. The runner wants the dump
    // unchanged, so the good file must not be written before the bad one has been read.
    cases.push_back({"importAllWithAnRleBmpWithoutItsSizeCutShort",
                     [rle](Fixture& f) {
                         std::filesystem::create_directory(f.dir.file("pics"));
                         std::filesystem::rename(f.bmp("a.bmp", 104, 80), f.dir.file("pics/1_wbmp.bmp"));
                         test::writeFile(f.dir.file("pics/5_wbmp.bmp"),
                                         Bytes(rle.begin(), rle.begin() + static_cast<long>(rle.size() / 2)));
                         return std::vector<std::string>{"import", f.flash, "--all", f.dir.file("pics")};
                     },
                     false, "cut short: its RLE data ends"});
    // The counterpart of the cuts: the same file in full is accepted, so the missing image size is
    // not in itself a ground for refusal.
    cases.push_back({"importRleBmpWithoutItsSizeWhole",
                     [rle](Fixture& f) {
                         test::writeFile(f.dir.file("whole.bmp"), rle);
                         return std::vector<std::string>{"import", f.flash, "1", f.dir.file("whole.bmp")};
                     },
                     true, "",
                     [](const Fixture& f) {
                         // Picture 1 has index 0. The CRC pair is listed because writing the
                         // picture can move it; the runner lets it change here but does not insist
                         // on it.
                         return std::vector<Range>{f.picture(0), kCrcPair};
                     }});
    return cases;
}

// Makes one case for each entry of the folder at the time the table is built. Each has to be
// refused with the dump untouched; no exit code is fixed, so any from 1 to 3 will do.
std::vector<Case> bmpSuiteBadFiles() {
    std::vector<Case> cases;
    const std::filesystem::path bad = std::filesystem::path(X35_BMPSUITE_DIR) / "b";
    // Without the folder there are no cases from it and the rest of the table still runs. The
    // iterator below would throw.
    if (!std::filesystem::is_directory(bad))
        return cases;
    for (const auto& entry : std::filesystem::directory_iterator(bad)) {
        const std::string path = entry.path().string();
        // Directory entries come in no fixed order, so the case is named after its file and not by
        // a count.
        cases.push_back({"importBmpSuite_" + entry.path().stem().string(),
                         [path](Fixture& f) {
                             return std::vector<std::string>{"import", f.flash, "1", path};
                         },
                         false, ""});
    }
    return cases;
}

// A change of picture 1 in the dump's journal, and a copy of the journal to compare it with afterwards.
void journalOneChange(Fixture& f) {
    // The change is made by the command itself, so the journal is one that a real run leaves
    // behind.
    EXPECT_EQ(test::runCli({"import", f.flash, "1", f.stripedBmp("striped.bmp", f.entries.at(0))}).exitCode,
              0);
    // To be called once per fixture and after the import: copy_file throws if the journal is
    // missing or the copy is already there.
    std::filesystem::copy_file(f.flash + ".x35journal", f.dir.file("journal.was"));
}

// Compares the whole journal, so an added or a dropped record shows. The second check is for a
// journal moved to another name.
void journalKept(const Fixture& f, const test::CliRun&) {
    EXPECT_EQ(test::readFile(f.flash + ".x35journal"), test::readFile(f.dir.file("journal.was")));
    EXPECT_FALSE(test::fileExists(f.flash + ".x35journal.replaced"));
}

} // namespace

std::vector<Case> outputCases() {
    std::vector<Case> cases = {
        // The dump is never an output, under any name.
        {"exportOntoTheDump",
         [](Fixture& f) {
             return std::vector<std::string>{"export", f.flash, "5", f.flash};
         },
         false,
         kIsTheDump,
         {},
         std::nullopt,
         {},
         2},
        {"skinExportOntoTheDump",
         [](Fixture& f) {
             return std::vector<std::string>{"skin-export", f.flash, f.flash};
         },
         false,
         kIsTheDump,
         {},
         std::nullopt,
         {},
         2},
        {"skinExportThroughASymlink",
         [](Fixture& f) {
             std::filesystem::create_symlink(f.flash, f.dir.file("x.skn"));
             return std::vector<std::string>{"skin-export", f.flash, f.dir.file("x.skn")};
         },
         false,
         kIsTheDump,
         {},
         std::nullopt,
         {},
         2},
        {"skinExportThroughAHardLink",
         [](Fixture& f) {
             std::filesystem::create_hard_link(f.flash, f.dir.file("hard.skn"));
             return std::vector<std::string>{"skin-export", f.flash, f.dir.file("hard.skn")};
         },
         false,
         kIsTheDump,
         {},
         std::nullopt,
         {},
         2},
        // Nor is its journal, the way back from every change.
        {"exportOntoTheJournal",
         [](Fixture& f) {
             const test::CliRun change =
                 test::runCli({"import", f.flash, "1", f.stripedBmp("s.bmp", f.entries.at(0))});
             EXPECT_EQ(change.exitCode, 0) << change.err;
             return std::vector<std::string>{"export",   f.flash, "5", f.flash + ".x35journal",
                                             "--format", "bmp"};
         },
         false,
         "x35journal is the journal of the flash being worked on; choose another file",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             const test::CliRun history = test::runCli({"history", f.flash});
             EXPECT_EQ(history.exitCode, 0) << history.err;
             EXPECT_NE(history.out.find("import"), std::string::npos) << history.out;
         },
         2},
        {"diffSheetOntoTheJournalOfASide",
         [](Fixture& f) {
             const test::CliRun change =
                 test::runCli({"import", f.flash, "1", f.stripedBmp("s.bmp", f.entries.at(0))});
             EXPECT_EQ(change.exitCode, 0) << change.err;
             std::filesystem::create_symlink(f.flash + ".x35journal", f.dir.file("j.png"));
             const std::string other = test::makeDemoFlash(f.dir, "other.bin");
             return std::vector<std::string>{"diff", other, f.flash, "--sheet", f.dir.file("j.png")};
         },
         false,
         "x35journal is the journal of a flash compared here; choose another file",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_EQ(test::runCli({"history", f.flash}).exitCode, 0);
         },
         2},
        // No output replaces any journal, whatever dump it belongs to: by its name, or by its first bytes
        // under another name (one set aside, or copied away).
        {"exportOntoAnotherDumpsJournal",
         [](Fixture& f) {
             const std::string other = test::makeDemoFlash(f.dir, "c.bin");
             const test::CliRun change =
                 test::runCli({"import", other, "1", f.stripedBmp("s.bmp", f.entries.at(0))});
             EXPECT_EQ(change.exitCode, 0) << change.err;
             return std::vector<std::string>{"export", f.flash, "5", f.dir.file("c.bin.x35journal"), "--format",
                                             "bmp"};
         },
         false,
         "c.bin.x35journal is a journal of x35skin, the way back of a flash's changes; no output replaces a "
         "journal: choose another file",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             const test::CliRun history = test::runCli({"history", f.dir.file("c.bin")});
             EXPECT_EQ(history.exitCode, 0) << history.err;
             EXPECT_NE(history.out.find("import"), std::string::npos) << history.out;
         },
         2},
        {"exportOntoAJournalUnderAnotherName",
         [](Fixture& f) {
             const std::string other = test::makeDemoFlash(f.dir, "c.bin");
             const test::CliRun change =
                 test::runCli({"import", other, "1", f.stripedBmp("s.bmp", f.entries.at(0))});
             EXPECT_EQ(change.exitCode, 0) << change.err;
             std::filesystem::copy_file(other + ".x35journal", f.dir.file("kept.bmp"));
             return std::vector<std::string>{"export", f.flash, "5", f.dir.file("kept.bmp")};
         },
         false,
         "kept.bmp is a journal of x35skin, the way back of a flash's changes; no output replaces a journal: "
         "choose another file",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_EQ(test::readFile(f.dir.file("kept.bmp")), test::readFile(f.dir.file("c.bin.x35journal")));
         },
         2},
        // Every name is checked before the first file: the older files before it stay as they were.
        {"exportAllWithASymlinkToTheDumpInTheFolder",
         [](Fixture& f) {
             std::filesystem::create_directory(f.dir.file("pics"));
             test::writeText(f.dir.file("pics/1_wbmp.bmp"), "an older picture");
             std::filesystem::create_symlink(f.flash, f.dir.file("pics/5_wbmp.bmp"));
             return std::vector<std::string>{"export", f.flash, "--all", f.dir.file("pics")};
         },
         false,
         kIsTheDump,
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_EQ(test::readText(f.dir.file("pics/1_wbmp.bmp")), "an older picture");
             EXPECT_FALSE(test::fileExists(f.dir.file("pics/2_wbmp.bmp")));
         },
         2},
        // A sheet's later page whose name leads to a file the command reads: refused before the first
        // page, which stays as it was.
        {"galleryWithALaterPageThatIsTheDump",
         [](Fixture& f) {
             test::writeText(f.dir.file("g.png"), "an older sheet");
             std::filesystem::create_symlink(f.flash, f.dir.file("g-2.png"));
             return std::vector<std::string>{"gallery", f.flash, f.dir.file("g.png")};
         },
         false,
         kIsTheDump,
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_EQ(test::readText(f.dir.file("g.png")), "an older sheet");
         },
         2},
        {"diffSheetWithALaterPageThatIsTheDump",
         [](Fixture& f) {
             const std::string inverted = test::makeInvertedDemoFlash(f.dir, "inverted.bin");
             test::writeText(f.dir.file("d.png"), "an older sheet");
             std::filesystem::create_symlink(f.flash, f.dir.file("d-2.png"));
             return std::vector<std::string>{"diff", f.flash, inverted, "--sheet", f.dir.file("d.png")};
         },
         false,
         "is compared here; choose another file",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_EQ(test::readText(f.dir.file("d.png")), "an older sheet");
         },
         2},
        {"dryRunSheetWithLaterPagesThatAreTheDumpAndTheSkin",
         [](Fixture& f) {
             const std::string inverted = test::makeInvertedDemoFlash(f.dir, "inverted.bin");
             const FullFlash source(inverted, FlashAccess::ReadOnly);
             ExportSkin(source, ReadPictureTable(source), f.dir.file("inverted.skn"), {});
             std::filesystem::create_symlink(f.dir.file("inverted.skn"), f.dir.file("s-2.png"));
             std::filesystem::create_symlink(f.flash, f.dir.file("s-3.png"));
             return std::vector<std::string>{"skin-insert", f.flash,   f.dir.file("inverted.skn"),
                                             "--dry-run",   "--sheet", f.dir.file("s.png")};
         },
         false,
         "inverted.skn is the skin being checked; choose another file",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_FALSE(test::fileExists(f.dir.file("s.png")));
             EXPECT_EQ(test::readText(f.dir.file("inverted.skn")).substr(0, 1), "[");
         },
         2},
        {"galleryThroughASymlink",
         [](Fixture& f) {
             std::filesystem::create_symlink(f.flash, f.dir.file("g.png"));
             return std::vector<std::string>{"gallery", f.flash, f.dir.file("g.png")};
         },
         false,
         kIsTheDump,
         {},
         std::nullopt,
         {},
         2},
        // A full disk: the older file stays whole, and nothing empty is left behind.
        {"exportOnAFullDiskKeepsTheOlderFile",
         [](Fixture& f) {
             const std::string disk = f.smallDisk(1 << 20);
             if (!f.skipped.empty())
                 return std::vector<std::string>{};
             test::writeText(disk + "/keep.bmp", "a good older file");
             f.disk->fill();
             return std::vector<std::string>{"export", f.flash, "1", disk + "/keep.bmp"};
         },
         false,
         "no space left on the disk",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_EQ(test::readText(f.dir.file("disk/keep.bmp")), "a good older file");
             expectNoTemporaries(f.dir.file("disk"));
         },
         3},
        {"exportAllOnAFullDiskStopsAtTheFirstFile",
         [](Fixture& f) {
             const std::string disk = f.smallDisk(1 << 20);
             if (!f.skipped.empty())
                 return std::vector<std::string>{};
             f.disk->fill();
             return std::vector<std::string>{"export", f.flash, "--all", disk + "/pics"};
         },
         false,
         "no space left on the disk",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             for (const auto& e : std::filesystem::directory_iterator(f.dir.file("disk/pics")))
                 EXPECT_GT(std::filesystem::file_size(e.path()), 0u) << e.path();
         },
         3},
        // An output of several files is all or nothing: a disk that fills part-way leaves every older file
        // as it was and no new one beside them.
        {"exportAllPartWayOnAFullDiskLeavesEveryOlderFile",
         [](Fixture& f) {
             const std::string disk = f.smallDisk(512 << 10);
             if (!f.skipped.empty())
                 return std::vector<std::string>{};
             std::filesystem::create_directory(disk + "/pics");
             for (const char* name : {"1_wbmp.bmp", "300_wbmp.bmp", "500_wbmp.bmp"})
                 test::writeText(disk + "/pics/" + name, std::string("older ") + name);
             return std::vector<std::string>{"export", f.flash, "--all", disk + "/pics"};
         },
         false,
         "no space left on the disk",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             size_t files = 0;
             for (const auto& e : std::filesystem::directory_iterator(f.dir.file("disk/pics"))) {
                 ++files;
                 EXPECT_EQ(test::readText(e.path().string()), "older " + e.path().filename().string());
             }
             EXPECT_EQ(files, 3u) << "a new file was left beside the older ones";
         },
         3},
        {"galleryOfSeveralPagesPartWayOnAFullDiskLeavesEveryOlderPage",
         [](Fixture& f) {
             const std::string disk = f.smallDisk(320 << 10);
             if (!f.skipped.empty())
                 return std::vector<std::string>{};
             for (const char* name : {"g.png", "g-2.png", "g-3.png", "g-4.png"})
                 test::writeText(disk + "/" + name, std::string("older ") + name);
             return std::vector<std::string>{"gallery", f.flash, disk + "/g.png", "--scale", "8"};
         },
         false,
         "no space left on the disk",
         {},
         std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             size_t files = 0;
             for (const auto& e : std::filesystem::directory_iterator(f.dir.file("disk"))) {
                 ++files;
                 EXPECT_EQ(test::readText(e.path().string()), "older " + e.path().filename().string());
             }
             EXPECT_EQ(files, 4u) << "a new page was left beside the older ones";
         },
         3},
        // A file-size limit of the shell's kind: SIGXFSZ left at its default, which would kill.
        {"skinExportUnderFileSizeLimitKeepsTheOlderSkin",
         [](Fixture& f) {
             test::writeText(f.dir.file("old.skn"), "an older skin");
             return std::vector<std::string>{"skin-export", f.flash, f.dir.file("old.skn")};
         },
         false,
         "file too large for this process's file-size limit",
         {},
         200 * 1024,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_EQ(test::readText(f.dir.file("old.skn")), "an older skin");
             expectNoTemporaries(f.dir.path());
         },
         3},
        {"galleryUnderFileSizeLimit",
         [](Fixture& f) {
             return std::vector<std::string>{"gallery", f.flash, f.dir.file("g.png")};
         },
         false,
         "file too large for this process's file-size limit",
         {},
         4096,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_FALSE(test::fileExists(f.dir.file("g.png")));
             expectNoTemporaries(f.dir.path());
         },
         3},
        // Devices and FIFOs are written into and stay what they are.
        {"exportToACharacterDevice",
         [](Fixture& f) {
             const test::DeviceNode node = test::makeDeviceNode(f.dir, test::Device::Null, "mynull");
             f.skipped = node.why;
             return std::vector<std::string>{"export", f.flash, "5", node.path};
         },
         true, "", [](const Fixture&) { return std::vector<Range>{}; }, std::nullopt,
         [](const Fixture& f, const test::CliRun& run) {
             struct stat st {};
             const std::string device = f.dir.file("mynull");
             ASSERT_EQ(::stat(device.c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode)) << device << " was replaced";
             EXPECT_NE(run.err.find("note: writing into \"" + device + "\" (a character device), not a file"),
                       std::string::npos)
                 << run.err;
         }},
        // Said in one line before the first byte, which -q silences as it silences every notice.
        skinExportIntoAFifo("skinExportIntoAFifoWithAReader", {}),
        skinExportIntoAFifo("skinExportIntoAFifoQuietly", {"-q"}),
        // The demo flash: no fixed temporary name, no link followed, no file replaced without --force.
        {"demoLeavesPartFilesAndTheirLinksAlone",
         [](Fixture& f) {
             test::writeText(f.dir.file("other"), "other");
             std::filesystem::create_symlink(f.dir.file("other"), f.dir.file("new.bin.part"));
             test::writeText(f.dir.file("keep.bin.part"), "keep");
             return std::vector<std::string>{"demo", f.dir.file("new.bin")};
         },
         true, "", [](const Fixture&) { return std::vector<Range>{}; }, std::nullopt,
         [](const Fixture& f, const test::CliRun&) {
             EXPECT_EQ(test::readText(f.dir.file("other")), "other");
             EXPECT_EQ(test::readText(f.dir.file("keep.bin.part")), "keep");
             EXPECT_EQ(std::filesystem::file_size(f.dir.file("new.bin")), kDemoFlashSize);
         }},
        // A demo over a dump with a journal: refused without --force, failed on a full disk with it; either
        // way the dump and its journal are left as they were, and no journal is set aside.
        {"demoOverAJournaledDumpWithoutForce",
         [](Fixture& f) {
             journalOneChange(f);
             return std::vector<std::string>{"demo", f.flash};
         },
         false,
         "already exists; use --force",
         {},
         std::nullopt,
         journalKept,
         3},
        {"demoOverAJournaledDumpThatCannotBeWritten",
         [](Fixture& f) {
             journalOneChange(f);
             return std::vector<std::string>{"demo", f.flash, "--force"};
         },
         false,
         "Cannot write the demo flash",
         {},
         uint64_t{4096},
         journalKept,
         3},
        {"demoOverASymlinkToTheDumpWithoutForce",
         [](Fixture& f) {
             std::filesystem::create_symlink(f.flash, f.dir.file("link.bin"));
             return std::vector<std::string>{"demo", f.dir.file("link.bin")};
         },
         false,
         "already exists; use --force",
         {},
         std::nullopt,
         {},
         3},
        // Inputs: regular files only, and bounded.
        {"importFromAFifo",
         [](Fixture& f) {
             EXPECT_EQ(::mkfifo(f.dir.file("in.bmp").c_str(), 0600), 0);
             return std::vector<std::string>{"import", f.flash, "1", f.dir.file("in.bmp")};
         },
         false,
         "not a regular file",
         {},
         std::nullopt,
         {},
         3},
        {"importPngCutShort",
         [](Fixture& f) {
             SavePng(Picture::filled(104, 80, kBlack), f.dir.file("whole.png"));
             Bytes png = test::readFile(f.dir.file("whole.png"));
             png.resize(png.size() - 12); // without its last chunk
             test::writeFile(f.dir.file("cut.png"), png);
             return std::vector<std::string>{"import", f.flash, "1", f.dir.file("cut.png")};
         },
         false,
         "cut short",
         {},
         std::nullopt,
         {},
         3},
        {"skinInsertOfAFileTooLargeToBeASkin",
         [](Fixture& f) {
             const std::string big = f.dir.file("big.skn");
             test::writeText(big, "");
             std::filesystem::resize_file(big, (uint64_t{64} << 20) + 1); // sparse: costs no disk
             return std::vector<std::string>{"skin-insert", f.flash, big};
         },
         false,
         "too large to be a skin",
         {},
         std::nullopt,
         {},
         3},
    };
    for (std::vector<Case> more : {cutShortBmps(), bmpSuiteBadFiles()})
        for (Case& c : more)
            cases.push_back(std::move(c));
    return cases;
}

} // namespace x35::promise
