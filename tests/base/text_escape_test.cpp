// Text from files on one line of a terminal: what passes as it is and what becomes \xNN.

#include "base/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace x35 {
namespace {

TEST(EscapedText, KeepsValidUtf8AndEscapesEachByteOfWhatIsNot) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "skin-insert 5_wbmp", "skin-insert 5_wbmp"},
        {"empty", "", ""},
        {"backslashStaysItself", "a\\x41b", "a\\x41b"},
        {"twoThreeAndFourByteSequences", "Версия €𝄞", "Версия €𝄞"},
        {"controlBytes", std::string("a\tb\nc\rd\x1B[2Je\0f", 14), "a\\x09b\\x0Ac\\x0Dd\\x1B[2Je\\x00f"},
        {"delete", "a\x7F", "a\\x7F"},
        // C1 controls steer a terminal in their UTF-8 form too (CSI, OSC): escaped as that form. The
        // characters around them stay.
        {"c1AsUtf8", "\xC2\x85", "\\xC2\\x85"},
        {"csiAsUtf8", "a\xC2\x9B" "2Jb", "a\\xC2\\x9B2Jb"},
        {"oscAsUtf8", "\xC2\x9D" "0;title\x07", "\\xC2\\x9D0;title\\x07"},
        {"firstAndLastC1", "\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\xC2\xA0"},
        // The characters that reorder what follows: "evil\u202Egnp.exe" would show as "evilexe.png".
        {"rightToLeftOverride", "evil\xE2\x80\xAEgnp.exe", "evil\\xE2\\x80\\xAEgnp.exe"},
        {"embeddingsAndIsolates", "\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\xE2\\x80\\xAA\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
        {"marks", "\xE2\x80\x8F\xD8\x9C", "\\xE2\\x80\\x8F\\xD8\\x9C"},
        {"neighboursStay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5"},
        {"loneContinuation", "a\x80z", "a\\x80z"},
        {"latin1Byte", "caf\xE9", "caf\\xE9"},
        {"leadWithoutItsContinuation", "\xE2\x82z", "\\xE2\\x82z"},
        {"cutAtTheEnd", "ok\xF0\x9F\x98", "ok\\xF0\\x9F\\x98"},
        {"overlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlongThreeBytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"pastTheLastCodePoint", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"leadF5", "\xF5\x80", "\\xF5\\x80"},
        // After a bad byte the next one is read afresh: here it starts a valid sequence.
        {"badByteThenValid", "\xFF\xC3\xA9", "\\xFF\xC3\xA9"},
        {"lastCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapedText(c.in), c.out);
        // What comes out is printable and escaping it again changes nothing.
        EXPECT_EQ(escapedText(c.out), c.out);
    }
}

TEST(EscapedText, EveryByteOutsideUtf8ComesOutAsItsOwnEscape) {
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const bool plain = b >= 0x20 && b < 0x7F;
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const std::string escaped = std::string("\\x") + kDigits[b >> 4] + kDigits[b & 0x0F];
        EXPECT_EQ(escapedText(one), plain ? one : escaped) << b;
    }
}

} // namespace
} // namespace x35
