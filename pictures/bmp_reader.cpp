#include "pictures/bmp_reader.h"

#include "base/le.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace x35 {

namespace {

// The header sizes read: core (OS/2 1.x), info, OS/2 2.x, V4, V5. Others (52, 56, 16) are refused.
constexpr uint32_t kCore = 12, kInfo = 40, kOs2 = 64, kV4 = 108, kV5 = 124;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

// The file read forward from a position, as a stream: a read past the end gets what there is.
struct Cursor {
    std::span<const uint8_t> file;
    size_t at = 0;

    bool atEnd() const { return at >= file.size(); }
    bool get(uint8_t& b) {
        if (atEnd())
            return false;
        b = file[at++];
        return true;
    }
    // Copies up to n bytes to out and says how many there were.
    size_t read(uint8_t* out, size_t n) {
        const size_t k = atEnd() ? 0 : std::min(n, file.size() - at);
        if (k)
            std::memcpy(out, file.data() + at, k);
        at += k;
        return k;
    }
};

struct Header {
    uint32_t size = 0;
    int32_t width = 0, height = 0;
    uint32_t planes = 0, bits = 0, compression = kRgb, colours = 0;
    uint32_t masks[4] = {}; // red, green, blue, alpha: from a V4 or V5 header
};

// Where the header's fields end when they are read: the core header's 12 bytes, or the info header's 40
// (an OS/2 2.x header's 24 bytes after them are not read), or the V4 and V5 headers whole.
size_t fieldsEnd(const Header& h) {
    return 14 + (h.size == kV4 || h.size == kV5 ? h.size : h.size == kInfo || h.size == kOs2 ? kInfo : kCore);
}

const char* readHeader(std::span<const uint8_t> f, Header& h) {
    if (f.size() < 18 || f[0] != 'B' || f[1] != 'M')
        return "not a BMP file header";
    h.size = le32(&f[14]);
    if (f.size() < fieldsEnd(h))
        return "the header is cut short";
    if (h.size == kInfo || h.size == kOs2 || h.size == kV4 || h.size == kV5) {
        h.width = static_cast<int32_t>(le32(&f[18]));
        h.height = static_cast<int32_t>(le32(&f[22]));
        h.planes = le16(&f[26]);
        h.bits = le16(&f[28]);
        h.compression = le32(&f[30]);
        h.colours = le32(&f[46]);
        if (h.size >= kV4)
            for (size_t i = 0; i < 4; ++i)
                h.masks[i] = le32(&f[54 + 4 * i]);
    } else { // a header of any other size is taken for the core header, 16-bit sizes, never compressed
        h.width = static_cast<int16_t>(le16(&f[18]));
        h.height = static_cast<int16_t>(le16(&f[20]));
        h.planes = le16(&f[22]);
        h.bits = le16(&f[24]);
    }
    const uint32_t b = h.bits, c = h.compression;
    if ((b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) || h.planes != 1 || c > kBitFields)
        return "a kind of BMP that is not read";
    if (!(c == kRgb || (b == 4 && c == kRle4) || (b == 8 && c == kRle8) ||
          ((b == 16 || b == 32) && c == kBitFields)))
        return "a compression that is not read";
    if (h.height == INT32_MIN || h.width <= 0 || h.height == 0 ||
        uint64_t(h.width) * uint64_t(h.height < 0 ? -int64_t(h.height) : h.height) > uint64_t{16384} * 16384)
        return "a size that is not read";
    return nullptr;
}

// A channel of the bit fields: where its bits start and what one step of it is worth in 8 bits (0 for
// a channel wider than 8 bits).
struct Channel {
    uint32_t mask = 0, shift = 0, scale = 1;
    uint32_t of(uint32_t c) const { return (((c & mask) >> shift) * scale) & 0xFFu; }
};
bool channelOf(uint32_t mask, Channel& ch) {
    ch.mask = mask;
    ch.shift = 0;
    for (uint32_t m = mask; m && !(m & 1u); m >>= 1)
        ++ch.shift;
    const uint64_t steps = uint64_t{mask >> ch.shift} + 1;
    if (steps > 0xFFFFFFFFu)
        return false;
    ch.scale = static_cast<uint32_t>(256 / steps);
    return true;
}

// An RLE stream drawn into rows of bpl bytes, one index a byte, the bottom row last in memory: the
// place of a pixel is an offset into that memory, as it is in the decoder these pixels came from. A run
// is cut at the end of the bottom row's pixels (not of its own row), so that a run past its row's end
// goes on into the row drawn before it. False when the file ends inside an 8-bit absolute run.
bool drawRle(Cursor& in, std::vector<uint8_t>& data, size_t bpl, int w, int h, bool fourBits) {
    int x = 0, y = 0;
    size_t p = static_cast<size_t>(h - 1) * bpl;
    const size_t endp = p + static_cast<size_t>(w);
    uint8_t b = 0;
    while (y < h) {
        if (!in.get(b))
            break;
        if (b == 0) {
            if (!in.get(b) || b == 1)
                break;
            if (b == 0) { // end of line
                x = 0;
                ++y;
                p = static_cast<size_t>(h - y - 1) * bpl;
            } else if (b == 2) { // delta: right and up
                uint8_t dx = 0, dy = 0;
                in.get(dx);
                in.get(dy);
                x += dx;
                y += dy;
                if (static_cast<unsigned>(x) >= static_cast<unsigned>(w))
                    x = w - 1;
                if (static_cast<unsigned>(y) >= static_cast<unsigned>(h))
                    y = h - 1;
                p = static_cast<size_t>(h - y - 1) * bpl + static_cast<size_t>(x);
            } else { // absolute: b pixels as they are, padded to a 16-bit boundary
                const unsigned c = p + b > endp ? static_cast<unsigned>(endp - p) : b;
                if (fourBits) {
                    uint8_t two = b;
                    for (unsigned i = 0; i < c / 2; ++i) {
                        in.get(two);
                        data[p++] = two >> 4;
                        data[p++] = two & 0x0F;
                    }
                    if (c & 1u) {
                        uint8_t last = 0;
                        in.get(last);
                        data[p++] = last >> 4;
                    }
                    if ((((c & 3u) + 1u) & 2u) == 2u)
                        in.get(two);
                } else {
                    if (in.read(&data[p], c) != c)
                        return false;
                    p += c;
                    if (c & 1u) {
                        uint8_t pad = 0;
                        in.get(pad);
                    }
                }
                x += static_cast<int>(c);
            }
        } else { // encoded: b pixels of one index, or of two alternating
            const unsigned c = p + b > endp ? static_cast<unsigned>(endp - p) : b;
            uint8_t v = fourBits ? b : 0;
            in.get(v);
            if (fourBits) {
                for (unsigned i = 0; i < c; ++i)
                    data[p++] = (i & 1u) ? v & 0x0F : v >> 4;
            } else {
                std::memset(&data[p], v, c);
                p += c;
            }
            x += static_cast<int>(c);
        }
    }
    return true;
}

} // namespace

