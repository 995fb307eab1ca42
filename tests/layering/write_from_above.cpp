// Built only by the tests that expect the compiler to refuse it: a front end (the command line links the
// core, the window x35window) reads a dump through the writing session's view and hands it plans; the
// dump's writes are the change room's alone, on a dump of its own opening as on the session's.
#include "change/write_session.h"

#include <cstdint>

namespace x35 {

void writeFromAbove(WriteSession& session, FullFlash& opened) {
    const uint8_t byte = 0;
    opened.write(0, {&byte, 1});
    const_cast<FullFlash&>(session.flash()).write(0, {&byte, 1});
}

} // namespace x35
