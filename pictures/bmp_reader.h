#pragma once

#include "pictures/picture.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace x35 {

// A BMP decoded, or why it cannot be: problem is empty when picture holds the pixels.
struct BmpDecoded {
    Picture picture;
    std::string problem;
};

// Decodes a whole BMP file: the core, info (40 bytes), OS/2 2.x (64), V4 (108) and V5 (124) headers;
// 1, 4 and 8 bits with a palette, RLE4 and RLE8, 16 and 32 bits with or without bit fields, 24 bits;
// rows bottom-up or top-down. It reads every file the way the reader this project had before read it:
// pixels the file never reaches (a stream that ends early, a delta, rows past the end of a file) are
// palette colour 0, or black; an index past the palette is black (white for the second colour of a
// 1-bit picture with one); a channel of more than 8 bits is black; alpha is left out. Reads nothing
// outside the span, whatever its bytes say.
BmpDecoded DecodeBmp(std::span<const uint8_t> file);

// The width and height DecodeBmp would make the picture, when the headers are of a kind it reads; so that
// a picture too large to take is refused before its pixels are made.
struct BmpSize {
    uint64_t width = 0, height = 0;
};
std::optional<BmpSize> BmpSizeOf(std::span<const uint8_t> file);

} // namespace x35
