#pragma once

#include <string>

namespace x35::app {

// The window runs its commands on its one thread: an output that can block (a FIFO waits for its reader
// and then for room, a device or a socket for whatever is behind it) would freeze it, and one whose reader
// goes away would end it. So the window writes its outputs into regular files only: any other kind of file
// at path is refused with Error(Refused), told in one line, before anything opens it. A name not taken yet
// passes, and so does a link to a regular file. The command line keeps "-" and FIFOs for scripts.
void refuseNonRegularOutput(const std::string& path);

// A write into a pipe or socket whose reader is gone then fails with EPIPE and is said, instead of the
// signal ending the window without a word. Called once at start, with the file-size signal's twin.
void ignoreBrokenPipeSignal();

} // namespace x35::app
