#pragma once

#include "flash/full_flash.h"

#include <cstdint>
#include <string>
#include <vector>

namespace x35 {

// A synthetic full flash: no firmware, but every place this tool reads is laid out as in a real dump,
// and every picture shows its own number inside a frame.
inline constexpr uint64_t kDemoFlashSize = 0x400000;

struct DemoFlashOptions {
    PhoneModel model = PhoneModel::C3I;
    uint8_t version = 0x24;
};

// The shape (width, height) the demo gives picture k of count pictures. The last three entries are
// all 0xFF bytes, as in real tables, and point far past the end of the file.
struct DemoPictureShape {
    uint8_t width;
    uint8_t height;
};
DemoPictureShape demoPictureShape(size_t k, size_t count);
inline constexpr size_t kDemoBlankEntries = 3;

// The bytes of a demo flash before its checksum is set (the stored pair is zero).
std::vector<uint8_t> MakeDemoFlash(const DemoFlashOptions& options);
// Writes a demo flash with a correct stored checksum (for versions that carry one). Refuses to replace an
// existing file unless force is set; the file appears whole or not at all.
void WriteDemoFlash(const std::string& path, const DemoFlashOptions& options, bool force);

} // namespace x35
