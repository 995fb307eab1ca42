#pragma once

#include <cstdint>
#include <span>

namespace x35 {

// How far a BMP's RLE8 or RLE4 pixel stream gets before it stops: whether it is whole (an end-of-bitmap
// marker, or every row of the picture reached) and, when it is not, how many rows it finished before
// its bytes ran out. A decoder paints the rows a stream never reaches in palette colour 0, so a stream
// that is not whole means the file was cut short.
struct RleReach {
    bool whole = false;
    uint64_t rows = 0;
};

// rle is the file from the pixel array's first byte to its end; fourBits picks RLE4 over RLE8. Reads
// nothing outside the span, whatever its bytes say.
RleReach WalkBmpRle(std::span<const uint8_t> rle, uint64_t width, uint64_t height, bool fourBits);

} // namespace x35
