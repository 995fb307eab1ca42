// Any bytes as the picture file of "Open": load it, pad its width to whole bytes with black columns, and
// encode it as the import would. Loading either gives a picture or throws x35::Error; nothing may crash,
// hang or read out of bounds, and the padded picture must be what the import expects.

#include "fuzz/picture_input.h"
#include "fuzz/scratch_file.h"
#include "pictures/packed_codec.h"
#include "pictures/picture_commands.h"
#include "pictures/picture_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace x35;

void checkPadded(const Picture& loaded, const SourcePicture& source) {
    const Picture& p = source.picture;
    if (loaded.empty()) {
        if (!p.empty())
            fuzz::brokenPromise("an empty picture was padded into pixels");
        return;
    }
    if (p.width != paddedWidthOf(loaded.width) || p.height != loaded.height || p.width % 8 != 0 ||
        p.pixels.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height))
        fuzz::brokenPromise("the padded picture has the wrong size");
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.pixel(x, y) != (x < loaded.width ? loaded.pixel(x, y) : kBlack))
                fuzz::brokenPromise("padding changed a pixel at (" + std::to_string(x) + ", " +
                                    std::to_string(y) + ")");
    const PackedPicture packed = EncodePicture(p);
    if (packed.size() != static_cast<size_t>(p.width / 8) * static_cast<size_t>(p.height))
        fuzz::brokenPromise("the encoded picture has the wrong number of bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file(".bmp");
    file.assign(data, size);
    if (const std::optional<Picture> loaded = fuzz::loadFuzzedPicture(file.path()))
        checkPadded(*loaded, PadSourcePicture(*loaded));
    return 0;
}
