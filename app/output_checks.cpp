#include "app/output_checks.h"

#include "base/file_layer.h"
#include "base/hex_text.h"
#include "pictures/picture_file.h"

namespace x35::app {

void savePictureFile(const Picture& picture, const std::string& path, const OutputOptions& options) {
    refuseFifoWithoutReader(path);
    if (hasExtension(path, ".png"))
        SavePng(picture, path, options);
    else
        SaveBmp(picture, path, options);
}

} // namespace x35::app
