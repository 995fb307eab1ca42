#include "fuzz/picture_input.h"

#include "base/error.h"
#include "fuzz/scratch_file.h"
#include "pictures/picture_file.h"

#include <algorithm>

namespace x35::fuzz {

std::optional<Picture> loadFuzzedPicture(const std::string& path) {
    Picture loaded;
    try {
        loaded = LoadPictureFile(path, PictureLimits{uint64_t{1} << 20});
    } catch (const Error& e) {
        if (std::string(e.what()).empty())
            brokenPromise("an error without a message");
        return std::nullopt;
    }
    if (loaded.pixels.size() !=
        static_cast<size_t>(std::max(loaded.width, 0)) * static_cast<size_t>(std::max(loaded.height, 0)))
        brokenPromise("the loaded picture's pixels do not match its size");
    return loaded;
}

} // namespace x35::fuzz
