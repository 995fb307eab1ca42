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

// The code point of a valid sequence.
uint32_t codePointOf(std::string_view sequence) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(sequence[i])); };
    switch (sequence.size()) {
    case 2:
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// C1 controls (U+0080 to U+009F: CSI, OSC and the rest, which terminals take in their UTF-8 form too) and
// the characters that reorder what follows them (the bidirectional embeddings, overrides and isolates,
// and the marks): a file name holding U+202E shows its end first.
bool steersTheTerminal(std::string_view sequence) {
    const uint32_t c = codePointOf(sequence);
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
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
        const size_t n = b >= 0x80 ? sequenceLength(text, at) : 0;
        if (n > 0 && !steersTheTerminal(text.substr(at, n))) {
            out.append(text.substr(at, n));
            at += n;
            continue;
        }
        // A character that steers the terminal is escaped byte by byte, as its UTF-8 form; a byte of no
        // valid sequence alone, as the next one may start a valid sequence of its own.
        for (const char c : text.substr(at, n > 0 ? n : 1)) {
            const auto byte = static_cast<uint8_t>(c);
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        }
        at += n > 0 ? n : 1;
    }
    return out;
}

} // namespace x35
