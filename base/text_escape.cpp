#include "base/text_escape.h"

#include <cstdint>

namespace x35 {

namespace {

// The length of the valid UTF-8 sequence that starts at text[at], or 0 when none does. Valid means the
// shortest form of a code point up to U+10FFFF that is not a surrogate, as RFC 3629 has it.
size_t sequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // below is an overlong form
        if (lead == 0xED)
            high = 0x9F; // above are the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // above is past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string escapedText(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto b = static_cast<uint8_t>(text[at]);
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++at;
            continue;
        }
        if (const size_t n = b >= 0x80 ? sequenceLength(text, at) : 0) {
            out.append(text.substr(at, n));
            at += n;
            continue;
        }
        // One byte at a time: the next one may start a valid sequence of its own.
        out += "\\x";
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
        ++at;
    }
    return out;
}

} // namespace x35
