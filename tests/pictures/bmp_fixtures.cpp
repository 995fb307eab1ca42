#include "tests/pictures/bmp_fixtures.h"

#include "pictures/picture_file.h"
#include "tests/support/test_support.h"

#include "base/error.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace x35::test {

namespace {

void put(std::vector<uint8_t>& v, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The 4 x 2 pattern of the hand-made variants: black, white, red, grey / white, black, grey, red.
const std::vector<uint32_t> kPalette4 = {0x000000, 0xFFFFFF, 0xFF0000, 0x808080};

Picture squares(int width, int height) {
    Picture p = Picture::filled(width, height, kWhite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x * 7 + y * 3) % 5 < 2)
                p.setPixel(x, y, kBlack);
    return p;
}

} // namespace

std::vector<uint8_t> handBmp(int width, int height, int bpp, uint32_t compression,
                             const std::vector<uint32_t>& palette, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> v{'B', 'M'};
    const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(palette.size());
    put(v, offset + static_cast<uint32_t>(data.size()), 4);
    put(v, 0, 4);
    put(v, offset, 4);
    put(v, 40, 4);
    put(v, static_cast<uint32_t>(width), 4);
    put(v, static_cast<uint32_t>(height), 4); // negative: top-down
    put(v, 1, 2);
    put(v, static_cast<uint32_t>(bpp), 2);
    put(v, compression, 4);
    put(v, static_cast<uint32_t>(data.size()), 4);
    put(v, 2835, 4);
    put(v, 2835, 4);
    put(v, static_cast<uint32_t>(palette.size()), 4);
    put(v, 0, 4);
    for (uint32_t c : palette)
        put(v, c, 4); // blue, green, red, 0 in file order
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> handMadeBmps() {
    return {
        // indices 0 1 2 3 / 1 0 3 2; rows bottom-up, each padded to 4 bytes
        {"4-bit", handBmp(4, 2, 4, 0, kPalette4, {0x10, 0x32, 0, 0, 0x01, 0x23, 0, 0})},
        {"4-bit top-down", handBmp(4, -2, 4, 0, kPalette4, {0x01, 0x23, 0, 0, 0x10, 0x32, 0, 0})},
        {"8-bit", handBmp(4, 2, 8, 0, kPalette4, {1, 0, 3, 2, 0, 1, 2, 3})},
        // RLE8: absolute runs and encoded runs, end of line, end of bitmap
        {"8-bit RLE",
         handBmp(4, 2, 8, 1, kPalette4, {1, 1, 1, 0, 1, 3, 1, 2, 0, 0, 0, 4, 0, 1, 2, 3, 0, 0, 0, 1})},
        {"4-bit RLE",
         handBmp(4, 2, 4, 2, kPalette4, {2, 0x10, 2, 0x32, 0, 0, 4, 0x01, 0, 0, 0, 1}) /* 1 0 / 3 2 */},
        // 16-bit 5-5-5: white 7FFF, red 7C00, grey 4210
        {"16-bit",
         handBmp(4, 2, 16, 0, {},
                 {0xFF, 0x7F, 0, 0, 0x10, 0x42, 0x00, 0x7C, 0, 0, 0xFF, 0x7F, 0x00, 0x7C, 0x10, 0x42})},
        {"24-bit top-down",
         handBmp(4, -2, 24, 0, {}, {0,   0,   0,   255, 255, 255, 0,   0,   255, 128, 128, 128,
                                    255, 255, 255, 0,   0,   0,   128, 128, 128, 0,   0,   255})},
        {"32-bit",
         handBmp(4, 2, 32, 0, {}, {255, 255, 255, 0, 0,   0,   0,   0, 128, 128, 128, 0, 0,   0,   255, 0,
                                   0,   0,   0,   0, 255, 255, 255, 0, 0,   0,   255, 0, 128, 128, 128, 0})},
    };
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> projectBmps() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out = handMadeBmps();
    out.push_back({"8-bit RLE ended early", handBmp(104, 80, 8, 1, {0xFF0000, 0xFFFFFF}, {104, 1, 0, 1})});
    out.push_back({"8-bit RLE with a delta",
                   handBmp(104, 80, 8, 1, {0xFF0000, 0xFFFFFF}, {104, 1, 0, 0, 0, 2, 0, 77, 0, 1})});
    const std::vector<uint8_t> rle = rleBmp(104, 80);
    out.push_back({"RLE squares", rle});
    for (const size_t cut : {size_t{2}, size_t{4}, size_t{5}, rle.size() / 2, rle.size() - kRleBmpPixelsAt - 1})
        out.push_back({"RLE squares less " + std::to_string(cut) + " bytes",
                       {rle.begin(), rle.end() - static_cast<long>(cut)}});
    std::vector<uint8_t> noSize = rle;
    std::fill_n(noSize.begin() + 2, 4, 0);
    out.push_back({"RLE squares without a file size", noSize});
    for (const auto& [w, h] : {std::pair{104, 3}, {13, 3}, {127, 64}, {1, 1}})
        out.push_back({"written " + std::to_string(w) + "x" + std::to_string(h), encodeBmp(squares(w, h))});
    std::vector<uint8_t> headers(54 + 8 * 4, 0);
    putBmpHeaders(headers, 54, 8, 8, 1);
    out.push_back({"headers cut at 20", {headers.begin(), headers.begin() + 20}});
    std::vector<uint8_t> huge(54 + 1024 + 2, 0);
    putBmpHeaders(huge, 54 + 1024, 20000, 20000, 8, 1);
    huge[34] = 2;
    huge[54 + 1024 + 1] = 1;
    out.push_back({"20000x20000 RLE", huge});
    return out;
}

std::string PixelsDigest::text() const {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::to_string(width) + "x" + std::to_string(height) + " " + hex;
}

PixelsDigest digestOf(int width, int height, const std::vector<uint32_t>& pixels) {
    uint64_t h = 0xcbf29ce484222325u;
    for (uint32_t p : pixels)
        for (int shift : {16, 8, 0}) {
            h ^= (p >> shift) & 0xFFu;
            h *= 0x100000001b3u;
        }
    return {width, height, h};
}

namespace {

std::string resultOf(const std::string& path) {
    try {
        const Picture p = LoadPictureFile(path);
        return digestOf(p.width, p.height, p.pixels).text();
    } catch (const Error&) {
        return "refused";
    }
}

} // namespace

std::vector<BmpRead> readBmps(const std::string& suiteDir, const std::string& scratchDir) {
    std::vector<BmpRead> rows;
    for (const char* folder : {"g", "q", "b"}) {
        const std::filesystem::path dir = std::filesystem::path(suiteDir) / folder;
        if (!std::filesystem::is_directory(dir))
            continue;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            rows.push_back({"suite", std::string(folder) + "/" + name, resultOf((dir / name).string())});
    }
    for (const auto& [name, bytes] : projectBmps()) {
        const std::string path = scratchDir + "/project.bmp";
        writeFile(path, bytes);
        rows.push_back({"project", name, resultOf(path)});
    }
    return rows;
}

std::string formatBmpReads(const std::vector<BmpRead>& rows) {
    std::string out = "# What each BMP reads to: WxH and the FNV-1a hash of its pixels, or refused.\n"
                      "# Made by x35_bmp_table (tests/pictures/bmp_table_tool.cpp) with the reader of the time.\n";
    for (const BmpRead& r : rows)
        out += r.source + "," + r.name + "," + r.result + "\n";
    return out;
}

std::vector<BmpRead> parseBmpReads(const std::string& text) {
    std::vector<BmpRead> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t a = line.find(','), b = line.rfind(',');
        if (a == std::string::npos || a == b)
            continue;
        rows.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return rows;
}

} // namespace x35::test