std::optional<BmpSize> BmpSizeOf(std::span<const uint8_t> file) {
    Header hd;
    if (readHeader(file, hd))
        return std::nullopt;
    return BmpSize{static_cast<uint64_t>(hd.width), static_cast<uint64_t>(hd.height < 0 ? -int64_t{hd.height} : hd.height)};
}

BmpDecoded DecodeBmp(std::span<const uint8_t> file) {
    Header hd;
    if (const char* problem = readHeader(file, hd))
        return {{}, problem};
    const int w = hd.width, h = hd.height < 0 ? -hd.height : hd.height;
    const uint32_t nbits = hd.bits, comp = hd.compression;
    // The palette or the bit fields follow the header, as long as its size says, unless that is past the
    // end of the file.
    Cursor in{file, fieldsEnd(hd)};
    if (in.atEnd())
        return {{}, "there is nothing after the header"};
    if (uint64_t{14} + hd.size <= file.size())
        in.at = 14 + size_t{hd.size};

    // The palette: colours 0xRRGGBB, three bytes each after a core header, four after the others.
    std::vector<uint32_t> palette;
    Channel red, green, blue;
    if (nbits <= 8) {
        const uint64_t count = hd.colours ? hd.colours : uint64_t{1} << nbits;
        if (count > 256)
            return {{}, "its palette is larger than 256 colours"};
        const size_t entry = hd.size == kCore ? 3 : 4;
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t bgr[4];
            if (in.read(bgr, entry) != entry || in.atEnd())
                return {{}, "it ends inside its palette"};
            palette.push_back(uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0]);
        }
    } else if (comp == kBitFields) {
        uint32_t masks[3] = {hd.masks[0], hd.masks[1], hd.masks[2]};
        if (hd.size == kInfo) // the masks follow an info header
            for (uint32_t& m : masks) {
                uint8_t b[4];
                if (in.read(b, 4) != 4)
                    return {{}, "it ends inside its bit fields"};
                m = le32(b);
            }
        if (!channelOf(masks[0], red) || !channelOf(masks[1], green) || !channelOf(masks[2], blue))
            return {{}, "a bit field of all 32 bits"};
    } else if (nbits == 16) { // 5-5-5, each step worth 8
        red = {0x7C00, 7, 1};
        green = {0x03E0, 2, 1};
        blue = {0x001F, 0, 8};
    } else {
        red = {0xFF0000, 16, 1};
        green = {0x00FF00, 8, 1};
        blue = {0x0000FF, 0, 1};
    }
    // The pixels start where the file header says, unless that is before where the headers end or
    // past the end of the file: they then follow the headers.
    if (const size_t pixelsAt = le32(&file[10]); pixelsAt > in.at && pixelsAt <= file.size())
        in.at = pixelsAt;

    Picture picture = Picture::filled(w, h, kBlack);
    const size_t width = static_cast<size_t>(w);
    // Pixel at (x, y) of the file's rows, bottom row first.
    auto put = [&](size_t fileRow, size_t x, uint32_t rgb) {
        const size_t y = hd.height < 0 ? fileRow : static_cast<size_t>(h) - 1 - fileRow;
        picture.pixels[y * width + x] = rgb;
    };
    auto colourOf = [&](uint8_t index) {
        if (index < palette.size())
            return palette[index];
        return nbits == 1 && index == 1 ? kWhite : kBlack;
    };

    if (nbits >= 16) {
        const size_t rowBytes = (width * nbits + 31) / 32 * 4, step = nbits / 8;
        std::vector<uint8_t> row(rowBytes);
        for (size_t fy = 0; fy < static_cast<size_t>(h); ++fy) {
            if (in.read(row.data(), rowBytes) != rowBytes)
                break;
            for (size_t x = 0; x < width; ++x) {
                const uint32_t c = static_cast<uint32_t>(readLe(&row[x * step], step));
                put(fy, x, red.of(c) << 16 | green.of(c) << 8 | blue.of(c));
            }
        }
        return {std::move(picture), {}};
    }

    // Indices, one a byte, in rows of the decoder's width (a multiple of 4), the bottom row last.
    const size_t bpl = (width + 3) / 4 * 4;
    std::vector<uint8_t> data(bpl * static_cast<size_t>(h), 0);
    if (comp == kRle8 || comp == kRle4) {
        if (!drawRle(in, data, bpl, w, h, comp == kRle4))
            return {{}, "its RLE data ends inside an absolute run"};
    } else {
        const size_t rowBytes = (width * nbits + 31) / 32 * 4;
        std::vector<uint8_t> row(rowBytes);
        for (size_t fy = 0; fy < static_cast<size_t>(h); ++fy) {
            // A row the file ends in keeps what there is of it at 1 and 8 bits (they were read straight
            // into the picture), none of it at 4 bits (read aside and unpacked only when whole).
            std::fill(row.begin(), row.end(), 0);
            const size_t got = in.read(row.data(), rowBytes);
            if (got == 0 || (got != rowBytes && nbits == 4))
                break;
            uint8_t* out = &data[(static_cast<size_t>(h) - 1 - fy) * bpl];
            for (size_t x = 0; x < width; ++x) {
                const size_t bit = x * nbits;
                out[x] = static_cast<uint8_t>((row[bit / 8] >> (8 - nbits - bit % 8)) & ((1u << nbits) - 1));
            }
            if (got != rowBytes)
                break;
        }
    }
    for (size_t fy = 0; fy < static_cast<size_t>(h); ++fy)
        for (size_t x = 0; x < width; ++x)
            put(fy, x, colourOf(data[(static_cast<size_t>(h) - 1 - fy) * bpl + x]));
    return {std::move(picture), {}};
}

} // namespace x35
