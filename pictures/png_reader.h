#pragma once

#include "pictures/picture.h"

#include <cstdint>
#include <span>
#include <string>

namespace x35 {

// A PNG decoded, or why it cannot be: problem is empty when picture holds the pixels.
struct PngDecoded {
    Picture picture;
    std::string problem;
    // Every pixel had alpha 0: the picture is then all white, whatever colours the file holds.
    bool fullyTransparent = false;
};

// Decodes a whole PNG of any colour type and depth (stb_image). A chunk the picture needs whose checksum
// is wrong makes it damaged; an ancillary one is left out. What is transparent is laid on white, the phone's background; 16-bit
// channels are rounded to 8 bits.
PngDecoded DecodePng(std::span<const uint8_t> file);

} // namespace x35
