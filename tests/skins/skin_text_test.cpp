/*
 * Checks decodeSkinText against a table of byte strings, then against each byte from 0x80 to 0xFF.
 * The rule under test is all or nothing: text that is valid UTF-8 comes back unchanged, and one
 * bad sequence makes the whole text be read as Windows-1251. Each result also has to pass
 * isValidUtf8.
 */
#include "skins/skin_text.h"

#include <gtest/gtest.h>

#include <string>

namespace x35 {
namespace {

struct TextCase {
    const char* name;
    std::string bytes;
    std::string shown; // UTF-8
};

// Windows-1251 texts are written as bytes; what the window shows, as UTF-8 literals.
const TextCase kCases[] = {
    {"empty", "", ""},
    {"ascii", "DEFAULT <b>x</b>", "DEFAULT <b>x</b>"},
    {"utf8 cyrillic kept", "Скин Мой", "Скин Мой"},
    {"utf8 four-byte kept", "\xF0\x9F\x93\xB1", "\xF0\x9F\x93\xB1"},
    {"cp1251 cyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
    {"cp1251 after ascii", "Skin \xEC\xEE\xE9", "Skin мой"},
    {"cp1251 letters outside the alphabet block", "\xA8\xB8\xB9\xB2\xB3\xAA\xBA\xAF\xBF\xA5\xB4",
     "Ёё№ІіЄєЇїҐґ"},
    {"cp1251 punctuation", "\x88\x85\x96\x97\xAB\xBB\x99", "€…–—«»™"},
    {"cp1251 first and last letter", "\xC0\xFF", "Ая"},
    {"unassigned 0x98", "a\x98", "a\xEF\xBF\xBD"},
    // Byte runs that are no UTF-8: each sends the whole text to Windows-1251.
    {"lone continuation byte", "\x80", "Ђ"},
    {"overlong slash", "\xC0\xAF", "АЇ"},
    {"surrogate", "\xED\xA0\x80", "н\u00A0Ђ"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "фђЂЂ"},
    {"sequence cut at the end", "\xD0\x9F\xD1", "РџС"},
    {"utf8 letter then cp1251 letter", "\xD0\x9F\xEF", "Рџп"},
};

TEST(DecodeSkinText, KeepsUtf8AndReadsAnythingElseAsWindows1251) {
    for (const TextCase& c : kCases) {
        const std::string shown = decodeSkinText(c.bytes);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_TRUE(isValidUtf8(shown)) << c.name;
    }
}

TEST(DecodeSkinText, EveryByteAfterAsciiGivesValidUtf8) {
    // The counter is an int because a char could not reach 0x100 to end the loop.
    for (int b = 0x80; b < 0x100; ++b) {
        const std::string bytes = std::string("x") + static_cast<char>(b);
        const std::string shown = decodeSkinText(bytes);
        EXPECT_TRUE(isValidUtf8(shown)) << b;
        // One high byte after a letter is never valid UTF-8, so it has to be replaced: for 0x80
        // the result is x and the two bytes of U+0402.
        EXPECT_NE(shown, bytes) << b;
        EXPECT_EQ(shown.front(), 'x') << b;
    }
}

} // namespace
} // namespace x35
