#pragma once

#include "pictures/picture.h"

#include <cstdint>
#include <span>
#include <string>

namespace x35 {

// Reads a BMP (every variant QImage reads: 1/4/8/16/24/32 bits, palettes, RLE, top-down) or a PNG.
// Throws Error naming the file and the reason when it is missing, unreadable or not such a picture.
Picture LoadPictureFile(const std::string& path);

// Both write through a temporary file in the target's folder that is renamed over the target, so a
// failed save leaves an existing file as it was. They throw Error naming the file and the reason.
// The BMP is 1 bit per pixel with the palette black, white (pixels other than pure black come out
// white); the PNG keeps the colours it is given.
void SaveBmp(const Picture& picture, const std::string& path);
void SavePng(const Picture& picture, const std::string& path);
// Bytes already encoded (a sheet's page) saved the same way.
void SavePictureBytes(const std::string& path, std::span<const uint8_t> bytes);

} // namespace x35
