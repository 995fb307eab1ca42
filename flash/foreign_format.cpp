#include "flash/foreign_format.h"

#include "base/le.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace x35 {

namespace {

bool startsWith(std::span<const uint8_t> head, std::string_view mark) {
    return head.size() >= mark.size() &&
           std::equal(mark.begin(), mark.end(), head.begin(),
                      [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

// "BM" alone is far too likely in code: the size field must equal the file's length and the info
// header must have one of the sizes that BMP writers use.
bool isBmp(std::span<const uint8_t> head, uint64_t fileSize) {
    if (head.size() < 18 || head[0] != 'B' || head[1] != 'M')
        return false;
    static constexpr std::array<uint32_t, 7> kInfoHeaderSizes{12, 40, 52, 56, 64, 108, 124};
    const uint32_t infoSize = le32(head.data() + 14);
    return le32(head.data() + 2) == fileSize &&
           std::find(kInfoHeaderSizes.begin(), kInfoHeaderSizes.end(), infoSize) != kInfoHeaderSizes.end();
}

// gzip: the two magic bytes, compression method 8 (deflate, the only one defined), reserved flag bits clear.
bool isGzip(std::span<const uint8_t> head) {
    return head.size() >= 4 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08 && (head[3] & 0xE0) == 0;
}

// JPEG: start of image, then the marker of an application segment (APP0..APP15) or a quantisation table.
bool isJpeg(std::span<const uint8_t> head) {
    return head.size() >= 4 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF &&
           ((head[3] >= 0xE0 && head[3] <= 0xEF) || head[3] == 0xDB);
}

} // namespace

std::optional<std::string> foreignFormatOf(std::span<const uint8_t> head, uint64_t fileSize) {
    using namespace std::string_view_literals;
    struct Signature {
        std::string_view mark;
        const char* name;
    };
    static constexpr std::array<Signature, 9> kSignatures{{
        {"\x89PNG\r\n\x1A\n"sv, "a PNG image"},
        {"GIF87a"sv, "a GIF image"},
        {"GIF89a"sv, "a GIF image"},
        {"PK\x03\x04"sv, "a ZIP archive"},
        {"PK\x05\x06"sv, "a ZIP archive"},
        {"PK\x07\x08"sv, "a ZIP archive"},
        {"7z\xBC\xAF\x27\x1C"sv, "a 7z archive"},
        {"\x7F"
         "ELF"sv,
         "an ELF program"},
        {"%PDF-"sv, "a PDF document"},
    }};
    for (const Signature& s : kSignatures)
        if (startsWith(head, s.mark))
            return s.name;
    if (isBmp(head, fileSize))
        return "a BMP image";
    if (isGzip(head))
        return "a gzip archive";
    if (isJpeg(head))
        return "a JPEG image";
    return std::nullopt;
}

} // namespace x35
