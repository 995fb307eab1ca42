/*
 * Converts between RGB pictures and packed rows of one bit per pixel. Decoding copies eight
 * ready-made pixels for each byte from a table built at compile time. Both encoders share
 * encodeWith and differ only in the test that calls a pixel black. Rows start on a byte boundary,
 * so a picture encoded and decoded again comes back at its padded width.
 */
#include "pictures/packed_codec.h"

#include <array>
#include <cstring>

namespace x35 {

Picture Picture::filled(int width, int height, uint32_t rgb) {
    Picture p;
    if (width <= 0 || height <= 0)
        return p;
    p.width = width;
    p.height = height;
    p.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), rgb);
    return p;
}

namespace {

// The eight pixels of every byte value, so that decoding copies whole runs instead of testing bits.
using Octet = std::array<uint32_t, 8>;
constexpr std::array<Octet, 256> makeOctets() {
    std::array<Octet, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int i = 0; i < 8; ++i)
            table[byte][i] = (byte & (0x80 >> i)) ? kBlack : kWhite;
    return table;
}
constexpr std::array<Octet, 256> kOctets = makeOctets();

} // namespace

Picture DecodePicture(std::span<const uint8_t> packed, uint8_t width, uint8_t height) {
    // The sum is made in int, so a width of 255 does not wrap in eight bits: 262 / 8 gives 32
    // bytes.
    const int bytesPerRow = (width + 7) / 8;
    if (bytesPerRow == 0 || height == 0)
        return {};
    // This reserves exactly eight pixels for each byte visited below, so out, which moves on by
    // eight each time, never passes the end.
    Picture picture = Picture::filled(8 * bytesPerRow, height, kWhite);
    uint32_t* out = picture.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int j = 0; j < bytesPerRow; ++j) {
            const size_t at =
                static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow) + static_cast<size_t>(j);
            const uint8_t byte = at < packed.size() ? packed[at] : 0;
            std::memcpy(out, kOctets[byte].data(), sizeof(Octet));
            out += 8;
        }
    }
    return picture;
}

int luminanceOf(uint32_t rgb) {
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // The weights add up to 1000 and the 500 rounds to the nearest value: pure red gives 76745 /
    // 1000 = 76.
    return static_cast<int>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

namespace {

template <typename IsBlack> PackedPicture encodeWith(const Picture& source, IsBlack isBlack) {
    if (source.empty())
        return {};
    // The window only encodes padded sources; a narrower one gets white (0) bits past its last column
    // rather than reading outside its pixels.
    const int bytesPerRow = (source.width + 7) / 8;
    PackedPicture packed(static_cast<size_t>(bytesPerRow) * static_cast<size_t>(source.height), 0);
    uint8_t* out = packed.data();
    for (int y = 0; y < source.height; ++y) {
        const uint32_t* row =
            source.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(source.width);
        for (int j = 0; j < bytesPerRow; ++j) {
            const int first = 8 * j;
            unsigned byte = 0;
            if (source.width - first >= 8) {
                for (int i = 0; i < 8; ++i)
                    byte = byte << 1 | (isBlack(row[first + i]) ? 1u : 0u);
            } else {
                // In a row 13 wide the second byte has five pixels. They are set from bit 7
                // downwards and the low three bits stay 0; shifting as in the full case would
                // leave them at the wrong end.
                for (int i = 0; i < source.width - first; ++i)
                    byte |= isBlack(row[first + i]) ? 0x80u >> i : 0u;
            }
            *out++ = static_cast<uint8_t>(byte);
        }
    }
    return packed;
}

} // namespace

PackedPicture EncodePicture(const Picture& source) {
    // The mask drops the top byte, so 0xFF000000 counts as pure black too.
    return encodeWith(source, [](uint32_t rgb) { return (rgb & 0xFFFFFF) == 0; });
}

PackedPicture EncodePicture(const Picture& source, int threshold) {
    return encodeWith(source, [threshold](uint32_t rgb) { return luminanceOf(rgb) < threshold; });
}

} // namespace x35
