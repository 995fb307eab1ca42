#include "pictures/png_reader.h"

#include "base/le.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

namespace x35 {

namespace {

// stb_image reads past checksums. As a PNG reader that checks them does, a chunk the picture needs (its
// type starts with a capital) whose checksum is wrong makes the file damaged, one it can do without is
// left out, and a chunk type that is not four letters is damaged. The chunks kept are copied into kept
// only when one is left out; the problem is empty when the file can be decoded.
std::string checkChunks(std::span<const uint8_t> f, std::vector<uint8_t>& kept) {
    size_t at = 8;
    while (at + 12 <= f.size()) {
        const uint64_t length = be32(&f[at]);
        if (length > f.size() - at - 12)
            break;
        const uint8_t* type = &f[at + 4];
        const std::string name(reinterpret_cast<const char*>(type), 4);
        for (const uint8_t t : name)
            if (!((t >= 'A' && t <= 'Z') || (t >= 'a' && t <= 'z')))
                return "a chunk's type is not four letters";
        const size_t end = at + 12 + static_cast<size_t>(length);
        if (crc32(0, type, static_cast<uInt>(4 + length)) != be32(&f[end - 4])) {
            if ((type[0] & 0x20) == 0)
                return "its " + name + " chunk's checksum is wrong";
            if (kept.empty())
                kept.assign(f.begin(), f.begin() + static_cast<long>(at));
        } else if (!kept.empty()) {
            kept.insert(kept.end(), f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(end));
        }
        at = end;
        if (name == "IEND")
            return {};
    }
    if (!kept.empty())
        kept.insert(kept.end(), f.begin() + static_cast<long>(at), f.end());
    return {};
}

// 16 bits to 8, rounded to the nearest.
uint8_t to8(uint16_t v) {
    return static_cast<uint8_t>((uint32_t{v} * 255u + 32767u) / 65535u);
}

uint32_t onWhite(uint32_t r, uint32_t g, uint32_t b, uint32_t opacity) {
    if (opacity == 255)
        return r << 16 | g << 8 | b;
    const auto blend = [opacity](uint32_t v) { return (v * opacity + 255 * (255 - opacity) + 127) / 255; };
    return blend(r) << 16 | blend(g) << 8 | blend(b);
}

struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

} // namespace

PngDecoded DecodePng(std::span<const uint8_t> file) {
    std::vector<uint8_t> kept;
    if (std::string damaged = checkChunks(file, kept); !damaged.empty())
        return {{}, damaged};
    if (!kept.empty())
        file = kept;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(file.data());
    const int size = static_cast<int>(file.size());
    int w = 0, h = 0, channels = 0;
    const bool wide = stbi_is_16_bit_from_memory(bytes, size);
    std::unique_ptr<void, StbFree> pixels(
        wide ? static_cast<void*>(stbi_load_16_from_memory(bytes, size, &w, &h, &channels, 4))
             : static_cast<void*>(stbi_load_from_memory(bytes, size, &w, &h, &channels, 4)));
    if (!pixels)
        return {{}, stbi_failure_reason() ? stbi_failure_reason() : "it cannot be decoded"};
    Picture picture = Picture::filled(w, h, kWhite);
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < count; ++i) {
        uint8_t c[4];
        if (wide) {
            const auto* p = static_cast<const uint16_t*>(pixels.get()) + 4 * i;
            for (int k = 0; k < 4; ++k)
                c[k] = to8(p[k]);
        } else {
            std::memcpy(c, static_cast<const uint8_t*>(pixels.get()) + 4 * i, 4);
        }
        picture.pixels[i] = onWhite(c[0], c[1], c[2], c[3]);
    }
    return {std::move(picture), {}};
}

} // namespace x35
