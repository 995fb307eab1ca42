// Writes the seed inputs of the fuzz targets: a few small files per target, each one a shape the core
// must handle (the ordinary case, the damaged cases the checks exist for, the short and cut-off files).
//
//   make_seeds OUT_DIR     creates OUT_DIR/flash/, OUT_DIR/bmp/, OUT_DIR/png/, OUT_DIR/skin/ and
//                          OUT_DIR/journal/

#include "flash/demo_flash.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "flash/picture_table.h"
#include "fuzz/flash_input.h"
#include "fuzz/seeds.h"
#include "pictures/picture.h"
#include "pictures/picture_file.h"
#include "pictures/png_writer.h"
#include "pictures/sheet.h"
#include "skins/ini_file.h"
#include "skins/skin_file.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace x35;
using namespace x35::fuzz;

// Patches of kCrcPage take offsets counted from the start of the block table, so the absolute
// flash offsets are rebased here.
constexpr uint16_t kVersionInPage = kVersionOffset - kCrcTableOffset;
constexpr uint16_t kModelInPage = kModelOffset - kCrcTableOffset;

// Each seed is an encoded edit of a demo image, not an image, which keeps it small: the fuzz
// target decodes it with parseFlashInput and applies the patches to a base file it already holds.
SeedList flashSeeds() {
    SeedList seeds;
    const auto add = [&](const std::string& name, const FlashInput& input) {
        seeds.push_back({name, input.encode()});
    };

    // The demo's own table sums the whole file.
    const std::vector<uint8_t> demo = MakeDemoFlash({});
    // The fuzz target overwrites this table in its base files with a shorter one, so these 48
    // bytes have to come from a fresh demo image to bring the full-length sum back.
    const std::vector<uint8_t> demoTable(demo.begin() + kCrcTableOffset,
                                         demo.begin() + kCrcTableOffset + 6 * 8);
    add("demo-c3i", FlashInput{}.patch(kCrcPage, 0, demoTable));
    FlashInput s35;
    s35.flags = kS35Base;
    add("demo-s35", s35.patch(kCrcPage, 0, demoTable));
    add("base", {});
    // Three blocks, one across a page boundary, one over the stored pair, one over the excluded pair.
    add("three-blocks",
        FlashInput{}.patch(kCrcPage, 0,
                           blockTable({{0x3FFC, 0x4004}, {0x36FFFC, 0x370000}, {0x7FFFC, 0x80000}})));
    add("empty-table", FlashInput{}.patch(kCrcPage, 0, blockTable({})));
    // The first block starts where it ends; the second starts and ends on multiples of 0x4000.
    add("empty-and-page-end-blocks",
        FlashInput{}.patch(kCrcPage, 0, blockTable({{0x100, 0x100}, {0x4000, 0x8000}})));
    add("odd-start", FlashInput{}.patch(kCrcPage, 0, blockTable({{0x1001, 0x2000}})));
    add("end-before-start", FlashInput{}.patch(kCrcPage, 0, blockTable({{0x2000, 0x1000}})));
    // The start lies in the last 4 KiB of the 4 MiB image, the end far beyond it.
    add("end-past-file", FlashInput{}.patch(kCrcPage, 0, blockTable({{0x3FF000, 0x7FFFFFFE}})));
    // Zeros fill everything from the table's start up to, but not including, the version byte, so
    // no end mark is left in between while the version stays readable.
    add("no-terminator", FlashInput{}.patch(kCrcPage, 0, std::vector<uint8_t>(kVersionInPage, 0)));
    add("version-15", FlashInput{}.patch(kCrcPage, kVersionInPage, {0x15}));
    add("version-1f", FlashInput{}.patch(kCrcPage, kVersionInPage, {0x1F}));
    // A C3I image that says S35 reads the other model's table from the wrong place.
    add("c3i-says-s35", FlashInput{}.patch(kCrcPage, kModelInPage, {0x53}));
    add("entry-far-away", FlashInput{}.patch(kPictureTable, 0, {0xFF, 0xFF, 0, 0, 0xFF, 0x3F, 0xFF, 0xFF}));
    add("stored-crc", FlashInput{}.patch(kStoredCrc, 0, {0xDD, 0x23, 0xE1, 0xB5}));

    FlashInput cut;
    cut.flags = kTruncate;
    // One input is reused, since add encodes it at once and only the length changes. The stored
    // pair takes the four bytes from 0x36FFFC, so a cut at 0x36FFFE leaves half of it. The names
    // carry the length in decimal: that one is truncated-3604478.
    for (const uint32_t length : {0x36FFFEu, 0x354100u, 0x100000u, 0x7FF60u, 0u}) {
        cut.truncateTo = length;
        add("truncated-" + std::to_string(length), cut);
    }
    // Here the bytes are the whole file, 100 of them, and no demo image is involved.
    FlashInput shortFile;
    shortFile.flags = kShortFile;
    shortFile.bytes.assign(100, 0x24);
    add("short-file", shortFile);
    return seeds;
}

