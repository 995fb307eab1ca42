#pragma once

// BMP files made byte by byte, for the tests that hand the programs pictures no encoder of ours wrote.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace x35::test {

// A width x height 8-bit RLE BMP of black and white 8 x 8 squares (width a multiple of 8), its image
// size left 0 as many writers leave it: only the stream's own end-of-bitmap marker says where it ends.
// The stream starts at byte kRleBmpPixelsAt.
inline constexpr size_t kRleBmpPixelsAt = 14 + 40 + 8;
std::vector<uint8_t> rleBmp(int width, int height);
// Fills in the file header and the 40-byte info header of a BMP held in b (its size is the file's):
// pixels at pixelsAt, one plane of bits per pixel, and the compression given (0: none); the image size
// stays 0 and b must already hold room for the headers.
void putBmpHeaders(std::vector<uint8_t>& b, uint32_t pixelsAt, int width, int height, int bits,
                   uint32_t compression = 0);

} // namespace x35::test
