#include "pictures/packed_codec.h"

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

Picture DecodePicture(std::span<const uint8_t> packed, uint8_t width, uint8_t height) {
    const int bytesPerRow = (width + 7) / 8;
    if (bytesPerRow == 0 || height == 0)
        return {};
    Picture picture = Picture::filled(8 * bytesPerRow, height, kWhite);
    uint32_t* out = picture.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int j = 0; j < bytesPerRow; ++j) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow) + static_cast<size_t>(j);
            const uint8_t byte = at < packed.size() ? packed[at] : 0;
            for (int i = 0; i < 8; ++i)
                *out++ = (byte & (0x80u >> i)) ? kBlack : kWhite;
        }
    }
    return picture;
}

int luminanceOf(uint32_t rgb) {
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return static_cast<int>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

namespace {

template <typename IsBlack>
PackedPicture encodeWith(const Picture& source, IsBlack isBlack) {
    if (source.empty())
        return {};
    // The window only encodes padded sources; a narrower one gets white (0) bits past its last column
    // rather than reading outside its pixels.
    const int bytesPerRow = (source.width + 7) / 8;
    PackedPicture packed(static_cast<size_t>(bytesPerRow) * static_cast<size_t>(source.height), 0);
    uint8_t* out = packed.data();
    for (int y = 0; y < source.height; ++y) {
        const uint32_t* row = source.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(source.width);
        for (int j = 0; j < bytesPerRow; ++j) {
            uint8_t byte = 0;
            const int first = 8 * j;
            const int count = source.width - first < 8 ? source.width - first : 8;
            for (int i = 0; i < count; ++i)
                if (isBlack(row[first + i]))
                    byte |= static_cast<uint8_t>(0x80u >> i);
            *out++ = byte;
        }
    }
    return packed;
}

} // namespace

PackedPicture EncodePicture(const Picture& source) {
    return encodeWith(source, [](uint32_t rgb) { return (rgb & 0xFFFFFF) == 0; });
}

PackedPicture EncodePicture(const Picture& source, int threshold) {
    return encodeWith(source, [threshold](uint32_t rgb) { return luminanceOf(rgb) < threshold; });
}

} // namespace x35
