#pragma once

#include "base/file_layer.h"
#include "pictures/picture.h"

#include <string>

namespace x35::app {

// A picture the window saves: PNG when the name ends in .png (in any case), BMP otherwise, after the
// file layer's check for a FIFO that no program reads (the window runs on one thread, which a blocked
// write would freeze), through the file layer with the options given (the open dump and its journal refused).
void savePictureFile(const Picture& picture, const std::string& path, const OutputOptions& options);

} // namespace x35::app
