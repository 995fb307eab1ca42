// Built only by the test that expects the compiler to refuse it: base links nothing above it, so the
// dump's header is not there to be found.
#include "flash/full_flash.h"
