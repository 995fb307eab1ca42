/*
 * Turns numbers, bytes and paths into display or command-line text, and compares names regardless
 * of ASCII case. Both number formatters build on one digit routine; the byte dump indexes the same
 * digit table directly. The suffix and equality tests share one per-character fold, so they agree
 * on which letters match.
 */
#include "base/hex_text.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace x35 {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The loop body runs before its test, so zero still gives one digit. 0x1A3 yields 3, A, 1, each
// put in front; minDigits 5 then makes it 001A3.
std::string digitsOf(uint64_t value, int minDigits) {
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(digits.size()) < minDigits)
        digits.insert(digits.begin(), static_cast<size_t>(minDigits) - digits.size(), '0');
    return digits;
}

} // namespace

std::string hexText(uint32_t value, int minDigits) {
    return digitsOf(value, minDigits);
}

std::string hexBytes(std::span<const uint8_t> bytes) {
    std::string text(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

std::string offsetText(uint64_t offset) {
    return "0x" + digitsOf(offset, 1);
}

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string shellQuoted(const std::string& path) {
    // An empty path must be quoted, or the shell would see no argument.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("_-./+=:,@%").find(c) != std::string_view::npos;
    });
    if (plain)
        return path;
    std::string text = "'";
    // Single quotes allow no escape inside, so a quote closes the text, adds an escaped one and
    // reopens it.
    for (const char c : path)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

bool hasExtension(std::string_view path, std::string_view extension) {
    // The length test comes first because the subtraction would wrap on a shorter path.
    return path.size() >= extension.size() &&
           sameIgnoringAsciiCase(path.substr(path.size() - extension.size()), extension);
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

} // namespace x35