// ---- pictures

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, and put16 writes the low byte first, so 0x11223344 becomes 44 33 22 11, the byte
// order BMP uses on any host.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// An aggregate with compression last, so that {101, 80, 1} describes an uncompressed picture.
struct BmpShape {
    int32_t width;
    int32_t height; // negative: rows top-down
    uint16_t bitsPerPixel;
    uint32_t compression = 0; // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
};

// A BMP with a 40-byte info header; pixels are the bytes after the palette (and masks), as given.
std::vector<uint8_t> bmpFile(const BmpShape& s, const std::vector<uint32_t>& palette,
                             const std::vector<uint32_t>& masks, const std::vector<uint8_t>& pixels) {
    // The pixels start after the 14-byte file header, the 40-byte info header and four bytes per
    // mask or palette entry: 62 for two colours, 66 for three masks, 1078 for 256 greys. The masks
    // and palette written below must match this count.
    const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(masks.size() + palette.size());
    std::vector<uint8_t> b{'B', 'M'};
    put32(b, offset + static_cast<uint32_t>(pixels.size()));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, static_cast<uint32_t>(s.width));
    // The cast keeps the two's complement bits, so a height of -8 is stored as 0xFFFFFFF8 and
    // reads back as negative.
    put32(b, static_cast<uint32_t>(s.height));
    put16(b, 1);
    put16(b, s.bitsPerPixel);
    put32(b, s.compression);
    put32(b, static_cast<uint32_t>(pixels.size()));
    // 2835 pixels per metre is about 72 dots per inch, given for both directions.
    put32(b, 2835);
    put32(b, 2835);
    put32(b, static_cast<uint32_t>(palette.size()));
    put32(b, 0);
    // The masks come straight after the info header, before any palette, as the format asks. A
    // palette entry 0xRRGGBB comes out as blue, green, red, zero.
    for (const uint32_t m : masks)
        put32(b, m);
    for (const uint32_t rgb : palette)
        put32(b, rgb);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Uncompressed rows of a pattern, each padded to four bytes.
std::vector<uint8_t> patternRows(int width, int height, int bitsPerPixel) {
    // Rounds the row's bits up to a multiple of 32. A 1-bit row of 101 pixels needs 13 bytes and
    // gets (101 + 31) / 32 * 4 = 16; a 4-bit row of 9 pixels gets 8.
    const size_t rowBytes = (static_cast<size_t>(width) * bitsPerPixel + 31) / 32 * 4;
    std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(height < 0 ? -height : height));
    // The values wrap at 256, and the row number shifts each row a little further: with 16-byte
    // rows, byte 16 is 592 + 11 = 603, stored as 91. The padding bytes get the pattern too, so
    // they are not zero.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i * 37 + (i / rowBytes) * 11);
    return rows;
}

// The diagonal is drawn last and so replaces a pixel of the frame in the top and bottom rows. It
// starts again at the left when the picture is taller than wide. The width must not be 0, because
// the row number is taken modulo it.
Picture framedPicture(int width, int height) {
    Picture p = Picture::filled(width, height, kWhite);
    for (int x = 0; x < width; ++x) {
        p.setPixel(x, 0, kBlack);
        p.setPixel(x, height - 1, kBlack);
    }
    for (int y = 0; y < height; ++y)
        p.setPixel(y % width, y, 0x808080);
    return p;
}

