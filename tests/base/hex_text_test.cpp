// Case that does not depend on the locale: the window runs under the user's locale, and a Latin-1 one
// would otherwise lower-case bytes of UTF-8 names.

#include "base/hex_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace x35 {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChangeWhateverTheLocale) {
    const struct {
        const char* name;
        std::string in;
        std::string lower;
    } cases[] = {
        {"letters", "S35 C35i", "s35 c35i"},
        {"bracketsAndDigits", "[SIEMENS SKIN ID] 1_WBMP", "[siemens skin id] 1_wbmp"},
        {"pastZAndBeforeA", "@[`{", "@[`{"},
        {"latin1Capital", "\xC4\xD6", "\xC4\xD6"},
        {"utf8Capital", "\xC3\x84", "\xC3\x84"},
        {"empty", "", ""},
    };
    // A locale in which tolower would change the Latin-1 bytes, where the system has one.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lowerAscii(c.in), c.lower);
        EXPECT_TRUE(sameIgnoringAsciiCase(c.in, c.lower));
    }
    std::setlocale(LC_CTYPE, before.c_str());
    EXPECT_FALSE(sameIgnoringAsciiCase("\xC4", "\xE4"));
    EXPECT_FALSE(sameIgnoringAsciiCase("skin", "skins"));
    EXPECT_TRUE(hasExtension("A.SKN", ".skn"));
    EXPECT_FALSE(hasExtension("skn", ".skn"));
}

} // namespace
} // namespace x35
