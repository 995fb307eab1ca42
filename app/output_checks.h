#pragma once

#include "base/file_layer.h"
#include "pictures/picture.h"

#include <string>

namespace x35::app {

// The window runs its commands on its one thread: an output that blocks freezes it. A FIFO with no
// program reading it blocks its writer until one comes, so the window refuses it instead, with
// Error(Refused): "No program reads \"fifo.bmp\" ...". Any other path, and a FIFO with a reader, passes;
// the file layer then writes it as usual.
void refuseFifoWithoutReader(const std::string& path);

// A picture the window saves: PNG when the name ends in .png (in any case), BMP otherwise, after the
// FIFO check, through the file layer with the options given (the open dump and its journal refused).
void savePictureFile(const Picture& picture, const std::string& path, const OutputOptions& options);

} // namespace x35::app
