#include "base/error.h"
#include "base/le.h"
#include "pictures/picture_file.h"
#include "pictures/png_writer.h"
#include "tests/pictures/bmp_fixtures.h"
#include "tests/support/test_support.h"

#include <QImage>

#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace x35 {
namespace {

using test::TempDir;

// The 4 x 2 pattern every variant below holds: black, white, red, grey / white, black, grey, red.
constexpr uint32_t kRed = 0xFF0000, kGrey = 0x808080;
Picture pattern() {
    Picture p = Picture::filled(4, 2, kWhite);
    const uint32_t rows[2][4] = {{kBlack, kWhite, kRed, kGrey}, {kWhite, kBlack, kGrey, kRed}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            p.setPixel(x, y, rows[y][x]);
    return p;
}

using test::handBmp;

const std::vector<uint32_t> kPalette4 = {kBlack, kWhite, kRed, kGrey};

TEST(PictureFile, LoadsBmpVariantsWithTheRightPixels) {
    TempDir dir;
    for (const auto& [name, bytes] : test::handMadeBmps()) {
        const std::string path = dir.file("hand.bmp");
        test::writeFile(path, bytes);
        Picture p;
        ASSERT_NO_THROW(p = LoadPictureFile(path)) << name;
        // RLE4 holds its own pattern; 16 bits keep 5 bits of each colour.
        if (name == "4-bit RLE") {
            EXPECT_EQ(p.pixels,
                      (std::vector<uint32_t>{kBlack, kWhite, kBlack, kWhite, kWhite, kBlack, kGrey, kRed}))
                << name;
            continue;
        }
        if (name == "16-bit") {
            ASSERT_EQ(p.width, 4) << name;
            EXPECT_EQ(p.pixel(0, 0), kBlack);
            EXPECT_EQ(p.pixel(1, 0) & 0xF8F8F8, kWhite & 0xF8F8F8);
            EXPECT_EQ(p.pixel(2, 0) & 0xF8F8F8, kRed & 0xF8F8F8);
            EXPECT_EQ(p.pixel(3, 0) & 0xF8F8F8, kGrey & 0xF8F8F8);
            EXPECT_EQ(p.pixel(0, 1) & 0xF8F8F8, kWhite & 0xF8F8F8);
            continue;
        }
        EXPECT_EQ(p, pattern()) << name;
    }

    // And what QImage itself writes: 1-bit, 8-bit indexed, 24-bit, 32-bit.
    for (QImage::Format format :
         {QImage::Format_Mono, QImage::Format_Indexed8, QImage::Format_RGB888, QImage::Format_RGB32}) {
        QImage image(13, 3, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setPixel(0, 0, 0xFF000000);
        image.setPixel(12, 2, 0xFF000000);
        image.setPixel(6, 1, 0xFF000000);
        const QImage converted = image.convertToFormat(format, Qt::ThresholdDither);
        const std::string path = dir.file("qt.bmp");
        ASSERT_TRUE(converted.save(QString::fromStdString(path), "BMP"));
        const Picture p = LoadPictureFile(path);
        Picture expected = Picture::filled(13, 3, kWhite);
        expected.setPixel(0, 0, kBlack);
        expected.setPixel(12, 2, kBlack);
        expected.setPixel(6, 1, kBlack);
        EXPECT_EQ(p, expected) << "format " << format;
    }
}

// An absolute run that fills an odd number of bytes is followed by a pad byte, and the next code starts
// after it. Each stream is made so that a reader that skips no pad byte, or skips one where there is none
// (RLE4 pads by bytes, not pixels; an even run has none), loses its place and stops short of the last row.
TEST(PictureFile, RleAbsoluteRunsOfOddLengthAreFollowedByTheirPadByte) {
    TempDir dir;
    const struct {
        const char* name;
        int bits;
        std::vector<uint8_t> stream;           // bottom row first
        std::vector<std::vector<size_t>> rows; // palette indices, top row first
    } cases[] = {
        {"RLE8: 4 pixels, then 3 and their pad, then a run",
         8,
         {0, 4, 3, 2, 1, 0, 0, 3, 1, 2, 3, 0, 2, 1, 0, 0, 9, 2, 0, 0, 0, 1},
         {{2, 2, 2, 2, 2, 2, 2, 2, 2}, {3, 2, 1, 0, 1, 2, 3, 1, 1}}},
        {"RLE4: 3 pixels in 2 bytes, then 5 in 3 and their pad, then a run",
         4,
         {0, 3, 0x12, 0x30, 0, 5, 0x32, 0x10, 0x20, 0, 2, 0x11, 0, 0, 10, 0x01, 0, 0, 0, 1},
         {{0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {1, 2, 3, 3, 2, 1, 0, 2, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = static_cast<int>(c.rows[0].size()), height = static_cast<int>(c.rows.size());
        Picture drawn = Picture::filled(width, height, kWhite);
        for (size_t y = 0; y < c.rows.size(); ++y)
            for (size_t x = 0; x < c.rows[y].size(); ++x)
                drawn.setPixel(static_cast<int>(x), static_cast<int>(y), kPalette4.at(c.rows[y][x]));
        const std::string path = dir.file("padded.bmp");
        test::writeFile(path, handBmp(width, height, c.bits, c.bits == 8 ? 1 : 2, kPalette4, c.stream));
        try {
            EXPECT_EQ(LoadPictureFile(path), drawn);
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// An early end of bitmap, a delta or a run past the row's end leave pixels undrawn. They are palette
// colour 0, as in a picture cleared before drawing, never whatever an earlier picture left in memory:
// a whole picture of colour 1 is loaded before each one, so that reused memory would show.
TEST(PictureFile, PixelsAnRleBmpLeavesUndrawnArePaletteColourZero) {
    TempDir dir;
    const int width = 104, height = 80;
    const std::vector<uint32_t> palette = {kRed, kWhite};
    std::vector<uint8_t> whole;
    for (int y = 0; y < height; ++y)
        whole.insert(whole.end(), {width, 1, 0, 0});
    whole.insert(whole.end(), {0, 1});
    const std::vector<uint8_t> streams[] = {
        {width, 1, 0, 1},                    // the bottom row, then the end of bitmap
        {width, 1, 0, 0, 0, 2, 0, 77, 0, 1}, // the bottom row, a delta 77 rows up, the end
        {8, 1, 0, 1},                        // eight pixels only
    };
    for (const auto& stream : streams) {
        test::writeFile(dir.file("whole.bmp"), handBmp(width, height, 8, 1, palette, whole));
        ASSERT_EQ(LoadPictureFile(dir.file("whole.bmp")), Picture::filled(width, height, kWhite));
        test::writeFile(dir.file("undrawn.bmp"), handBmp(width, height, 8, 1, palette, stream));
        const Picture p = LoadPictureFile(dir.file("undrawn.bmp"));
        ASSERT_EQ(p.width, width);
        ASSERT_EQ(p.height, height);
        const int drawn = stream[0];
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(p.pixel(x, y), y == height - 1 && x < drawn ? kWhite : kRed)
                    << "(" << x << ", " << y << ") of stream " << &stream - streams;
    }
}

TEST(PictureFile, PngLoadsAndItsTransparentPartsAreWhite) {
    TempDir dir;
    QImage image(8, 1, QImage::Format_ARGB32);
    image.fill(0x00000000); // transparent black
    image.setPixel(2, 0, 0xFF000000);
    image.setPixel(3, 0, 0xFFFF0000);
    const std::string path = dir.file("t.png");
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    const Picture p = LoadPictureFile(path);
    ASSERT_EQ(p.width, 8);
    EXPECT_EQ(p.pixel(0, 0), kWhite);
    EXPECT_EQ(p.pixel(2, 0), kBlack);
    EXPECT_EQ(p.pixel(3, 0), kRed);
}

// Every kind of PNG Qt writes, 16-bit ones among them, reads to the pixels Qt's own reader makes of it,
// laid on white where it is transparent.
TEST(PictureFile, PngsOfEveryKindReadAsQtReadsThem) {
    TempDir dir;
    QImage source(256, 256, QImage::Format_RGBA64);
    for (int y = 0; y < 256; ++y) {
        auto* line = reinterpret_cast<quint64*>(source.scanLine(y));
        for (int x = 0; x < 256; ++x) {
            const quint64 v = quint64(y) * 256 + quint64(x); // every 16-bit value once
            line[x] = v | (65535 - v) << 16 | (v * 7 & 0xFFFF) << 32 | quint64(x % 3 ? 0xFFFF : v) << 48;
        }
    }
    for (const QImage::Format format :
         {QImage::Format_Mono, QImage::Format_Indexed8, QImage::Format_Grayscale8, QImage::Format_Grayscale16,
          QImage::Format_RGB888, QImage::Format_ARGB32, QImage::Format_RGBX64, QImage::Format_RGBA64}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file("kind.png");
        ASSERT_TRUE(source.convertToFormat(format).save(QString::fromStdString(path), "PNG"));
        const QImage qt = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_ARGB32);
        const Picture p = LoadPictureFile(path);
        ASSERT_EQ(p.width, qt.width());
        ASSERT_EQ(p.height, qt.height());
        size_t differ = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const QRgb c = qt.pixel(x, y);
                const int a = qAlpha(c);
                const auto onWhite = [a](int v) { return uint32_t((v * a + 255 * (255 - a) + 127) / 255); };
                const uint32_t expected = onWhite(qRed(c)) << 16 | onWhite(qGreen(c)) << 8 | onWhite(qBlue(c));
                differ += p.pixel(x, y) != expected;
            }
        EXPECT_EQ(differ, 0u);
    }
}

// A PNG's chunks carry checksums, which stb_image does not read: they are checked as a reader that checks
// them does. A chunk the picture needs whose checksum is wrong, or a chunk type that is not four letters,
// makes the file damaged; an ancillary chunk with a wrong checksum is left out.
TEST(PictureFile, APngsChunkChecksumsAreChecked) {
    TempDir dir;
    QImage image(6, 2, QImage::Format_Indexed8);
    image.setColorTable({qRgba(0, 0, 0, 255), qRgba(255, 0, 0, 0), qRgba(0, 0, 255, 255)});
    for (int x = 0; x < 6; ++x) {
        image.setPixel(x, 0, static_cast<uint>(x % 3));
        image.setPixel(x, 1, static_cast<uint>((x + 1) % 3));
    }
    const std::string good = dir.file("good.png");
    ASSERT_TRUE(image.save(QString::fromStdString(good), "PNG"));
    const std::vector<uint8_t> bytes = test::readFile(good);
    const auto chunkAt = [&](const char* type) {
        for (size_t at = 8; at + 8 <= bytes.size(); at += 12 + be32(&bytes[at]))
            if (std::string(bytes.begin() + static_cast<long>(at) + 4, bytes.begin() + static_cast<long>(at) + 8) == type)
                return at;
        ADD_FAILURE() << "no " << type;
        return size_t{0};
    };
    const size_t trns = chunkAt("tRNS"), idat = chunkAt("IDAT"), plte = chunkAt("PLTE");
    Picture opaque = LoadPictureFile(good); // the transparent red on white, as it should be
    ASSERT_EQ(opaque.pixel(1, 0), kWhite);
    opaque.setPixel(1, 0, 0xFF0000);
    opaque.setPixel(0, 1, 0xFF0000);
    opaque.setPixel(3, 1, 0xFF0000);
    opaque.setPixel(4, 0, 0xFF0000);
    const struct {
        const char* name;
        size_t at;          // the byte changed
        std::string refusal; // empty: it loads
        bool transparent;    // its tRNS counts
    } cases[] = {
        {"the whole file", 0, "", true},
        {"the last byte of tRNS's checksum", trns + 8 + be32(&bytes[trns]) + 3, "", false},
        {"a byte of IDAT's data", idat + 9, "its IDAT chunk's checksum is wrong", false},
        {"PLTE's checksum", plte + 8 + be32(&bytes[plte]), "its PLTE chunk's checksum is wrong", false},
        {"tRNS's type, to a letter", trns + 4, "its URNS chunk's checksum is wrong", false},
        {"tRNS's type, to no letter", trns + 7, "a chunk's type is not four letters", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> changed = bytes;
        if (c.at != 0)
            changed[c.at] = c.at == trns + 7 ? '!' : c.at == trns + 4 ? 'U' : static_cast<uint8_t>(changed[c.at] ^ 0x20);
        test::writeFile(dir.file("changed.png"), changed);
        try {
            const Picture p = LoadPictureFile(dir.file("changed.png"));
            EXPECT_TRUE(c.refusal.empty()) << "loaded";
            EXPECT_EQ(p, c.transparent ? LoadPictureFile(good) : opaque);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal.empty() ? "(no refusal)" : c.refusal), std::string::npos)
                << e.what();
        }
    }
}

// A PNG whose image data zlib cannot inflate to its last row and to its checksum, or whose rows name a
// filter of no known kind, is damaged, though its chunks' checksums are right: stb_image would read it.
TEST(PictureFile, APngsImageDataIsCheckedToItsChecksum) {
    TempDir dir;
    Picture picture = Picture::filled(9, 4, kWhite);
    picture.setPixel(3, 2, kBlack);
    const std::vector<uint8_t> png = encodePng(picture); // one IDAT, right after IHDR
    const size_t idat = 8 + 12 + 13;
    ASSERT_EQ(std::string(png.begin() + idat + 4, png.begin() + idat + 8), "IDAT");
    std::vector<uint8_t> raw(4 * (1 + 9 * 3));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawSize, &png[idat + 8], be32(&png[idat])), Z_OK);
    // The file with other image data: the zlib stream given, in a chunk whose checksum is right.
    const auto withData = [&](std::vector<uint8_t> z) {
        std::vector<uint8_t> out(png.begin(), png.begin() + idat);
        AppendPngChunk(out, "IDAT", z);
        out.insert(out.end(), png.end() - 12, png.end()); // IEND
        return out;
    };
    const auto deflated = [](const std::vector<uint8_t>& data) {
        std::vector<uint8_t> z(compressBound(static_cast<uLong>(data.size())));
        uLongf size = static_cast<uLongf>(z.size());
        EXPECT_EQ(compress(z.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
        z.resize(size);
        return z;
    };
    std::vector<uint8_t> badFilter = raw;
    badFilter[2 * (1 + 9 * 3)] = 5; // the third row's filter
    std::vector<uint8_t> badChecksum = deflated(raw);
    badChecksum.back() ^= 1;
    std::vector<uint8_t> short3 = deflated({raw.begin(), raw.end() - 1});
    const struct {
        const char* name;
        std::vector<uint8_t> z;
        std::string refusal; // empty: it loads
    } cases[] = {
        {"the data again", deflated(raw), ""},
        {"with more after its last row", deflated([&] { auto r = raw; r.push_back(0); return r; }()), ""},
        {"a row's filter of no known kind", deflated(badFilter), "a filter of no known kind"},
        {"a wrong checksum of its stream", badChecksum, "its image data is damaged (incorrect data check)"},
        {"a byte short of its last row", short3, "its image data ends before its last row"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir.file("data.png"), withData(c.z));
        try {
            EXPECT_EQ(LoadPictureFile(dir.file("data.png")), picture);
            EXPECT_TRUE(c.refusal.empty()) << "loaded";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal.empty() ? "(no refusal)" : c.refusal), std::string::npos)
                << e.what();
        }
    }
}

TEST(PictureFile, BadFilesGiveAnErrorNamingTheFile) {
    TempDir dir;
    const std::vector<uint8_t> good = test::handMadeBmps()[2].second;
    std::vector<uint8_t> badDepth = good;
    badDepth[28] = 7; // bits per pixel
    std::vector<uint8_t> hugeWidth = good;
    hugeWidth[18] = 0xFF, hugeWidth[19] = 0xFF, hugeWidth[20] = 0xFF, hugeWidth[21] = 0x7F;
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty.bmp", {}},
        {"text.bmp", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"header-only.bmp", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"truncated.bmp", std::vector<uint8_t>(good.begin(), good.begin() + 60)},
        {"bad-depth.bmp", badDepth},
        {"huge.bmp", hugeWidth},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        test::writeFile(path, c.bytes);
        try {
            const Picture p = LoadPictureFile(path);
            // A reader may make do with a truncated pixel area; it must still have the declared shape.
            EXPECT_EQ(c.name, "truncated.bmp") << "loaded " << p.width << "x" << p.height;
            EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * p.height);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    for (const std::string& path : {dir.file("missing.bmp"), dir.path()}) {
        try {
            LoadPictureFile(path);
            ADD_FAILURE() << path;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST(PictureFile, SavedBmpIsOneBitBlackWhiteAndReadsBack) {
    TempDir dir;
    Picture p = Picture::filled(104, 3, kWhite);
    p.setPixel(0, 0, kBlack);
    p.setPixel(103, 2, kBlack);
    p.setPixel(50, 1, 0x010101); // near-black is not black
    const std::string path = dir.file("s.bmp");
    test::writeText(path, "an older file");
    SaveBmp(p, path);

    const std::vector<uint8_t> bytes = test::readFile(path);
    ASSERT_EQ(bytes.size(), 62u + 3 * 16); // 104 bits round up to 16 bytes a row
    EXPECT_EQ(bytes[0], 'B');
    // Strict readers (identify -regard-warnings) refuse a file whose size field leaves out the headers.
    const auto le32 = [&](size_t at) {
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    };
    EXPECT_EQ(le32(2), bytes.size()) << "the file-size field counts the whole file";
    EXPECT_EQ(le32(10), 62u) << "the pixels start after the headers and the palette";
    EXPECT_EQ(le32(34), 3u * 16) << "the image size is the pixels' alone";
    EXPECT_EQ(bytes[28], 1); // bits per pixel
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.begin() + 62),
              (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    EXPECT_EQ(bytes[62 + 2 * 16], 0x7F); // the top row is stored last; pixel 0 black is index 0

    const QImage q(QString::fromStdString(path));
    ASSERT_EQ(q.width(), 104);
    EXPECT_EQ(q.pixel(0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(q.pixel(50, 1) & 0xFFFFFF, 0xFFFFFFu);
    Picture expected = p;
    expected.setPixel(50, 1, kWhite);
    EXPECT_EQ(LoadPictureFile(path), expected);

    struct stat st {};
    ASSERT_EQ(::stat(dir.file("n.bmp").c_str(), &st), -1);
    SaveBmp(p, dir.file("n.bmp"));
    ASSERT_EQ(::stat(dir.file("n.bmp").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u) << "a new picture is readable by others, as any new file";

    SavePng(p, dir.file("s.png"));
    EXPECT_EQ(LoadPictureFile(dir.file("s.png")), p) << "PNG keeps the colours";
}

TEST(PictureFile, FailedSaveLeavesTheOldFileAndSaysWhy) {
    TempDir dir;
    EXPECT_THROW(SaveBmp(Picture{}, dir.file("e.bmp")), Error);
    EXPECT_FALSE(test::fileExists(dir.file("e.bmp")));
    try {
        SaveBmp(Picture::filled(8, 8, kBlack), dir.file("no/such/folder.bmp"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/folder.bmp"), std::string::npos) << e.what();
    }

    // A folder the user may not write into: the old file stays as it was, and nothing is left behind.
    const std::string folder = dir.file("ro");
    std::filesystem::create_directory(folder);
    test::writeText(folder + "/old.bmp", "old");
    ::chmod((folder + "/old.bmp").c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    const int status = test::runAsNobody([&] {
        try {
            SaveBmp(Picture::filled(8, 8, kBlack), folder + "/old.bmp");
            return false;
        } catch (const Error& e) {
            return std::string(e.what()).find("old.bmp") != std::string::npos;
        }
    });
    ::chmod(folder.c_str(), 0755);
    if (status == 77)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::readText(folder + "/old.bmp"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// An RLE stream need not state its size, so where the file ends is checked against the stream itself:
// cut before its last row is drawn it is refused, cut only of the markers after that row it loads.
TEST(PictureFile, AnRleBmpWithoutItsImageSizeIsRefusedOnlyWhenCutIntoItsRows) {
    TempDir dir;
    const std::vector<uint8_t> whole = test::rleBmp(104, 80);
    Picture squares = Picture::filled(104, 80, kWhite);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 104; ++x)
            if ((x / 8 + (79 - y) / 8) % 2 == 0) // rows are stored bottom-up
                squares.setPixel(x, y, kBlack);
    const struct {
        size_t keep;
        bool loads;
    } cuts[] = {
        {whole.size(), true},      {whole.size() - 2, true}, // no end of bitmap
        {whole.size() - 4, true},                            // nor the last row's end of line
        {whole.size() - 5, false},                           // the last run without its colour
        {whole.size() / 2, false}, {test::kRleBmpPixelsAt + 1, false}, {test::kRleBmpPixelsAt, false},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.keep);
        test::writeFile(dir.file("rle.bmp"), {whole.begin(), whole.begin() + static_cast<long>(cut.keep)});
        if (cut.loads) {
            EXPECT_EQ(LoadPictureFile(dir.file("rle.bmp")), squares);
            continue;
        }
        try {
            LoadPictureFile(dir.file("rle.bmp"));
            ADD_FAILURE() << "loaded";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(dir.file("rle.bmp") +
                                                 "\": it is cut short: its RLE data ends at byte " +
                                                 std::to_string(cut.keep)),
                      std::string::npos)
                << e.what();
        }
    }
}

// The suite's RLE files, good and bad, load as they did when their image size is taken out. Cut in half
// they are refused, unless (bad ones) their deltas and line ends ran past the last row before the cut.
TEST(PictureFile, BmpSuiteRleFilesNeedNoImageSize) {
    const std::filesystem::path suite = X35_BMPSUITE_DIR;
    if (!std::filesystem::is_directory(suite))
        GTEST_SKIP() << "no BMP suite at " << suite;
    TempDir dir;
    size_t seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(suite)) {
        std::vector<uint8_t> bytes =
            entry.is_regular_file() ? test::readFile(entry.path()) : std::vector<uint8_t>{};
        if (bytes.size() < 54 || bytes[14] != 40 || (bytes[30] != 1 && bytes[30] != 2))
            continue;
        ++seen;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        std::optional<Picture> whole;
        try {
            whole = LoadPictureFile(path);
        } catch (const Error&) {
        }
        std::fill_n(bytes.begin() + 34, 4, 0);
        test::writeFile(dir.file("nosize.bmp"), bytes);
        try {
            const Picture p = LoadPictureFile(dir.file("nosize.bmp"));
            EXPECT_TRUE(whole && p == *whole) << "loads only without its size, or otherwise";
        } catch (const Error& e) {
            EXPECT_FALSE(whole) << e.what();
        }
        bytes.resize(bytes.size() / 2);
        test::writeFile(dir.file("half.bmp"), bytes);
        try {
            const Picture p = LoadPictureFile(dir.file("half.bmp"));
            EXPECT_TRUE(whole && p == *whole) << "half of it loaded, and not as the whole";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
        }
    }
    EXPECT_GT(seen, 0u);
}

TEST(PictureFile, BmpSuiteGoodFilesLoadAndNoFileCrashes) {
    const std::filesystem::path suite = X35_BMPSUITE_DIR;
    if (!std::filesystem::is_directory(suite))
        GTEST_SKIP() << "no BMP suite at " << suite;
    size_t good = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(suite)) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        const bool mustLoad = entry.path().parent_path().filename() == "g";
        try {
            const Picture p = LoadPictureFile(path);
            EXPECT_FALSE(p.empty()) << path;
            EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * p.height) << path;
            good += mustLoad ? 1 : 0;
        } catch (const Error& e) {
            EXPECT_FALSE(mustLoad) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_GT(good, 0u);
}

} // namespace
} // namespace x35

namespace x35 {
namespace {

// Whether loading the file fails with a message that holds each of the parts.
void expectRefusal(const std::string& path, const std::vector<std::string>& parts) {
    try {
        LoadPictureFile(path);
        ADD_FAILURE() << path << " loaded";
    } catch (const Error& e) {
        for (const std::string& part : parts)
            EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("damaged or of a kind"), std::string::npos) << e.what();
    }
}

TEST(PictureFile, ATooLargePictureAndAFileCutInItsHeadersAreCalledWhatTheyAre) {
    TempDir dir;
    // An 8-bit RLE picture of 20000 x 20000 that ends at once: a few bytes on disk, 1.6 GB of pixels.
    std::vector<uint8_t> huge(54 + 1024 + 2, 0);
    test::putBmpHeaders(huge, 54 + 1024, 20000, 20000, 8, 1);
    huge[34] = 2; // the RLE data's size: one end-of-bitmap
    huge[54 + 1024 + 1] = 1;
    test::writeFile(dir.file("huge.bmp"), huge);
    expectRefusal(dir.file("huge.bmp"), {"it is 20000 x 20000 pixels, too large to take"});
    // A header of a size of no kind is read as the core header, 16-bit sides: 10000 x 10000 is too large.
    std::vector<uint8_t> odd(14 + 20 + 3 * 256 + 2, 0);
    test::putBmpHeaders(odd, 14 + 20 + 3 * 256, 0, 0, 8);
    putLe32(&odd[14], 20);
    putLe16(&odd[18], 10000);
    putLe16(&odd[20], 10000);
    putLe16(&odd[22], 1);
    putLe16(&odd[24], 8);
    test::writeFile(dir.file("odd.bmp"), odd);
    expectRefusal(dir.file("odd.bmp"), {"it is 10000 x 10000 pixels, too large to take"});

    // A BMP cut after 20 bytes: its headers are not whole, and its file header says how long it was.
    std::vector<uint8_t> bmp(54 + 8 * 4, 0);
    test::putBmpHeaders(bmp, 54, 8, 8, 1);
    bmp.resize(20);
    test::writeFile(dir.file("cut.bmp"), bmp);
    expectRefusal(dir.file("cut.bmp"), {"it is cut short: 20 of 86 bytes"});
}

} // namespace
} // namespace x35
