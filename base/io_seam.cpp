#include "base/io_seam.h"

#include <utility>

namespace x35 {

namespace {

FileCalls& systemCalls() {
    static FileCalls calls;
    return calls;
}

// None until a test installs calls: a constant, so that it holds before any constructor runs.
FileCalls* g_calls = nullptr;

} // namespace

FileCalls& fileCalls() {
    return g_calls ? *g_calls : systemCalls();
}

ScopedFileCalls::ScopedFileCalls(FileCalls& calls) : m_previous(std::exchange(g_calls, &calls)) {}

ScopedFileCalls::~ScopedFileCalls() {
    // Null goes back too: with B installed inside A, ending B gives A again, and ending A gives
    // the default.
    g_calls = m_previous;
}

} // namespace x35