// The scratch folder must exist already, since the last two seeds are saved there and read back.
SeedList bmpSeeds(const fs::path& scratch) {
    SeedList seeds;
    const std::vector<uint32_t> blackWhite{0x000000, 0xFFFFFF};
    std::vector<uint32_t> grey16, grey256;
    // Both grey ramps run evenly from black to white: 15 * 0x111111 and 255 * 0x010101 are each
    // 0xFFFFFF.
    for (uint32_t i = 0; i < 16; ++i)
        grey16.push_back(i * 0x111111);
    for (uint32_t i = 0; i < 256; ++i)
        grey256.push_back(i * 0x010101);

    seeds.push_back({"1bit-101x80.bmp", bmpFile({101, 80, 1}, blackWhite, {}, patternRows(101, 80, 1))});
    seeds.push_back({"1bit-top-down-8x8.bmp", bmpFile({8, -8, 1}, blackWhite, {}, patternRows(8, 8, 1))});
    seeds.push_back({"4bit-9x5.bmp", bmpFile({9, 5, 4}, grey16, {}, patternRows(9, 5, 4))});
    seeds.push_back({"8bit-3x2.bmp", bmpFile({3, 2, 8}, grey256, {}, patternRows(3, 2, 8))});
    // Runs, an absolute run, end of line, a jump, end of bitmap.
    seeds.push_back({"rle8-6x3.bmp", bmpFile({6, 3, 8, 1}, grey256, {}, {3, 0, 3, 255, 0, 0, 0, 3, 1, 2, 3, 0,
                                                                         0, 0, 0, 2,   1, 0, 2, 9, 0, 1})});
    // Eight pixels alternating between colours 1 and 15, end of line, then an absolute run of four
    // pixels (1, 2, 3, 4) and end of bitmap, which leaves the second row half filled. Four 4-bit
    // pixels take two bytes, so the run needs no padding byte.
    seeds.push_back(
        {"rle4-8x2.bmp", bmpFile({8, 2, 4, 2}, grey16, {}, {8, 0x1F, 0, 0, 0, 4, 0x12, 0x34, 0, 1})});
    seeds.push_back(
        {"16bit-565-5x3.bmp", bmpFile({5, 3, 16, 3}, {}, {0xF800, 0x07E0, 0x001F}, patternRows(5, 3, 16))});
    seeds.push_back({"24bit-5x3.bmp", bmpFile({5, 3, 24}, {}, {}, patternRows(5, 3, 24))});
    seeds.push_back({"32bit-2x2.bmp", bmpFile({2, 2, 32}, {}, {}, patternRows(2, 2, 32))});
    // The header promises 16 x 16 pixels, but the file ends right after the palette.
    seeds.push_back({"header-only.bmp", std::vector<uint8_t>(bmpFile({16, 16, 1}, blackWhite, {}, {}))});
    seeds.push_back({"not-a-picture.bmp", {'B', 'M', 0, 0}});

    // What the tool itself writes: its 1-bit BMP and a PNG.
    const fs::path bmp = scratch / "saved.bmp", png = scratch / "saved.png";
    SaveBmp(framedPicture(101, 80), bmp.string());
    SavePng(framedPicture(20, 7), png.string());
    // The fuzz target stores every input under a .bmp name, so the PNG reaches the loader with an
    // extension that does not fit its content.
    for (const fs::path& saved : {bmp, png}) {
        std::ifstream in(saved, std::ios::binary);
        seeds.push_back({"saved" + saved.extension().string(),
                         {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
        fs::remove(saved);
    }
    return seeds;
}

// ---- PNG

struct PngShape {
    uint32_t width, height;
    uint8_t bitDepth, colourType;
    bool interlaced = false;
};

// A PNG of the shape whose rows are a pattern behind each of the five filters in turn (Adam7's seven
// passes when interlaced), with a palette and transparency when given.
std::vector<uint8_t> pngFile(const PngShape& s, const std::vector<uint8_t>& plte = {},
                             const std::vector<uint8_t>& trns = {}) {
    const unsigned channels = s.colourType == 2 ? 3 : s.colourType == 4 ? 2 : s.colourType == 6 ? 4 : 1;
    const auto rowBytes = [&](uint32_t w) { return (size_t{w} * channels * s.bitDepth + 7) / 8; };
    std::vector<uint8_t> raw;
    const auto addRows = [&](uint32_t w, uint32_t h) {
        if (w == 0)
            return;
        for (uint32_t y = 0; y < h; ++y) {
            raw.push_back(static_cast<uint8_t>(y % 5));
            for (size_t i = 0; i < rowBytes(w); ++i)
                raw.push_back(static_cast<uint8_t>(i * 37 + y * 11));
        }
    };
    if (s.interlaced) {
        static constexpr uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : kPass) {
            const uint32_t w = s.width > p[0] ? (s.width - p[0] + p[2] - 1) / p[2] : 0;
            const uint32_t h = s.height > p[1] ? (s.height - p[1] + p[3] - 1) / p[3] : 0;
            addRows(w, h);
        }
    } else {
        addRows(s.width, s.height);
    }
    std::vector<uint8_t> z(compressBound(static_cast<uLong>(raw.size())));
    uLongf zSize = static_cast<uLongf>(z.size());
    if (compress(z.data(), &zSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("zlib failed");
    z.resize(zSize);
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (const uint32_t v : {s.width, s.height})
        for (int i = 0; i < 4; ++i)
            ihdr.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
    ihdr.insert(ihdr.end(), {s.bitDepth, s.colourType, 0, 0, static_cast<uint8_t>(s.interlaced)});
    AppendPngChunk(png, "IHDR", ihdr);
    if (!plte.empty())
        AppendPngChunk(png, "PLTE", plte);
    if (!trns.empty())
        AppendPngChunk(png, "tRNS", trns);
    // The pixels in two IDAT chunks, as a writer that flushes its buffer would leave them.
    const auto half = static_cast<long>(z.size() / 2);
    AppendPngChunk(png, "IDAT", std::span(z.data(), static_cast<size_t>(half)));
    AppendPngChunk(png, "IDAT", std::span(z).subspan(static_cast<size_t>(half)));
    AppendPngChunk(png, "IEND", std::span<const uint8_t>());
    return png;
}

SeedList pngSeeds(const fs::path& scratch) {
    SeedList seeds;
    std::vector<uint8_t> palette;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    seeds.push_back({"grey1-13x5.png", pngFile({13, 5, 1, 0})});
    seeds.push_back({"grey8-9x4.png", pngFile({9, 4, 8, 0})});
    seeds.push_back({"grey16-5x3.png", pngFile({5, 3, 16, 0})});
    seeds.push_back({"grey-alpha8-6x3.png", pngFile({6, 3, 8, 4})});
    seeds.push_back({"rgb8-7x3.png", pngFile({7, 3, 8, 2})});
    seeds.push_back({"rgb16-4x2.png", pngFile({4, 2, 16, 2})});
    seeds.push_back({"rgba8-5x4.png", pngFile({5, 4, 8, 6})});
    seeds.push_back({"rgba16-3x3.png", pngFile({3, 3, 16, 6})});
    seeds.push_back({"palette2-11x3-trns.png", pngFile({11, 3, 2, 3}, {palette.begin(), palette.begin() + 12}, {0, 128})});
    seeds.push_back({"palette8-6x6.png", pngFile({6, 6, 8, 3}, palette)});
    seeds.push_back({"grey8-9x9-adam7.png", pngFile({9, 9, 8, 0, true})});
    seeds.push_back({"rgba8-5x3-adam7.png", pngFile({5, 3, 8, 6, true})});
    // What the tool itself writes: a picture and a page of a sheet.
    const fs::path saved = scratch / "saved.png";
    SavePng(framedPicture(20, 7), saved.string());
    std::ifstream in(saved, std::ios::binary);
    seeds.push_back({"saved.png", {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
    PalettePngWriter sheet(10, 3, kSheetPalette, kSheetBitDepth);
    for (const int row : {0x1B, 0x6C, 0xE4})
        sheet.writeRow(std::vector<uint8_t>(sheet.rowBytes(), static_cast<uint8_t>(row)));
    seeds.push_back({"sheet-10x3.png", sheet.finish()});
    return seeds;
}

// ---- skins

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// The section is left open on purpose of use: HARDID and SOFTVER appended by a seed still belong
// to it, so each seed names its own model and version.
const std::string kHeader = "[SIEMENS SKIN ID]\r\nSKINNAME=DEFAULT\r\nSKINIMG=DEFAULT\r\nFLASHID=DEFAULT\r\n";

// A skin of a demo flash as the export writes it, but with the DATA of the first few pictures only, so
// that the seed stays small; the other sections carry an empty DATA, which the insertion skips.
std::string exportedSkin(const fs::path& scratch, PhoneModel model, size_t picturesWithData) {
    const fs::path dump = scratch / "demo.bin";
    WriteDemoFlash(dump.string(), {model, 0x24}, ExistingFile::Replace);
    // Declared outside the block so that it outlives the flash, which is closed at the block's
    // end, before the dump is removed.
    std::string text;
    {
        const FullFlash flash(dump.string());
        const PictureTable table = ReadPictureTable(flash);
        IniWriter skin;
        WriteSkinHeader(skin, flash.HardId(), flash.FirmwareVersion());
        // Sections count from 1 and table entries from 0, so entry 0 becomes section 1.
        for (size_t k = 0; k < table.size(); ++k)
            WriteSkinPictureSection(skin, k + 1, table.at(k),
                                    k < picturesWithData ? PackedHexText(flash, table, k) : "");
        text = skin.text();
    }
    fs::remove(dump);
    return text;
}

SeedList skinSeeds(const fs::path& scratch) {
    SeedList seeds;
    const std::string c3i = exportedSkin(scratch, PhoneModel::C3I, 12);
    seeds.push_back({"exported-c3i.skn", bytesOf(c3i)});
    seeds.push_back({"exported-s35.skn", bytesOf(exportedSkin(scratch, PhoneModel::S35, 6))});
    seeds.push_back({"header-only.skn", bytesOf(kHeader + "HARDID=C3I\r\nSOFTVER=24\r\n")});
    seeds.push_back(
        {"other-model.skn",
         bytesOf(kHeader + "HARDID=S35\r\nSOFTVER=24\r\n[1_wbmp]\r\nOFFSET=000A0000\r\nDATA=FF\r\n")});
    // The reading rules: blanks, quotes, comments, case, a duplicate section, LF and CR line ends.
    seeds.push_back({"reading-rules.skn",
                     bytesOf("; a comment\n[ siemens skin id ]  trailing\nhardid = 'C3I'\nSOFTVER=\"1a\"\n"
                             "[1_wbmp]\rOFFSET=a0000\rDATA=0\r[1_wbmp]\rDATA=FFFF\r")});
    // The first section has a letter x in its offset and a G in its data; the second has nine hex
    // digits as offset, more than 32 bits hold. Both DATA texts have three characters, an odd
    // count.
    seeds.push_back({"bad-pairs.skn",
                     bytesOf(kHeader + "HARDID=C3I\r\nSOFTVER=24\r\n[1_wbmp]\r\nOFFSET=0x10\r\nDATA=0G1\r\n"
                                       "[2_wbmp]\r\nOFFSET=FFFFFFFFF\r\nDATA=123\r\n")});
    // The 40 digits stand for 20 bytes, all at the offset given for the second picture.
    seeds.push_back({"too-long.skn", bytesOf(kHeader +
                                             "HARDID=C3I\r\nSOFTVER=24\r\n[2_wbmp]\r\nOFFSET=000A0410\r\n"
                                             "DATA=" +
                                             std::string(40, 'F') + "\r\n")});
    std::string bom = "\xEF\xBB\xBF" + kHeader + "HARDID=C3I\r\nSOFTVER=16\r\n";
    seeds.push_back({"utf8-bom.skn", bytesOf(bom)});
    // UTF-16 with the low byte first: the mark FF FE, then each character followed by a zero byte,
    // so that [ becomes 5B 00. This works because the header is plain ASCII.
    std::vector<uint8_t> utf16{0xFF, 0xFE};
    for (const char ch : kHeader + "HARDID=C3I\r\nSOFTVER=24\r\n") {
        utf16.push_back(static_cast<uint8_t>(ch));
        utf16.push_back(0);
    }
    seeds.push_back({"utf16.skn", utf16});
    return seeds;
}

// A demo dump's journal with one committed change and one interrupted, and the shapes a crash, damage and
// dropped changes give it.
SeedList journalSeeds(const fs::path& scratch) {
    const std::string dump = (scratch / "journal.bin").string();
    WriteDemoFlash(dump, {}, ExistingFile::Replace);
    {
        FullFlash flash(dump);
        journaledWrite(flash, "import",
                       std::vector<JournalRange>{{0xA0000, std::vector<uint8_t>(16, 0x5A), "1_wbmp"},
                                                 {0x36FFFC, {1, 2, 3, 4}, kCrcRangeName}});
        JournalPeer::begin(flash, "skin-insert",
                             std::vector<JournalRange>{{0xA0004, std::vector<uint8_t>(8, 0xC3), "1_wbmp"},
                                                       {0xA0410, std::vector<uint8_t>(8, 0x3C), "2_wbmp"}});
    }
    std::ifstream in(journalPathOf(dump), std::ios::binary);
    const std::vector<uint8_t> journal{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(dump);
    fs::remove(journalPathOf(dump));

    SeedList seeds{{"two-changes.x35journal", journal}};
    seeds.push_back({"torn-tail.x35journal", {journal.begin(), journal.end() - 10}});
    seeds.push_back({"header-only.x35journal", {journal.begin(), journal.begin() + kJournalHeaderSize}});
    std::vector<uint8_t> damaged = journal;
    damaged[kJournalHeaderSize + 90] ^= 0x40;
    seeds.push_back({"damaged-first.x35journal", damaged});
    std::vector<uint8_t> moved = journal;
    const uint32_t first = journal[kJournalHeaderSize + 4] | (journal[kJournalHeaderSize + 5] << 8);
    moved[kJournalStartOffset] = static_cast<uint8_t>(kJournalHeaderSize + first);
    moved[kJournalStartOffset + 1] = static_cast<uint8_t>((kJournalHeaderSize + first) >> 8);
    seeds.push_back({"oldest-dropped.x35journal", moved});
    // The same records behind an original, as a journal that has dropped changes keeps one.
    JournalOriginal original;
    original.ranges.push_back({0xA0000, "1_wbmp", std::vector<uint8_t>(16, 0xA5), {}});
    original.ranges.push_back({0x36FFFC, kCrcRangeName, {9, 8, 7, 6}, {}});
    std::vector<uint8_t> kept = encodeJournalHeader(kDemoFlashSize, original.encodedSize());
    const std::vector<uint8_t> originalBytes = encodeOriginal(original);
    kept.insert(kept.end(), originalBytes.begin(), originalBytes.end());
    kept.insert(kept.end(), journal.begin() + kJournalHeaderSize, journal.end());
    seeds.push_back({"with-original.x35journal", kept});
    return seeds;
}

// A file of the same name is replaced; others already in the folder stay.
void writeSeeds(const fs::path& folder, const SeedList& seeds) {
    fs::create_directories(folder);
    for (const Seed& seed : seeds) {
        std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                  static_cast<std::streamsize>(seed.bytes.size()));
        // A failed open also leaves the stream in a failed state, so this test reports it too.
        if (!out)
            throw std::runtime_error("cannot write " + (folder / seed.name).string());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUT_DIR\n");
        return 2;
    }
    try {
        const fs::path out = argv[1];
        writeSeeds(out / "flash", flashSeeds());
        fs::create_directories(out / "scratch");
        writeSeeds(out / "bmp", bmpSeeds(out / "scratch"));
        writeSeeds(out / "png", pngSeeds(out / "scratch"));
        writeSeeds(out / "skin", skinSeeds(out / "scratch"));
        writeSeeds(out / "journal", journalSeeds(out / "scratch"));
        fs::remove_all(out / "scratch");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
