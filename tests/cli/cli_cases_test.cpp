// The command line's answers as one table: each case runs one command on a fresh demo flash and its
// skins, and names its exit code, a fragment of stdout or stderr, and whether the dump stays as it was.
#include "tests/support/cli_run.h"
#include "tests/support/device_node.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

// A 24-bit BMP of 101 x 80 (the size of 1_wbmp): white, with `grey` pixels of mid grey and one black
// pixel at the start of the top row.
std::vector<uint8_t> greyBmp(int grey) {
    const int width = 101, height = 80, stride = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bmp(54 + static_cast<size_t>(stride) * height, 0xFF);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memset(bmp.data(), 0, 54);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    bmp[26] = 1;
    bmp[28] = 24;
    // Rows are stored bottom-up: the top row is the last one.
    uint8_t* top = bmp.data() + 54 + static_cast<size_t>(stride) * (height - 1);
    std::memset(top, 0, 3);
    for (int x = 1; x <= grey; ++x)
        std::memset(top + 3 * x, 0x80, 3);
    return bmp;
}

// The skin's text with one key of one section set to value.
std::string withKey(std::string text, const std::string& section, const std::string& key,
                    const std::string& value) {
    const size_t at = text.find(key + "=", text.find("[" + section + "]")) + key.size() + 1;
    return text.replace(at, text.find("\r\n", at) - at, value);
}

struct Fixture {
    TempDir dir;
    std::string flash = test::makeDemoFlash(dir);
    Fixture() {
        const std::string skin = dir.file("mine.skn");
        EXPECT_EQ(runCli({"skin-export", flash, skin}).exitCode, 0);
        const std::string text = test::readText(skin);
        test::writeText(dir.file("short.skn"), withKey(text, "1_wbmp", "DATA", "5A5A5A5A5A"));
        test::writeText(dir.file("wide.skn"), withKey(text, "2_wbmp", "WIDTH", "10"));
        test::writeText(dir.file("empty.skn"), withKey(text, "1_wbmp", "DATA", ""));
        // Sizes no picture has: 101 read as the format reads it (0x101), past the sign bit, no number.
        test::writeText(dir.file("hex101.skn"), withKey(text, "1_wbmp", "WIDTH", "101"));
        test::writeText(dir.file("huge.skn"), withKey(text, "1_wbmp", "WIDTH", "80000000"));
        test::writeText(dir.file("zz.skn"), withKey(text, "1_wbmp", "WIDTH", "ZZ"));
        // A skin cut short after section 232, as a transfer that stopped leaves it.
        test::writeText(dir.file("cut.skn"), text.substr(0, text.find("[233_wbmp]")));
        test::writeText(dir.file("changed.skn"),
                        withKey(text, "1_wbmp", "DATA", "FF" + std::string(2078, '0')));
        // Made on a Russian Windows system: "Привет" in Windows-1251.
        test::writeText(dir.file("cp1251.skn"),
                        withKey(text, "SIEMENS SKIN ID", "SKINNAME", "\xCF\xF0\xE8\xE2\xE5\xF2"));
        // A name that would clear the screen and a bell, as a skin passed around may carry them.
        test::writeText(dir.file("bell.skn"),
                        withKey(text, "SIEMENS SKIN ID", "SKINNAME", "ring\x07\x1B[2Jgone"));
        test::writeFile(dir.file("grey.bmp"), greyBmp(10));
        // Names ending in .png that lead to the skins a command reads.
        std::filesystem::create_symlink("mine.skn", dir.file("mine.png"));
        std::filesystem::create_symlink("changed.skn", dir.file("changed.png"));
    }
    // A folder for import --all as a user fills it: one name in upper case, one without its _wbmp.
    void makeBatchFolder() {
        std::filesystem::create_directory(dir.file("batch"));
        EXPECT_EQ(runCli({"export", flash, "13", dir.file("batch/13_wbmp.PNG"), "--format", "png"}).exitCode,
                  0);
        EXPECT_EQ(runCli({"export", flash, "15", dir.file("batch/15_wbmp.png")}).exitCode, 0);
        std::filesystem::copy_file(dir.file("batch/15_wbmp.png"), dir.file("batch/12.png"));
        // A leading zero, as a listing sorted by name has it; and notes beside the pictures.
        EXPECT_EQ(runCli({"export", flash, "18", dir.file("batch/018_wbmp.bmp")}).exitCode, 0);
        test::writeText(dir.file("batch/notes.txt"), "which pictures are mine");
    }
};

enum class Stream { Out, Err };

