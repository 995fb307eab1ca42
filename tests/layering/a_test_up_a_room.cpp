// Built only by the test that expects the compiler to refuse it: a test of the flash room links the flash
// room's test support, which stands on the flash room and the base, so the change room's headers are
// not there to be found.
#include "change/write_session.h"
