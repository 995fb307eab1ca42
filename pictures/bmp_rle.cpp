#include "pictures/bmp_rle.h"

namespace x35 {

RleReach WalkBmpRle(std::span<const uint8_t> rle, uint64_t width, uint64_t height, bool fourBits) {
    // Rows and columns in 64 bits: deltas and runs may walk far past the picture without wrapping.
    uint64_t x = 0, y = 0;
    size_t at = 0;
    while (y < height && at + 2 <= rle.size()) {
        const uint8_t count = rle[at], code = rle[at + 1];
        at += 2;
        if (count != 0) { // an encoded run: count pixels of one or two colours
            x += count;
        } else if (code == 0) { // end of line
            x = 0;
            ++y;
        } else if (code == 1) { // end of bitmap, legal anywhere: the rest stays undrawn
            return {true, y};
        } else if (code == 2) { // delta: right and up by the next two bytes
            if (at + 2 > rle.size())
                break;
            x += rle[at];
            y += rle[at + 1];
            at += 2;
        } else { // absolute: code pixels as they are, padded to a 16-bit boundary
            const size_t bytes = fourBits ? (code + 1u) / 2u : code;
            if (at + bytes > rle.size())
                break;
            // The pad byte after the file's last pixels may be missing; decoders do not need it.
            at += bytes + (bytes & 1u);
            x += code;
        }
    }
    // Once its last row is drawn a picture is whole; the end-of-line and end-of-bitmap markers after it
    // are optional.
    return {y >= height || (y + 1 == height && x >= width), y};
}

} // namespace x35
