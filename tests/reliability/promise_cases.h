#pragma once

// The promise table's shared parts: the fixture every case starts from and the shape of a case. The
// cases live in promise_test.cpp (the dump) and promise_output_cases.cpp (output files and inputs).

#include "base/hex_text.h"
#include "change/flash_pen.h"
#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/picture.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_file.h"
#include "skins/skin_commands.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace x35::promise {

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

    // Set by a case that cannot run here (no root for a tmpfs, say), with the reason it prints.
    std::string skipped;
    std::unique_ptr<test::SmallDisk> disk;
    // A second reader of an output (a FIFO's other end), joined by the case's verify.
    std::shared_ptr<std::string> reader;
    std::shared_ptr<std::thread> readerThread;

    // A tmpfs of size bytes at dir/disk, or empty with skipped set.
    std::string smallDisk(uint64_t size) {
        disk = std::make_unique<test::SmallDisk>(dir.file("disk"), size);
        if (!disk->mounted())
            skipped = disk->why();
        return dir.file("disk");
    }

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
            FlashPen::write(f, table.at(k).FileOffset(), Bytes(table.at(k).PackedSize(), 0x5A));
        ExportSkin(f, table, dir.file("changed.skn"), {});
        return dir.file("changed.skn");
    }
    std::string editedSkin(const std::string& name, const std::function<void(std::string&)>& edit) const {
        std::string text = test::readText(changedSkin());
        edit(text);
        test::writeText(dir.file(name), text);
        return dir.file(name);
    }
    // A picture file of entry's padded size, striped so that it differs from the dump's picture.
    std::string stripedBmp(const std::string& name, const PictureEntry& entry) const {
        Picture p = Picture::filled(static_cast<int>(entry.PaddedWidth()), entry.Height, kWhite);
        for (int y = 0; y < p.height; y += 2)
            for (int x = 0; x < p.width; ++x)
                p.setPixel(x, y, kBlack);
        SaveBmp(p, dir.file(name));
        return dir.file(name);
    }
    // Entry 2 (8 x 8, 8 bytes) moved onto the first entry of the CRC block table (page 0x1F, offset
    // 0x3E80), the CRC corrected for it, and a skin of this dump whose section 2_wbmp holds 01 bytes
    // there: an odd block start once written.
    std::string skinOverTheCrcTable() const {
        FullFlash f(flash);
        const uint32_t entryAt = pictureTableLocation(f.model()).first + 8 * 1;
        FlashPen::write(f, entryAt + 4, Bytes{0x80, 0x3E, 0x1F, 0x00});
        test::crcPassBelowTheSession(f);
        const PictureTable table = ReadPictureTable(f);
        ExportSkin(f, table, dir.file("over.skn"), {});
        std::string text = test::readText(dir.file("over.skn"));
        const size_t data = text.find("DATA=", text.find("[2_wbmp]")) + 5;
        text.replace(data, 16, "0101010101010101");
        test::writeText(dir.file("over.skn"), text);
        return dir.file("over.skn");
    }
    // The dump becomes a demo of layout 1: the same pictures, of the same sizes, at other offsets.
    void moveToLayoutOne() {
        WriteDemoFlash(flash, {PhoneModel::C3I, 0x24, 1}, ExistingFile::Replace);
        entries = ReadPictureTable(FullFlash(flash, FlashAccess::ReadOnly)).entries();
    }
    std::string s35Skin() const {
        const std::string s35 = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
        const FullFlash f(s35);
        ExportSkin(f, ReadPictureTable(f), dir.file("s35.skn"), {});
        return dir.file("s35.skn");
    }
};

inline void replaceAfter(std::string& text, const std::string& anchor, const std::string& from,
                         const std::string& to) {
    const size_t at = text.find(from, text.find(anchor));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
}

const Range kCrcPair{kStoredCrcOffset, 4};

struct Case {
    std::string name;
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
    // Checks beyond the dump: an older output file that must be byte-identical, a device that must
    // still be one. Runs after the command.
    std::function<void(const Fixture&, const test::CliRun&)> verify = {};
    // The exact exit code, where it matters.
    std::optional<int> exitCode = std::nullopt;
};

std::vector<Case> outputCases();
} // namespace x35::promise
