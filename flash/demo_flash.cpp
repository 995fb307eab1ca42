#include "flash/demo_flash.h"

#include "base/error.h"
#include "base/file_layer.h"
#include "base/le.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace x35 {

namespace {

// Pictures go in a stretch of the flash that no fixed place of the format touches.
constexpr uint32_t kPictureArea = 0x0A0000;

// A 3 x 5 pixel font of the ten digits, one row per entry, bit 2 leftmost.
constexpr std::array<std::array<uint8_t, 5>, 10> kDigitFont = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 2, 2, 2},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

constexpr std::array<DemoPictureShape, 10> kEverydayShapes = {{
    {101, 80},
    {101, 64},
    {96, 65},
    {80, 40},
    {32, 32},
    {16, 16},
    {48, 12},
    {24, 24},
    {64, 48},
    {101, 16},
}};

struct Canvas {
    uint8_t* bytes;
    PictureEntry shape;
    void set(int x, int y) const {
        if (x < 0 || y < 0 || x >= shape.Width || y >= shape.Height)
            return;
        bytes[y * shape.BytesPerRow() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
};

void drawPicture(const Canvas& c, size_t number) {
    const int w = c.shape.Width, h = c.shape.Height;
    for (int x = 0; x < w; ++x) {
        c.set(x, 0);
        c.set(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        c.set(0, y);
        c.set(w - 1, y);
    }
    const std::string digits = std::to_string(number);
    const int glyphs = static_cast<int>(digits.size());
    int scale = 1;
    while ((glyphs * 4 - 1) * (scale + 1) <= w - 4 && 5 * (scale + 1) <= h - 4)
        ++scale;
    const int left = (w - (glyphs * 4 - 1) * scale) / 2, top = (h - 5 * scale) / 2;
    for (int g = 0; g < glyphs; ++g)
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (kDigitFont[digits[g] - '0'][row] & (4 >> col))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            c.set(left + (g * 4 + col) * scale + dx, top + row * scale + dy);
}

void putBlock(std::vector<uint8_t>& image, size_t k, uint32_t start, uint32_t end) {
    const uint64_t at = kCrcTableOffset + 8 * k;
    putLe32(image.data() + at, start);
    putLe32(image.data() + at + 4, end);
}

} // namespace

DemoPictureShape demoPictureShape(size_t k, size_t count) {
    constexpr std::array<DemoPictureShape, 9> kFirst = {{
        {101, 80},
        {8, 8},
        {9, 5},
        {1, 1},
        {101, 80},
        {255, 1},
        {0, 16},
        {16, 0},
        {104, 80},
    }};
    if (k + kDemoBlankEntries >= count)
        return {0xFF, 0xFF};
    if (k < kFirst.size())
        return kFirst[k];
    return kEverydayShapes[k % kEverydayShapes.size()];
}

namespace {

// Something that looks like code everywhere, so that the checksum has work to do.
void fillWithCode(std::vector<uint8_t>& image) {
    uint32_t state = 0x35C35Eu;
    for (auto& byte : image) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
}

// Every picture of the table drawn, and its entry pointing at it; the last entries blank, as in real
// tables, unless every picture is the largest.
void placePictures(std::vector<uint8_t>& image, const DemoFlashOptions& options, uint32_t shift) {
    const PictureTableLocation where = pictureTableLocation(options.model);
    const size_t count = where.count();
    uint32_t next = (options.largestPictures ? static_cast<uint32_t>(kDemoFlashSize) : kPictureArea) + shift;
    for (size_t k = 0; k < count; ++k) {
        uint8_t* entry = image.data() + where.first + 8 * k;
        const DemoPictureShape shape =
            options.largestPictures ? DemoPictureShape{255, 255} : demoPictureShape(k, count);
        if (!options.largestPictures && k + kDemoBlankEntries >= count) {
            std::memset(entry, 0xFF, 8);
            continue;
        }
        const PictureEntry pe{shape.width, shape.height, 0, 0};
        std::memset(image.data() + next, 0, pe.PackedSize());
        drawPicture({image.data() + next, pe}, k + 1);
        // Real tables reach the same bytes through each of the flash's mirrors, sometimes with the
        // offset's two ignored top bits set. Bytes behind the first 4 MiB have only the top mirror.
        const uint32_t phone =
            next >= kDemoFlashSize ? next + 0xC00000u : next + 0x400000u * static_cast<uint32_t>(k % 4);
        entry[0] = shape.width;
        entry[1] = shape.height;
        entry[2] = static_cast<uint8_t>(k);
        entry[3] = 0x00;
        const uint16_t page = static_cast<uint16_t>(phone >> 14);
        const uint16_t offset = static_cast<uint16_t>((phone & 0x3FFF) | ((k % 3) << 14));
        putLe16(entry + 4, offset);
        putLe16(entry + 6, page);
        next += pe.PackedSize();
    }
}

// The checksum's own page: block table, then the version and model bytes, empty (0xFF) elsewhere; the
// stored pair zero.
void layCrcPage(std::vector<uint8_t>& image, const DemoFlashOptions& options) {
    std::memset(image.data() + kCrcTableOffset, 0xFF, kCrcTablePageEnd - kCrcTableOffset);
    // Blocks cover everything but the table page, the stored pair and the excluded pair exactly once,
    // and several of them start or end inside a page.
    putBlock(image, 0, 0x000000, 0x07C000);
    putBlock(image, 1, 0x07FFFC, 0x080000);
    putBlock(image, 2, 0x080000, 0x1FF002);
    putBlock(image, 3, 0x1FF002, 0x36F00A);
    putBlock(image, 4, 0x36F00A, static_cast<uint32_t>(kDemoFlashSize));
    image[kVersionOffset] = options.version;
    image[kModelOffset] = options.model == PhoneModel::C3I ? 0x43 : 0x53;
    putLe16(image.data() + kExcludedPairOffset, 0x0102);
    putLe16(image.data() + kExcludedPairOffset + 2, 0x0304);
    putLe32(image.data() + kStoredCrcOffset, 0);
}

} // namespace

std::vector<uint8_t> MakeDemoFlash(const DemoFlashOptions& options) {
    if (options.layout < 0 || options.layout > kMaxDemoLayout)
        throw Error("The demo layout must be 0 to " + std::to_string(kMaxDemoLayout) + ", not " +
                    std::to_string(options.layout) + ".");
    const uint32_t shift = kDemoLayoutShift * static_cast<uint32_t>(options.layout);
    const uint32_t largest = PictureEntry{255, 255, 0, 0}.PackedSize();
    const uint64_t count = pictureTableLocation(options.model).count();
    std::vector<uint8_t> image(options.largestPictures ? kDemoFlashSize + shift + uint64_t{largest} * count
                                                       : kDemoFlashSize);
    fillWithCode(image);
    placePictures(image, options, shift);
    layCrcPage(image, options);
    return image;
}

void WriteDemoFlash(const std::string& path, const DemoFlashOptions& options, ExistingFile existing) {
    std::vector<uint8_t> image = MakeDemoFlash(options);
    // The checksum is computed over the image in memory, so the file is written once, whole.
    const FlashView view(image, path);
    if (options.version >= kFirstCrcVersion) {
        const std::vector<uint8_t> pair = crcBytes(ComputeFlashCrc(view, ReadCrcBlockTable(view)));
        std::copy(pair.begin(), pair.end(), image.begin() + kStoredCrcOffset);
    }
    OutputOptions output;
    output.replaceExisting = existing == ExistingFile::Replace;
    output.failurePrefix = "Cannot write the demo flash ";
    replaceFile(path, image, output);
}

} // namespace x35
