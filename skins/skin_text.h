#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace x35 {

// A text value of a skin (SKINNAME, FLASHID, ...) as UTF-8 for showing. Skins carry no encoding: those
// made here and on current systems hold UTF-8, older ones made on Russian Windows systems hold
// Windows-1251. Text that is valid UTF-8 is kept as it is; anything else is read as Windows-1251. The
// result is always valid UTF-8 (the one byte that Windows-1251 leaves unassigned, 0x98, becomes U+FFFD).
std::string decodeSkinText(std::string_view bytes);

// How many of the text's bytes its first `characters` characters take, counted as decodeSkinText reads
// the whole text: a sequence of a valid UTF-8 text, a byte of one in Windows-1251. All of them when it has
// fewer characters.
size_t skinTextPrefixLength(std::string_view bytes, size_t characters);

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void appendUtf8(std::string& out, uint32_t codePoint);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut sequence.
bool isValidUtf8(std::string_view bytes);

} // namespace x35
