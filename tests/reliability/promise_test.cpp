// The promise every command keeps towards the dump, as one table: a command that refuses or fails leaves
// every byte of it as it was; a command that succeeds changes only the bytes it is meant to change (the
// picture's bytes, the skin's pictures, the four CRC bytes).

#include "base/hex_text.h"
#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/picture.h"
#include "pictures/picture_file.h"
#include "skins/skin_commands.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

struct Range {
    uint64_t first;
    uint64_t size;
};

// Everything a case needs: a C3I demo dump, the other model's, and a few pictures and skins.
struct Fixture {
    TempDir dir;
    std::string flash = test::makeDemoFlash(dir);
    std::vector<PictureEntry> entries;

    Fixture() {
        const FullFlash f(flash);
        entries = ReadPictureTable(f).entries();
    }
    Range picture(size_t k) const { return {entries.at(k).FileOffset(), entries.at(k).PackedSize()}; }
    std::string bmp(const std::string& name, int width, int height) const {
        Picture p = Picture::filled(width, height, kWhite);
        for (int y = 0; y < height; y += 2)
            for (int x = 0; x < width; ++x)
                p.setPixel(x, y, kBlack);
        SaveBmp(p, dir.file(name));
        return dir.file(name);
    }
    // A skin of this dump's model whose pictures 1 and 500 differ from the dump's.
    std::string changedSkin() const {
        const std::string other = test::makeDemoFlash(dir, "other.bin");
        FullFlash f(other);
        const PictureTable table = ReadPictureTable(f);
        for (const size_t k : {size_t{0}, size_t{499}})
            f.write(table.at(k).FileOffset(), Bytes(table.at(k).PackedSize(), 0x5A));
        ExportSkin(f, table, dir.file("changed.skn"), {});
        return dir.file("changed.skn");
    }
    std::string editedSkin(const std::string& name, const std::function<void(std::string&)>& edit) const {
        std::string text = test::readText(changedSkin());
        edit(text);
        test::writeText(dir.file(name), text);
        return dir.file(name);
    }
    std::string s35Skin() const {
        const std::string s35 = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
        const FullFlash f(s35);
        ExportSkin(f, ReadPictureTable(f), dir.file("s35.skn"), {});
        return dir.file("s35.skn");
    }
};

void replaceAfter(std::string& text, const std::string& anchor, const std::string& from,
                  const std::string& to) {
    const size_t at = text.find(from, text.find(anchor));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
}

const Range kCrcPair{kStoredCrcOffset, 4};

struct Case {
    const char* name;
    // Prepares the dump and the files, and gives the command's arguments (after the dump is named).
    std::function<std::vector<std::string>(Fixture&)> setUp;
    bool succeeds;
    // What the message of a failure says.
    const char* because = "";
    // The bytes a success may change, each range of which must change somewhere.
    std::function<std::vector<Range>(const Fixture&)> intended = [](const Fixture&) {
        return std::vector<Range>{};
    };
    std::optional<uint64_t> fileSizeLimit = std::nullopt;
};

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
        {"skinFileMissing",
         [=](Fixture& f) {
             return std::vector<std::string>{"skin-insert", flash(f), f.dir.file("none.skn")};
         },
         false, "does not exist"},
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
        // Commands that succeed without changing the dump.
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
        {"skinInsertOfTheDumpsOwnSkinChangesNothing",
         [=](Fixture& f) {
             const FullFlash own(f.flash);
             ExportSkin(own, ReadPictureTable(own), f.dir.file("own.skn"), {});
             return std::vector<std::string>{"skin-insert", flash(f), f.dir.file("own.skn")};
         },
         true},
    };
}

bool inside(uint64_t at, const Range& r) {
    return at >= r.first && at < r.first + r.size;
}

TEST(ThePromise, ARefusedCommandLeavesTheDumpAndASuccessfulOneChangesOnlyItsBytes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::vector<std::string> args = c.setUp(f);
        const Bytes before = test::readFile(f.flash);
        const test::CliRun run = test::runCli(args, c.fileSizeLimit);
        const int exitCode = run.exitCode;
        const std::string& out = run.out;
        const std::string& err = run.err;
        const Bytes after = test::readFile(f.flash);
        ASSERT_EQ(after.size(), before.size());
        const std::vector<uint64_t> changed = test::differingOffsets(before, after);

        if (!c.succeeds) {
            // A failure says so: a message, an exit code that is neither success nor a crash.
            EXPECT_GE(exitCode, 1) << out;
            EXPECT_LE(exitCode, 3) << err;
            EXPECT_FALSE(err.empty());
            EXPECT_EQ(out.find("Changed: wrote"), std::string::npos) << out;
            EXPECT_TRUE(changed.empty())
                << changed.size() << " bytes changed, the first at " << changed.front();
            EXPECT_NE(err.find(c.because), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(exitCode, 0) << err;
        const std::vector<Range> intended = c.intended(f);
        for (const uint64_t at : changed) {
            const bool allowed =
                std::any_of(intended.begin(), intended.end(), [&](const Range& r) { return inside(at, r); });
            ASSERT_TRUE(allowed) << "the byte at " << at << " changed";
        }
        for (const Range& r : intended) {
            if (r.first == kCrcPair.first && c.name != std::string("crcFix"))
                continue; // the pair changes only when the pictures' change moves it
            EXPECT_TRUE(
                std::any_of(changed.begin(), changed.end(), [&](uint64_t at) { return inside(at, r); }))
                << "nothing changed at " << r.first;
        }
    }
}

} // namespace
} // namespace x35
