#pragma once

#include "flash/full_flash.h"

#include <cstdint>
#include <string>
#include <vector>

namespace x35 {

// A synthetic full flash: no firmware, but every place this tool reads is laid out as in a real dump,
// and every picture shows its own number inside a frame.
inline constexpr uint64_t kDemoFlashSize = 0x400000;

// Layout 0 is the one demo layout users have always had. Layout n moves every picture's bytes n x 256 KiB
// further into the flash while keeping each picture's size: a second firmware revision in miniature,
// whose pictures a skin can only reach by number.
inline constexpr uint32_t kDemoLayoutShift = 0x40000;
inline constexpr int kMaxDemoLayout = 9;

struct DemoFlashOptions {
    PhoneModel model = PhoneModel::C3I;
    uint8_t version = 0x24;
    int layout = 0; // 0..kMaxDemoLayout
    // Every entry 255 x 255, the largest a table can describe, with the bytes behind the first 4 MiB
    // (reached through paged addresses above 0xFFFFFF, which fold once): the heaviest gallery and skin.
    bool largestPictures = false;
};

// The shape (width, height) the demo gives picture k of count pictures. The last three entries are
// all 0xFF bytes, as in real tables, and point far past the end of the file.
struct DemoPictureShape {
    uint8_t width;
    uint8_t height;
};
DemoPictureShape demoPictureShape(size_t k, size_t count);
inline constexpr size_t kDemoBlankEntries = 3;

// The bytes of a demo flash before its checksum is set (the stored pair is zero). Throws Error for a
// layout outside 0..kMaxDemoLayout.
std::vector<uint8_t> MakeDemoFlash(const DemoFlashOptions& options);
// What WriteDemoFlash does with a file already at its path: refuse it (demo without --force) or replace it.
enum class ExistingFile { Refuse, Replace };

// Writes a demo flash with a correct stored checksum (for versions that carry one); the file appears whole
// or not at all.
void WriteDemoFlash(const std::string& path, const DemoFlashOptions& options, ExistingFile existing);

} // namespace x35
