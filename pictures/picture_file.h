#pragma once

#include "base/file_layer.h"
#include "pictures/picture.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace x35 {

// The phone's pictures are at most 255 x 255; even a 32-bit BMP of that is a quarter of a megabyte.
inline constexpr uint64_t kMaxPictureFileSize = uint64_t{64} << 20;

// What one picture's pixels may take in memory, 4 bytes each: 256 MiB, which no picture of the phone
// comes near; a fuzzer asks for less.
struct PictureLimits {
    uint64_t pixelBytes = uint64_t{256} << 20;
};

// Reads a BMP (1/4/8/16/24/32 bits, palettes, RLE, bit fields, top-down: pictures/bmp_reader.h) or a PNG
// (any kind: pictures/png_reader.h), from
// a regular file or, for "-", standard input. The whole file is read first and checked against what its
// header promises: a BMP whose pixel array ends past the end of the file, an RLE BMP whose stream stops
// before its end marker and its last row, or a PNG that stops before its last chunk, is damaged, whatever
// pixels the decoder would make up for it. Pixels an RLE stream skips are palette colour 0. Throws Error
// naming the file and the reason when it is missing, unreadable, cut short, too large for the limits
// or not such a picture. fullyTransparent, when given, is set to whether the file was a PNG every pixel of
// which had alpha 0 (it then loads all white).
Picture LoadPictureFile(const std::string& path, const PictureLimits& limits = {},
                        bool* fullyTransparent = nullptr);

// The bytes of the files SaveBmp and SavePng write. The BMP is 1 bit per pixel with the palette black,
// white (pixels other than pure black come out white); the PNG keeps the colours it is given.
std::vector<uint8_t> encodeBmp(const Picture& picture);
std::vector<uint8_t> encodePng(const Picture& picture);

// Both encode into memory and write through the file layer (replaceFile): a failed save leaves an
// existing file as it was, a device or FIFO is written into, and options' protected file (the open
// dump) is refused. They throw Error naming the file and the reason.
void SaveBmp(const Picture& picture, const std::string& path, const OutputOptions& options = {});
void SavePng(const Picture& picture, const std::string& path, const OutputOptions& options = {});
// Bytes already encoded (a sheet's page) written the same way.
void SavePictureBytes(const std::string& path, std::span<const uint8_t> bytes,
                      const OutputOptions& options = {});

// Picture files that appear together or not at all (a folder of pictures, the pages of a sheet), through
// the file layer's OutputBatch: each is encoded and staged as it is added, and commit() puts them all in
// place. Until then, and after any failure, every older file is as it was.
class PictureFiles {
public:
    explicit PictureFiles(const OutputOptions& options);
    // The output rule's check of a name (OutputBatch::check), before any file is added.
    void check(const std::string& path) { m_batch.check(path); }
    void addBmp(const Picture& picture, const std::string& path);
    void addPng(const Picture& picture, const std::string& path);
    void addBytes(const std::string& path, std::span<const uint8_t> bytes);
    void commit() { m_batch.commit(); }

private:
    OutputBatch m_batch;
};

} // namespace x35
