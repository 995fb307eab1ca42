/*
 * Decides in which of two encodings a skin's text stands and turns it into UTF-8 for showing. A
 * text that is valid UTF-8 throughout is taken as UTF-8, anything else as Windows-1251 with one
 * byte per character. decodeSkinText and skinTextPrefixLength both put the whole text to
 * isValidUtf8, so a given text is counted and decoded by the same reading.
 */
#include "skins/skin_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace x35 {

namespace {

// Windows-1251 0x80..0xBF; 0xC0..0xFF are the Cyrillic letters U+0410..U+044F in alphabetical order.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

char16_t fromCp1251(uint8_t b) {
    if (b < 0x80)
        return b;
    if (b < 0xC0)
        return kCp1251High[b - 0x80];
    return static_cast<char16_t>(0x0410 + (b - 0xC0));
}

} // namespace

// The lead byte carries the length and the top bits, each later byte six more: U+0416 becomes D0
// 96. The caller must pass a code point up to 0x10FFFF that is no surrogate.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<uint8_t>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The allowed range of the second byte shuts out overlong forms (E0, F0), surrogates (ED) and
        // code points past U+10FFFF (F4); C0, C1 and F5..FF never start a sequence.
        size_t length = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // Tested before any later byte is read; i is below the size, so the subtraction cannot
        // wrap.
        if (bytes.size() - i < length)
            return false;
        const auto second = static_cast<uint8_t>(bytes[i + 1]);
        if (second < low || second > high)
            return false;
        for (size_t k = 2; k < length; ++k) {
            if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// One bad sequence sends the whole text through the Windows-1251 reading: a lone byte C6 is no
// valid UTF-8, so it becomes U+0416, written as D0 96. Plain ASCII comes out the same either way.
std::string decodeSkinText(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
        appendUtf8(out, fromCp1251(static_cast<uint8_t>(c)));
    return out;
}

size_t skinTextPrefixLength(std::string_view bytes, size_t characters) {
    if (!isValidUtf8(bytes))
        return std::min(bytes.size(), characters);
    // In valid UTF-8 every byte but a continuation byte (10xxxxxx) starts a character.
    size_t seen = 0;
    // The count goes up only at start bytes, and the byte that starts one character too many gives
    // the length: three two-byte letters start at 0, 2 and 4, so a limit of 2 returns 4.
    for (size_t i = 0; i < bytes.size(); ++i)
        if ((static_cast<uint8_t>(bytes[i]) & 0xC0) != 0x80 && seen++ == characters)
            return i;
    return bytes.size();
}

} // namespace x35
