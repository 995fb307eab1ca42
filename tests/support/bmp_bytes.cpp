#include "tests/support/bmp_bytes.h"

#include "base/le.h"

namespace x35::test {

void putBmpHeaders(std::vector<uint8_t>& b, uint32_t pixelsAt, int width, int height, int bits,
                   uint32_t compression) {
    b[0] = 'B';
    b[1] = 'M';
    putLe32(&b[2], static_cast<uint32_t>(b.size()));
    putLe32(&b[10], pixelsAt);
    putLe32(&b[14], 40);
    putLe32(&b[18], static_cast<uint32_t>(width));
    putLe32(&b[22], static_cast<uint32_t>(height));
    putLe16(&b[26], 1);
    putLe16(&b[28], static_cast<uint32_t>(bits));
    putLe32(&b[30], compression);
}

std::vector<uint8_t> rleBmp(int width, int height) {
    std::vector<uint8_t> b(kRleBmpPixelsAt, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 8)
            b.insert(b.end(), {8, static_cast<uint8_t>((x / 8 + y / 8) % 2)});
        b.insert(b.end(), {0, 0}); // end of line
    }
    b.insert(b.end(), {0, 1}); // end of bitmap
    putBmpHeaders(b, kRleBmpPixelsAt, width, height, 8, 1); // RLE8
    putLe32(&b[46], 2);
    putLe32(&b[58], 0x00FFFFFF); // colour 0 black, 1 white
    return b;
}

} // namespace x35::test
