#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace x35 {

inline constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;

// The core's own picture: RGB pixels 0xRRGGBB, row-major, top row first. QImage stays at the file
// boundary so that the codec and the commands run (and are tested) without any image library.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    static Picture filled(int width, int height, uint32_t rgb);
    uint32_t pixel(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
    }
    void setPixel(int x, int y, uint32_t rgb) {
        pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] = rgb;
    }
    bool empty() const { return width <= 0 || height <= 0; }

    bool operator==(const Picture&) const = default;
};

// 8 * ceil(width / 8): the width a picture has once its last byte of each row is filled.
inline constexpr int paddedWidthOf(int width) {
    return width <= 0 ? 0 : (width + 7) / 8 * 8;
}

} // namespace x35
