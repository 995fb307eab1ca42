#pragma once

#include <string>

namespace x35::app {

// The window runs its commands on its one thread: an output that blocks freezes it. A FIFO with no
// program reading it blocks its writer until one comes, so the window refuses it instead, with
// Error(Refused): "No program reads \"fifo.bmp\" ...". Any other path, and a FIFO with a reader, passes;
// the file layer then writes it as usual.
void refuseFifoWithoutReader(const std::string& path);

} // namespace x35::app
