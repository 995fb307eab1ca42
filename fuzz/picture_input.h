#pragma once

#include "pictures/picture.h"

#include <optional>
#include <string>

namespace x35::fuzz {

// The file loaded as a picture, as "Open" and `import` load it, or nothing when it is refused; a refusal
// without a message, or a picture whose pixels do not match its size, stops the run. A header of a few
// bytes may ask for millions of pixels: the limit is 1 MiB of them (four times the largest phone
// picture), under which the parsing is the same and the runs stay fast enough to explore.
std::optional<Picture> loadFuzzedPicture(const std::string& path);

} // namespace x35::fuzz
