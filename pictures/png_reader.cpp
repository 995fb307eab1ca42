#include "pictures/png_reader.h"

#include "base/le.h"
#include "pictures/png_writer.h"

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

// The bytes of image data a PNG's header asks for: each row of each pass behind its filter byte; 0 for a
// header that is not one (the decoder then says why).
uint64_t rawBytesOf(std::span<const uint8_t> ihdr) {
    if (ihdr.size() != 13)
        return 0;
    const uint64_t w = be32(&ihdr[0]), h = be32(&ihdr[4]);
    const unsigned depth = ihdr[8], type = ihdr[9];
    const unsigned channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : type == 6 ? 4 : 0;
    if (channels == 0 || depth == 0 || depth > 16 || (depth & (depth - 1)) != 0)
        return 0;
    const auto rows = [&](uint64_t pw, uint64_t ph) { return pw == 0 ? 0 : ph * (1 + (pw * channels * depth + 7) / 8); };
    if (ihdr[12] == 0)
        return rows(w, h);
    static constexpr uint64_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& q : kPass)
        total += rows(w > q[0] ? (w - q[0] + q[2] - 1) / q[2] : 0, h > q[1] ? (h - q[1] + q[3] - 1) / q[3] : 0);
    return total;
}

// The image data inflated by zlib, as much as the header asks for, and its checksum checked; an empty
// problem when it is all there and every row's filter is one of the five. Data after the stream's end
// is not read.
std::string inflateImage(std::span<const uint8_t> ihdr, const std::vector<uint8_t>& idat,
                         std::vector<uint8_t>& raw) {
    const uint64_t want = rawBytesOf(ihdr);
    if (want == 0 || want > (uint64_t{1} << 31))
        return {};
    raw.assign(static_cast<size_t>(want), 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return "zlib could not start";
    z.next_in = const_cast<Bytef*>(idat.data());
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    int r = Z_OK;
    while (z.avail_out > 0 && r == Z_OK)
        r = inflate(&z, Z_NO_FLUSH);
    // zlib reads on past the last row as far as the input goes: to the stream's checksum, which it checks.
    if (r == Z_OK && z.avail_out == 0 && z.avail_in > 0)
        r = inflate(&z, Z_NO_FLUSH);
    const bool whole = z.avail_out == 0;
    std::string problem = r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR
                              ? std::string("its image data is damaged (") + (z.msg ? z.msg : "zlib") + ")"
                          : !whole ? "its image data ends before its last row"
                                   : "";
    inflateEnd(&z);
    if (!problem.empty())
        return problem;
    // The filter bytes, at the start of each row of each pass.
    const uint64_t w = be32(&ihdr[0]), h = be32(&ihdr[4]);
    const unsigned depth = ihdr[8], type = ihdr[9];
    const unsigned channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    const auto check = [&](uint64_t& at, uint64_t pw, uint64_t ph) {
        if (pw == 0)
            return true;
        const uint64_t row = 1 + (pw * channels * depth + 7) / 8;
        for (uint64_t y = 0; y < ph; ++y, at += row)
            if (raw[static_cast<size_t>(at)] > 4)
                return false;
        return true;
    };
    uint64_t at = 0;
    bool filtersKnown = true;
    if (ihdr[12] == 0) {
        filtersKnown = check(at, w, h);
    } else {
        static constexpr uint64_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& q : kPass)
            filtersKnown = filtersKnown && check(at, w > q[0] ? (w - q[0] + q[2] - 1) / q[2] : 0,
                                                 h > q[1] ? (h - q[1] + q[3] - 1) / q[3] : 0);
    }
    return filtersKnown ? "" : "a row of its image data has a filter of no known kind";
}

// stb_image reads past checksums. So the file is read here first
// as a PNG reader that checks them reads it: a chunk the picture needs (its type starts with a capital)
// whose checksum is wrong makes the file damaged, one it can do without is left out, a chunk type that is
// not four letters is damaged, and so is image data that zlib cannot inflate up to the last row and its
// checksum, or whose rows name a filter of no known kind. The decoder is then given the chunks kept before the image data
// and the image data alone, stored again without compression.
std::string checkChunks(std::span<const uint8_t> f, std::vector<uint8_t>& clean) {
    std::vector<uint8_t> head(f.begin(), f.begin() + 8), idat;
    std::span<const uint8_t> ihdr;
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
        const bool sound = crc32(0, type, static_cast<uInt>(4 + length)) == be32(&f[end - 4]);
        if (!sound && (type[0] & 0x20) == 0)
            return "its " + name + " chunk's checksum is wrong";
        if (name == "IEND")
            break;
        if (sound && name == "IDAT")
            idat.insert(idat.end(), f.begin() + static_cast<long>(at) + 8, f.begin() + static_cast<long>(end) - 4);
        else if (sound && idat.empty())
            head.insert(head.end(), f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(end));
        if (sound && name == "IHDR" && at == 8)
            ihdr = f.subspan(at + 8, static_cast<size_t>(length));
        at = end;
    }
    std::vector<uint8_t> raw;
    if (std::string problem = inflateImage(ihdr, idat, raw); !problem.empty())
        return problem;
    if (raw.empty()) { // a header the decoder refuses: it says why
        clean.assign(f.begin(), f.end());
        return {};
    }
    std::vector<uint8_t> stored(compressBound(static_cast<uLong>(raw.size())));
    uLongf storedSize = static_cast<uLongf>(stored.size());
    if (compress2(stored.data(), &storedSize, raw.data(), static_cast<uLong>(raw.size()), Z_NO_COMPRESSION) != Z_OK)
        return "zlib could not store its image data";
    clean = std::move(head);
    AppendPngChunk(clean, "IDAT", std::span(stored.data(), storedSize));
    AppendPngChunk(clean, "IEND", {});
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
    std::vector<uint8_t> clean;
    if (std::string damaged = checkChunks(file, clean); !damaged.empty())
        return {{}, damaged};
    file = clean;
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
    bool allClear = count > 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t c[4];
        if (wide) {
            const auto* p = static_cast<const uint16_t*>(pixels.get()) + 4 * i;
            // The file's own alpha: a 16-bit one just above 0 rounds to 0 but is not clear.
            allClear = allClear && p[3] == 0;
            for (int k = 0; k < 4; ++k)
                c[k] = to8(p[k]);
        } else {
            std::memcpy(c, static_cast<const uint8_t*>(pixels.get()) + 4 * i, 4);
        }
        if (!wide)
            allClear = allClear && c[3] == 0;
        picture.pixels[i] = onWhite(c[0], c[1], c[2], c[3]);
    }
    return {std::move(picture), {}, allClear};
}

} // namespace x35