struct Case {
    const char* name;
    std::vector<std::string> args; // %F the demo flash, %D its folder, %N a null device of its own
    int exitCode;
    Stream stream;
    std::string fragment; // found in that stream ("" for none), with %N as in args
    bool dumpUnchanged = true;
    bool silent = false;           // nothing at all on either stream
    const char* creates = nullptr; // a file of the folder that must exist afterwards
    const char* leaves = nullptr;  // a file of the folder that must not exist afterwards
    const char* absent = nullptr;  // found in neither stream
};

// Puts the null device's path in place of each %N of text.
std::string withNode(std::string text, const std::string& node) {
    for (size_t at = text.find("%N"); at != std::string::npos; at = text.find("%N", at + node.size()))
        text.replace(at, 2, node);
    return text;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CliCases : public testing::TestWithParam<Case> {};

TEST_P(CliCases, AnswerAsPromised) {
    const Case& c = GetParam();
    Fixture f;
    test::DeviceNode null;
    if (std::find(c.args.begin(), c.args.end(), "%N") != c.args.end()) {
        null = test::makeDeviceNode(f.dir, test::Device::Null);
        if (!null)
            GTEST_SKIP() << null.why;
    }
    std::vector<std::string> args;
    for (std::string a : c.args) {
        if (a == "%F")
            a = f.flash;
        else if (a.rfind("%D/", 0) == 0)
            a = f.dir.file(a.substr(3));
        else if (a == "%N")
            a = null.path;
        args.push_back(a);
    }
    const std::string fragment = withNode(c.fragment, null.path);
    // Files only some cases use are made when a case names them.
    const auto given = [&](const char* name) {
        return std::find(args.begin(), args.end(), f.dir.file(name)) != args.end();
    };
    if (given("batch"))
        f.makeBatchFolder();
    if (given("eight.bmp")) { // the 8 x 8 picture 2, of another size than picture 1
        EXPECT_EQ(runCli({"export", f.flash, "2", f.dir.file("eight.bmp")}).exitCode, 0);
    }
    if (given("large.bin")) {
        // The demo dump grown past any phone's (sparse, so it costs no disk).
        std::filesystem::copy_file(f.flash, f.dir.file("large.bin"));
        std::filesystem::resize_file(f.dir.file("large.bin"), uint64_t{65} << 20);
    }
    if (given("my dump.bin")) {
        // A copy whose first picture byte changed behind the CRC's back: its stored pair is stale.
        std::vector<uint8_t> bytes = test::readFile(f.flash);
        bytes.at(0xA0000) ^= 0xFF;
        test::writeFile(f.dir.file("my dump.bin"), bytes);
    }
    // A copy of the dump with one change in its journal; "re" also has a journal set aside before.
    for (const char* name : {"journaled.bin", "rejournaled.bin"}) {
        if (given(name)) {
            std::filesystem::copy_file(f.flash, f.dir.file(name));
            EXPECT_EQ(runCli({"import", f.dir.file(name), "1", f.dir.file("grey.bmp")}).exitCode, 0);
        }
    }
    if (given("gone.bin")) // the journal of a dump deleted since
        test::writeText(f.dir.file("gone.bin.x35journal"), "older");
    if (given("rejournaled.bin"))
        test::writeText(f.dir.file("rejournaled.bin.x35journal.replaced"), "older");
    const uint64_t before = test::fileHash(f.flash);
    const test::CliRun run = runCli(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string& stream = c.stream == Stream::Out ? run.out : run.err;
    EXPECT_NE(stream.find(fragment), std::string::npos)
        << "stdout: " << run.out.substr(0, 600) << "\nstderr: " << run.err;
    EXPECT_EQ(test::fileHash(f.flash) == before, c.dumpUnchanged) << "the dump changed: not as the case says";
    if (c.silent) {
        EXPECT_EQ(run.out + run.err, "");
    }
    if (c.creates != nullptr) {
        EXPECT_TRUE(test::fileExists(f.dir.file(c.creates))) << c.creates;
    }
    if (c.absent != nullptr) {
        EXPECT_EQ((run.out + run.err).find(c.absent), std::string::npos) << run.out << run.err;
    }
    if (c.leaves != nullptr) {
        EXPECT_FALSE(test::fileExists(f.dir.file(c.leaves))) << c.leaves;
    }
}

const Case kCases[] = {
    // English, and every hexadecimal number with 0x.
    {"infoSaysHex", {"info", "%F"}, 0, Stream::Out, "Firmware version: 0x24\n"},
    {"infoSaysComputedAndStored", {"info", "%F"}, 0, Stream::Out, "CRC stored:       0x"},
    {"crcUsesTheSameWords", {"crc", "%F"}, 0, Stream::Out, "CRC computed: 0x"},
    {"listOffsetsCarry0x", {"list", "%F"}, 0, Stream::Out, " 0x000A0000 "},
    {"skinInfoSaysItsVersionIsHex", {"skin-info", "%D/mine.skn"}, 0, Stream::Out, "Soft version (hex): 24\n"},
    {"skinExportSaysHex", {"skin-export", "%F", "%D/out.skn"}, 0, Stream::Out, "soft version 0x24"},
    // Text from files reaches the terminal escaped: control bytes cannot steer it, a line stays one line.
    {"skinInfoEscapesControlBytes", {"skin-info", "%D/bell.skn"}, 0, Stream::Out, "ring\\x07\\x1B[2Jgone\n"},
    {"errorLineEscapesAFileName",
     {"import", "%F", "1", "%D/a\nb\x1B[2J.bmp"},
     3,
     Stream::Err,
     "a\\x0Ab\\x1B[2J.bmp"},
    // Picture outputs are .bmp or .png, unless --format says which.
    {"exportRefusesJpg",
     {"export", "%F", "1", "%D/a.jpg"},
     2,
     Stream::Err,
     "a.jpg: pictures are written as .bmp or .png; use --format to choose"},
    {"exportJpgWithFormat",
     {"export", "%F", "1", "%D/a.jpg", "--format", "png"},
     0,
     Stream::Out,
     "PNG)",
     true,
     false,
     "a.jpg"},
    {"exportToStdout", {"export", "%F", "1", "-", "--format", "png"}, 0, Stream::Out, "\x89PNG"},
    {"gallerySheetIsPng", {"gallery", "%F", "%D/sheet.bmp"}, 2, Stream::Err, "is written as PNG"},
    // Notices on stderr; -q silences them and the Changed: line, never an error.
    {"importNamesGreyPixels",
     {"import", "%F", "1", "%D/grey.bmp"},
     0,
     Stream::Err,
     "note: 10 pixels neither pure black nor pure white became white (only pure black stays black; "
     "--threshold N or --dither keeps darker shades)",
     false},
    {"importInvertedNamesGreyPixelsAsTheyLand",
     {"import", "%F", "1", "%D/grey.bmp", "--invert"},
     0,
     Stream::Err,
     "note: 10 pixels neither pure black nor pure white became black (white by the rule, then inverted) "
     "(only pure black becomes white; --threshold N or --dither keeps darker shades)",
     false},
    {"importQuiet", {"import", "%F", "1", "%D/grey.bmp", "-q"}, 0, Stream::Err, "", false, true},
    {"importWithThresholdCountsNoneTurnedWhite",
     {"import", "%F", "1", "%D/grey.bmp", "--threshold", "200"},
     0,
     Stream::Out,
     "Changed: 1 picture (1040 bytes) and the CRC; 1_wbmp at ",
     false},
    {"quietKeepsErrors", {"export", "%F", "1", "%D/a.jpg", "-q"}, 2, Stream::Err, "use --format to choose"},
    {"dryRunNamesShortData",
     {"skin-insert", "%F", "%D/short.skn", "--dry-run"},
     0,
     Stream::Err,
     "note: section 1_wbmp: DATA holds 5 of 1040 bytes; the rest of the picture stays as it was"},
    {"insertNamesShortData",
     {"skin-insert", "%F", "%D/short.skn"},
     0,
     Stream::Err,
     "section 1_wbmp: DATA holds 5 of 1040 bytes",
     false},
    {"dryRunNamesEmptyData",
     {"skin-insert", "%F", "%D/empty.skn", "--dry-run"},
     0,
     Stream::Err,
     "note: section 1_wbmp: DATA is empty; the picture's 1040 bytes stay as they were"},
    {"byNumberNamesEmptyData",
     {"skin-insert", "%F", "%D/empty.skn", "--dry-run", "--by-number"},
     0,
     Stream::Err,
     "note: section 1_wbmp: DATA is empty; the picture's 1040 bytes stay as they were"},
    {"dryRunNamesOtherSize",
     {"skin-insert", "%F", "%D/wide.skn", "--dry-run"},
     0,
     Stream::Err,
     "note: section 2_wbmp: WIDTH x HEIGHT is 16 x 8, the dump's picture 8 x 8"},
    {"dryRunQuiet", {"skin-insert", "%F", "%D/short.skn", "--dry-run", "-q"}, 0, Stream::Err, "", true},
    {"cleanSkinHasNoNotice", {"skin-insert", "%F", "%D/mine.skn", "--dry-run"}, 0, Stream::Err, ""},
    // WIDTH and HEIGHT are read by one rule in every command; one that no picture can have is said with
    // its file, section and key, and the command goes on.
    {"galleryTakesAWidthNoPictureHasAsUnknown",
     {"gallery", "%D/hex101.skn", "%D/sheet.png"},
     0,
     Stream::Err,
     "hex101.skn\", section 1_wbmp, key WIDTH: '101' is 0x101, larger than a picture's FF; the picture's "
     "size "
     "is unknown\n",
     true,
     false,
     "sheet.png"},
    {"diffTakesAWidthNoPictureHasAsUnknown",
     {"diff", "%F", "%D/hex101.skn"},
     1,
     Stream::Out,
     "1_wbmp    the size differs: 101 x 80 | unknown\n"},
    {"insertionByOffsetTakesAWidthNoPictureHas",
     {"skin-insert", "%F", "%D/hex101.skn", "--dry-run"},
     0,
     Stream::Err,
     "note: section 1_wbmp: WIDTH x HEIGHT is 257 x 80, the dump's picture 101 x 80"},
    {"aWidthPastTheSignBitIsTheNumberItIs",
     {"skin-insert", "%F", "%D/huge.skn", "--dry-run"},
     0,
     Stream::Err,
     "note: section 1_wbmp: WIDTH x HEIGHT is 2147483648 x 80, the dump's picture 101 x 80; its bytes are "
     "laid out for another size"},
    {"insertionByOffsetGoesOnPastAWidthThatDoesNotConvert",
     {"skin-insert", "%F", "%D/zz.skn"},
     0,
     Stream::Err,
     "zz.skn\", section 1_wbmp, key WIDTH: 'ZZ' is not a valid integer value; the insertion by OFFSET does "
     "not need it\n"},
    {"byNumberSkipsAWidthThatDoesNotConvert",
     {"skin-insert", "%F", "%D/zz.skn", "--dry-run", "--by-number"},
     0,
     Stream::Out,
     "Skipped 1_wbmp: skin \""},
    {"galleryTakesAWidthThatDoesNotConvertAsUnknown",
     {"gallery", "%D/zz.skn", "%D/sheet.png"},
     0,
     Stream::Err,
     "key WIDTH: 'ZZ' is not a valid integer value; the picture's size is unknown"},
    // A file of another kind where a dump belongs, or a dump where a skin belongs, is named as what it is.
    {"skinInsertWithItsArgumentsSwapped",
     {"skin-insert", "%D/mine.skn", "%F"},
     2,
     Stream::Err,
     "mine.skn is a skin; did you mean skin-insert FLASH SKIN?\n"},
    {"infoOfASkin",
     {"info", "%D/mine.skn"},
     2,
     Stream::Err,
     "mine.skn is a skin; did you mean skin-info SKIN?\n"},
    {"exportOfASkin",
     {"export", "%D/mine.skn", "1", "%D/one.bmp"},
     2,
     Stream::Err,
     "mine.skn is a skin; did you mean gallery SKIN OUT?\n"},
    {"skinInfoOfADump",
     {"skin-info", "%F"},
     2,
     Stream::Err,
     " looks like a full flash dump, not a skin; did you mean info FLASH?\n"},
    {"listOfAFileTooLargeForADumpShowsItThenSaysItIsNone",
     {"list", "%D/large.bin"},
     3,
     Stream::Err,
     "large.bin\" is no full flash dump of a C35i or S35: it has 68157440 bytes, more than the 64 MiB"},
    {"diffOfAFileTooLargeForADumpSaysItIsNone",
     {"diff", "%D/large.bin", "%F"},
     3,
     Stream::Err,
     "large.bin\" is no full flash dump of a C35i or S35: it has 68157440 bytes"},
    {"skinInfoSaysTheSectionsItLacks",
     {"skin-info", "%D/cut.skn"},
     0,
     Stream::Err,
     "x35skin-cli: note: a C3I skin has sections 1 to 513; this one lacks 233 to 513\n"},
    // Skin text is decoded; JSON is always UTF-8.
    {"skinInfoDecodesWindows1251",
     {"skin-info", "%D/cp1251.skn"},
     0,
     Stream::Out,
     "Skin name:          Привет\n"},
    {"skinInfoJsonDecodesWindows1251",
     {"skin-info", "%D/cp1251.skn", "--json"},
     0,
     Stream::Out,
     "{\"skin_name\":\"Привет\","},
    // Output to reuse: a header over the list's columns, hexadecimal beside the numbers of JSON, and hints
    // that name the dump as a shell takes it back.
    {"listHasAHeader",
     {"list", "%F"},
     0,
     Stream::Out,
     "Picture   Width Height Padded Offset     Bytes\n1_wbmp "},
    {"listJsonHasHexOffsets",
     {"list", "%F", "--json"},
     0,
     Stream::Out,
     "\"offset\":655360,\"offset_hex\":\"000A0000\","},
    {"infoJsonHasHexCrcs", {"info", "%F", "--json"}, 0, Stream::Out, "\"computed_hex\":[\""},
    {"crcHintNamesTheDumpQuoted",
     {"crc", "%D/my dump.bin"},
     1,
     Stream::Err,
     "the stored CRC is stale; x35skin-cli crc --fix '"},
    {"infoHintNamesTheDumpQuoted",
     {"info", "%D/my dump.bin"},
     0,
     Stream::Out,
     "(stale: run x35skin-cli crc --fix '"},
    {"infoJsonHasHexBesideTheNumber",
     {"info", "%F", "--json"},
     0,
     Stream::Out,
     "\"firmware_version\":36,\"firmware_version_hex\":\"24\""},
    // A look before it goes in.
    {"galleryOfASkin",
     {"gallery", "%D/mine.skn", "%D/sheet.png"},
     0,
     Stream::Out,
     "the skin was not changed",
     true,
     false,
     "sheet.png"},
    {"diffSheet",
     {"diff", "%F", "%D/changed.skn", "--sheet", "%D/changes.png"},
     1,
     Stream::Out,
     "wrote " /* the sheet, named in full */,
     true,
     false,
     "changes.png"},
    {"diffNothingDrawsNothing",
     {"diff", "%F", "%D/mine.skn", "--sheet", "%D/changes.png"},
     0,
     Stream::Out,
     "no sheet (no picture to draw)"},
    {"dryRunSheet",
     {"skin-insert", "%F", "%D/changed.skn", "--dry-run", "--sheet", "%D/changes.png"},
     0,
     Stream::Out,
     "\nSheet: wrote ",
     true,
     false,
     "changes.png"},
    {"sheetNeedsDryRun",
     {"skin-insert", "%F", "%D/changed.skn", "--sheet", "%D/changes.png"},
     2,
     Stream::Err,
     "--sheet goes with --dry-run"},
    {"galleryNeverDrawsOverItsSkin",
     {"gallery", "%D/mine.skn", "%D/mine.png"},
     2,
     Stream::Err,
     "mine.skn is the skin being drawn; choose another file"},
    {"dryRunSheetNeverDrawsOverItsSkin",
     {"skin-insert", "%F", "%D/changed.skn", "--dry-run", "--sheet", "%D/changed.png"},
     2,
     Stream::Err,
     "changed.skn is the skin being checked; choose another file"},
    // A device takes a sheet of one page, whatever its name; further pages would be new files beside it.
    {"galleryIntoADevice", {"gallery", "%F", "%N", "--scale", "1"}, 0, Stream::Out, "Changed: wrote %N ("},
    {"galleryOfPagesIntoADeviceIsRefused",
     {"gallery", "%F", "%N"},
     2,
     Stream::Err,
     "pages and %N holds one; give a file name"},
    // The demo's firmware version is one byte in hex: FF is the largest, 100 is one past it.
    {"demoTakesTheLargestVersionByte",
     {"demo", "%D/new.bin", "--firmware", "FF"},
     0,
     Stream::Out,
     "firmware version 0xFF, to ",
     true,
     false,
     "new.bin"},
    {"demoRefusesAVersionPastAByte",
     {"demo", "%D/new.bin", "--firmware", "100"},
     2,
     Stream::Err,
     "--firmware takes a byte in hex (00 to FF), not '100'",
     true,
     false,
     nullptr,
     "new.bin"},
    // Rules between arguments, said in the command line's words before anything is read.
    {"noJournalGoesWithFix",
     {"crc", "%F", "--no-journal"},
     2,
     Stream::Err,
     "x35skin-cli: --no-journal goes with --fix; crc alone writes nothing\n"},
    {"exportNeedsAPicture",
     {"export", "%F"},
     2,
     Stream::Err,
     "x35skin-cli: export needs FLASH PICTURE OUT, or FLASH --all DIR\n"},
    {"exportNeedsAnOut",
     {"export", "%F", "5"},
     2,
     Stream::Err,
     "x35skin-cli: export needs FLASH PICTURE OUT, or FLASH --all DIR\n"},
    {"exportAllReplacesPictureOut",
     {"export", "%F", "--all", "%D/pics", "5", "%D/five.bmp"},
     2,
     Stream::Err,
     "x35skin-cli: --all DIR replaces PICTURE OUT; give one or the other\n"},
    {"exportAllReplacesAPicture",
     {"export", "%F", "5", "--all", "%D/pics"},
     2,
     Stream::Err,
     "x35skin-cli: --all DIR replaces PICTURE OUT; give one or the other\n"},
    {"importNeedsAPicture",
     {"import", "%F"},
     2,
     Stream::Err,
     "x35skin-cli: import needs FLASH PICTURE IN, or FLASH --all DIR\n"},
    {"importAllReplacesPictureIn",
     {"import", "%F", "--all", "%D", "1", "%D/grey.bmp"},
     2,
     Stream::Err,
     "x35skin-cli: --all DIR replaces PICTURE IN; give one or the other\n"},
    {"thresholdExcludesDither",
     {"import", "%F", "1", "%D/grey.bmp", "--threshold", "3", "--dither"},
     2,
     Stream::Err,
     "x35skin-cli: --dither and --threshold do not go together; give one or the other\n"},
    {"demoVersionIsAByte",
     {"demo", "%D/x.bin", "--firmware", "100"},
     2,
     Stream::Err,
     "x35skin-cli: --firmware takes a byte in hex (00 to FF), not '100'\n"},
    {"demoVersionHasNoSign",
     {"demo", "%D/x.bin", "--firmware", "+1"},
     2,
     Stream::Err,
     "x35skin-cli: --firmware takes a byte in hex (00 to FF), not '+1'\n"},
    {"demoVersionMayCarry0x",
     {"demo", "%D/x.bin", "--firmware", "0x1f"},
     0,
     Stream::Out,
     "firmware version 0x1F, to ",
     true,
     false,
     "x.bin"},
    {"demoModelIsOneItKnows",
     {"demo", "%D/x.bin", "--model", "s45"},
     2,
     Stream::Err,
     "x35skin-cli: --model: 's45' is no model this tool knows; give c3i (also c35i, cm35) or s35\n"},
    {"demoModelInAnyCase",
     {"demo", "%D/x.bin", "--model", "Cm35"},
     0,
     Stream::Out,
     "Wrote a demo C3I flash",
     true,
     false,
     "x.bin"},
    // A folder's file names are matched as a single import matches them, and what is not taken is said.
    {"importAllTakesAnUpperCaseExtension",
     {"import", "%F", "--all", "%D/batch"},
     0,
     Stream::Out,
     "Changed: nothing; 3 picture files of "},
    {"importAllSaysWhatItIgnored",
     {"import", "%F", "--all", "%D/batch"},
     0,
     Stream::Err,
     "x35skin-cli: note: ignored 12.png: not named N_wbmp\n"},
    {"importAllSaysEveryFileItIgnored",
     {"import", "%F", "--all", "%D/batch"},
     0,
     Stream::Err,
     "x35skin-cli: note: ignored notes.txt: not a .bmp or .png file\n"},
    // A refusal gives both sizes and the ways out; notices only for what happened.
    {"importOfAnotherSizeSaysBothSizesAndTheWaysOut",
     {"import", "%F", "1", "%D/eight.bmp"},
     1,
     Stream::Err,
     "eight.bmp\" is 8 x 8 (padded 8 x 8), 1_wbmp is 101 x 80 (padded 104 x 80): Sorry! Size of Import Image "
     "Is "
     "not compatible with selected Internal Image (--fit scales it to fit; or: convert "},
    {"importOfAnotherSizeOffersAResize",
     {"import", "%F", "1", "%D/eight.bmp"},
     1,
     Stream::Err,
     "eight.bmp -resize 101x80! 1_wbmp.png)\n"},
    {"importFitScalesIntoThePicture",
     {"import", "%F", "1", "%D/eight.bmp", "--fit"},
     0,
     Stream::Out,
     "Changed: 1 picture (1040 bytes) and the CRC; 1_wbmp at 0xA0000 from ",
     false},
    {"fitGoesWithOnePicture",
     {"import", "%F", "--all", "%D", "--fit"},
     2,
     Stream::Err,
     "x35skin-cli: --fit goes with PICTURE IN; import --all takes pictures of their own size\n"},
    {"aRefusedImportSaysNothingOfGreyPixels",
     {"import", "%F", "2", "%D/grey.bmp"},
     1,
     Stream::Err,
     "Sorry!",
     true,
     false,
     nullptr,
     nullptr,
     "neither pure black nor pure white"},
    {"aMissingDumpIsNoSuchFile",
     {"info", "%D/none.bin"},
     3,
     Stream::Err,
     "none.bin\": there is no such file.\n"},
    {"aMissingSkinIsNoSuchFile",
     {"skin-info", "%D/none.skn"},
     3,
     Stream::Err,
     "none.skn\": there is no such file.\n"},
    {"aMissingPictureIsNoSuchFile",
     {"import", "%F", "1", "%D/none.bmp"},
     3,
     Stream::Err,
     "none.bmp\": there is no such file.\n"},
    {"aMissingOutputFolderIsSaidAsThat",
     {"export", "%F", "1", "%D/nodir/x.bmp"},
     3,
     Stream::Err,
     "nodir\" does not exist; --parents makes it\n"},
    {"aMistypedOptionGetsTheClosest",
     {"export", "%F", "1", "%D/a.bmp", "--fromat", "png"},
     2,
     Stream::Err,
     "x35skin-cli: unknown option '--fromat'; did you mean '--format'?\n"},
    // Help reads the same however the program was started, with examples to copy.
    {"usageShowsTheProgramsName",
     {"help", "list"},
     0,
     Stream::Out,
     "\nUsage: x35skin-cli list [OPTIONS] FLASH\n"},
    {"optionHelpShowsTheProgramsName", {"list", "--help"}, 0, Stream::Out, "\nUsage: x35skin-cli list "},
    // A demo over a dump sets its journal aside, under a name of its own, and says where.
    {"demoOverADumpSetsItsJournalAside",
     {"demo", "%D/journaled.bin", "--force"},
     0,
     Stream::Out,
     "journaled.bin; the old journal was set aside as \"",
     true,
     false,
     "journaled.bin.x35journal.replaced",
     "journaled.bin.x35journal"},
    {"demoSetsTheJournalAsideBesideAnEarlierOne",
     {"demo", "%D/rejournaled.bin", "--force"},
     0,
     Stream::Out,
     "rejournaled.bin.x35journal.replaced-2\".\n",
     true,
     false,
     "rejournaled.bin.x35journal.replaced-2",
     "rejournaled.bin.x35journal"},
    {"demoWhereADeletedDumpLeftItsJournal",
     {"demo", "%D/gone.bin"},
     0,
     Stream::Out,
     "gone.bin; the old journal was set aside as \"",
     true,
     false,
     "gone.bin.x35journal.replaced",
     "gone.bin.x35journal"},
    {"demoOverADumpWithoutAJournal",
     {"demo", "%F", "--force"},
     0,
     Stream::Out,
     "flash.bin.\n",
     true,
     false,
     nullptr,
     "flash.bin.x35journal.replaced",
     "journal"},
    // history show N of a number the journal lacks is a mistake of the command line, and help shows how.
    {"historyShowOfAChangeNotThere",
     {"history", "show", "%F", "1"},
     2,
     Stream::Err,
     "flash.bin; it holds none\n",
     true,
     false,
     nullptr,
     "flash.bin.x35journal"},
    {"helpOfHistoryShowsShow",
     {"help", "history"},
     0,
     Stream::Out,
     "\n  x35skin-cli history show demo.bin 3        change 3 in full: every range it wrote\n"},
    {"helpOfACommandHasExamples",
     {"help", "import"},
     0,
     Stream::Out,
     "\nExamples:\n  x35skin-cli import demo.bin 5 five.bmp "},
    {"dryRunSheetIsPng",
     {"skin-insert", "%F", "%D/changed.skn", "--dry-run", "--sheet", "%F"},
     2,
     Stream::Err,
     "is written as PNG"},
    // Numbers as people write them: decimal unless 0x, leading zeros decimal (octal would take each
    // of these), signs and values out of range refused naming the range.
    {"stepsAreNeverNegative", {"undo", "%F", "--steps", "-1"}, 2, Stream::Err,
     "x35skin-cli: --steps takes a number from 1 to 32, not '-1'\n"},
    {"stepsPastTheirRange", {"undo", "%F", "--steps", "4294967296"}, 2, Stream::Err,
     "x35skin-cli: --steps takes a number from 1 to 32, not '4294967296'\n"},
    {"stepsEmpty", {"undo", "%F", "--steps", ""}, 2, Stream::Err,
     "x35skin-cli: --steps takes a number from 1 to 32, not ''\n"},
    {"stepsHexWithoutDigits", {"undo", "%F", "--steps", "0x"}, 2, Stream::Err,
     "x35skin-cli: --steps takes a number from 1 to 32, not '0x'\n"},
    {"stepsInHex", {"undo", "%F", "--steps", "0x2"}, 1, Stream::Err, "it has no journal"},
    {"scaleWithALeadingZeroIsDecimal", {"gallery", "%F", "%D/g.png", "--scale", "010"}, 2, Stream::Err,
     "x35skin-cli: --scale takes a number from 1 to 8, not '010'\n"},
    {"thresholdWithLeadingZeroIsDecimal", {"import", "%F", "1", "%D/grey.bmp", "--threshold", "0300"}, 2,
     Stream::Err, "x35skin-cli: --threshold takes a number from 0 to 255, not '0300'\n"},
    {"layoutWithALeadingZero", {"demo", "%D/l.bin", "--layout", "09"}, 0, Stream::Out, ", layout 9, to "},
    // Picture names: 5, 05, 5_wbmp, 5_WBMP alike.
    {"pictureWithALeadingZero", {"export", "%F", "05", "%D/p.bmp"}, 0, Stream::Out, "(5_wbmp, "},
    {"pictureInCapitals", {"export", "%F", "5_WBMP", "%D/p.bmp"}, 0, Stream::Out, "(5_wbmp, "},
    {"pictureZeroIsNone", {"export", "%F", "0", "%D/p.bmp"}, 2, Stream::Err,
     "'0' names no picture of this flash: give a number from 1 to 513"},
    {"pictureNegativeIsNone", {"export", "%F", "-1", "%D/p.bmp"}, 2, Stream::Err,
     "'-1' names no picture of this flash"},
    // The argument layer in the tool's own words.
    {"noCommand", {}, 2, Stream::Err, "x35skin-cli: no command given; 'x35skin-cli help' lists the commands\n"},
    {"aMissingPositional", {"info"}, 2, Stream::Err,
     "x35skin-cli: info needs FLASH (see 'x35skin-cli info --help')\n"},
    {"anUnknownShortOption", {"info", "-n", "%F"}, 2, Stream::Err,
     "x35skin-cli: unknown option '-n' (see 'x35skin-cli info --help')\n"},
    {"anArgumentTooMany", {"info", "%F", "more"}, 2, Stream::Err,
     "x35skin-cli: one argument too many: 'more' (see 'x35skin-cli info --help')\n"},
    {"anOptionWithoutItsValue", {"demo", "%D/x.bin", "--firmware"}, 2, Stream::Err,
     "x35skin-cli: --firmware needs a value (see 'x35skin-cli demo --help')\n"},
    {"aFormatNotTaken", {"export", "%F", "1", "%D/a.bmp", "--format", "jpg"}, 2, Stream::Err,
     "x35skin-cli: --format takes bmp or png, not 'jpg'\n"},
    {"theOldFirmwareSpelling", {"demo", "%D/x.bin", "--version", "1A"}, 2, Stream::Err,
     "x35skin-cli: demo's firmware byte is given as --firmware HEX (--version shows the program's version)\n",
     true, false, nullptr, "x.bin"},
    {"versionOnACommand", {"info", "--version"}, 0, Stream::Out, "x35skin-cli 1.0\n"},

    // Outputs: a folder as OUT takes the picture under its own name; a missing folder is refused alike
    // by every command that writes a file, unless --parents makes it.
    {"exportIntoAFolder", {"export", "%F", "5", "%D/"}, 0, Stream::Out, "Changed: wrote ", true, false,
     "5_wbmp.bmp"},
    {"exportIntoAFolderAsPng", {"export", "%F", "5", "%D/.", "--format", "png"}, 0, Stream::Out,
     "_wbmp.png (5_wbmp, ", true, false, "5_wbmp.png"},
    {"exportIntoAMissingFolder", {"export", "%F", "5", "%D/no/x.bmp"}, 3, Stream::Err,
     "/no/x.bmp: the folder \"", true, false, nullptr, "no"},
    {"exportIntoAMissingFolderWithParents", {"export", "%F", "5", "%D/no/x.bmp", "--parents"}, 0,
     Stream::Out, "Changed: wrote ", true, false, "no/x.bmp"},
    {"exportAllIntoAMissingFolder", {"export", "%F", "--all", "%D/no/sub"}, 3, Stream::Err,
     "/no\" does not exist; --parents makes it\n", true, false, nullptr, "no"},
    {"exportAllIntoAMissingFolderWithParents", {"export", "%F", "--all", "%D/no/sub", "--parents"}, 0,
     Stream::Out, "Changed: wrote ", true, false, "no/sub/1_wbmp.bmp"},
    {"galleryIntoAMissingFolder", {"gallery", "%F", "%D/no/g.png"}, 3, Stream::Err,
     "/no\" does not exist; --parents makes it\n", true, false, nullptr, "no"},
    {"skinExportIntoAMissingFolder", {"skin-export", "%F", "%D/no/s.skn"}, 3, Stream::Err,
     "/no\" does not exist; --parents makes it\n", true, false, nullptr, "no"},
    {"demoIntoAMissingFolder", {"demo", "%D/no/d.bin"}, 3, Stream::Err,
     "/no\" does not exist; --parents makes it\n", true, false, nullptr, "no"},
    {"diffSheetIntoAMissingFolder", {"diff", "%F", "%F", "--sheet", "%D/no/s.png"}, 3, Stream::Err,
     "/no\" does not exist; --parents makes it\n", true, false, nullptr, "no"},
    {"importOfASkinPointsAtSkinInsert", {"import", "%F", "5", "%D/mine.skn"}, 2, Stream::Err,
     "mine.skn is a skin; did you mean skin-insert FLASH SKIN?\n"},

    // Sheets say which side is which, and count in the singular where it is one.
    {"diffSheetNamesTheSides", {"diff", "%F", "%D/my dump.bin", "--sheet", "%D/s.png"}, 1, Stream::Out,
     "/my dump.bin; A and B were not changed.\n"},
    {"aSheetOfOneColumnSaysColumn", {"gallery", "%F", "%D/g.png", "--columns", "1"}, 0, Stream::Out,
     " in 1 column, "},

};

INSTANTIATE_TEST_SUITE_P(Table, CliCases, testing::ValuesIn(kCases), test::caseName<Case>);

} // namespace
} // namespace x35
