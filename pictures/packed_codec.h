#pragma once

#include "pictures/picture.h"

#include <cstdint>
#include <span>
#include <vector>

namespace x35 {

// One picture as the flash stores it: rows of ceil(width / 8) bytes, top row first, bit 7 the leftmost
// pixel of its eight, a 1 bit black. No header: the size comes from the picture's table entry.
using PackedPicture = std::vector<uint8_t>;

// PaddedWidth x height, every column of the padded width painted from its bit. Bytes missing from a
// short input count as 0 (white), so a damaged read never reaches past the span.
Picture DecodePicture(std::span<const uint8_t> packed, uint8_t width, uint8_t height);

// The source's own width (rounded up to whole bytes) and height; only pure black gives a 1 bit,
// near-black and every colour give 0, as in the window.
PackedPicture EncodePicture(const Picture& source);
// Opt-in rule for the command line: a pixel whose luminance (luminanceOf) is below threshold is black;
// 0 makes every pixel white, 256 every pixel black.
PackedPicture EncodePicture(const Picture& source, int threshold);

// Rec. 601 luma of 0xRRGGBB, rounded, 0..255; exact black is 0 and exact white 255.
int luminanceOf(uint32_t rgb);

} // namespace x35
