#pragma once

#include "pictures/picture.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace x35 {

// A palette PNG encoded row by row into memory, so that a picture of any height is never held whole
// as pixels: only its compressed bytes grow.
class PalettePngWriter {
public:
    // bitDepth is 1, 2, 4 or 8; palette holds 0xRRGGBB colours, at most 2^bitDepth of them. Throws
    // Error for a size of 0 or a palette that does not fit.
    PalettePngWriter(int width, int height, std::span<const uint32_t> palette, int bitDepth);
    ~PalettePngWriter();
    PalettePngWriter(const PalettePngWriter&) = delete;
    PalettePngWriter& operator=(const PalettePngWriter&) = delete;

    // The bytes one row takes: ceil(width * bitDepth / 8), leftmost pixel in the top bits.
    size_t rowBytes() const { return m_rowBytes; }
    // The next row, top row first; exactly height rows are written before finish().
    void writeRow(std::span<const uint8_t> packed);
    // The whole file. Throws Error when rows are missing or the encoder failed.
    std::vector<uint8_t> finish();

    struct Encoder; // zlib's state, kept out of this header

private:
    std::unique_ptr<Encoder> m_encoder;
    size_t m_rowBytes = 0;
    int m_height = 0;
    int m_rowsWritten = 0;
};

// One PNG chunk at the end of out: its length, type, data and checksum.
void AppendPngChunk(std::vector<uint8_t>& out, const char* type, std::span<const uint8_t> data);

// A picture as an 8-bit RGB PNG, its colours kept. Throws Error for a picture without pixels.
std::vector<uint8_t> EncodeRgbPng(const Picture& picture);

} // namespace x35
