// Any bytes as a PNG for "Open" and `import`. The chunks' checksums are put right first, so that the
// fuzzer gets past them into the decoder (fuzz_bmp feeds bytes as they come, checksums included).
// Loading gives a picture or throws x35::Error; nothing may crash, hang or read out of bounds. A picture
// that loads is saved as PNG and loaded again: the writer's file must read back to the same pixels.

#include "base/le.h"
#include "fuzz/picture_input.h"
#include "fuzz/scratch_file.h"
#include "pictures/picture_file.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace x35;

void fixChecksums(std::vector<uint8_t>& png) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint64_t length = be32(&png[at]);
        if (length > png.size() - at - 12)
            return;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[at + 4], static_cast<uInt>(4 + length)));
        const size_t crcAt = at + 8 + static_cast<size_t>(length);
        for (int i = 0; i < 4; ++i)
            png[crcAt + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at = crcAt + 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file(".png");
    std::vector<uint8_t> png(data, data + size);
    fixChecksums(png);
    file.assign(png);
    const std::optional<Picture> loaded = fuzz::loadFuzzedPicture(file.path());
    if (!loaded)
        return 0;
    if (loaded->empty())
        fuzz::brokenPromise("a PNG without pixels loaded");
    file.assign(encodePng(*loaded));
    if (LoadPictureFile(file.path()) != *loaded)
        fuzz::brokenPromise("a saved PNG does not read back to its pixels");
    return 0;
}
