#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace x35 {

// Upper-case hexadecimal without prefix, zero-filled on the left to at least minDigits digits.
std::string hexText(uint32_t value, int minDigits);

// Each byte as two upper-case hexadecimal digits, in order, with nothing between them.
std::string hexBytes(std::span<const uint8_t> bytes);

// A file offset as a user reads it in messages: 0x followed by upper-case digits.
std::string offsetText(uint64_t offset);

// A path as messages quote it.
std::string quoted(const std::string& path);

// A path as a shell takes it back, for a command line a message offers to paste: as it is when it holds
// only characters no shell treats specially, else in single quotes ('my dump.bin', 'it'\''s.bin').
std::string shellQuoted(const std::string& path);

// Whether a file name ends in an extension, in any case of ASCII letters ("A.PNG" ends in ".png").
bool hasExtension(std::string_view path, std::string_view extension);

// ASCII letters in lower case and every other byte as it is, whatever the locale: names in files and on
// the command line match as they match on the platform the formats come from.
char lowerAscii(char c);
std::string lowerAscii(std::string_view text);
// Whether two texts are the same but for the case of ASCII letters.
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace x35
