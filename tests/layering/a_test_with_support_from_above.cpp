// Built only by the test that expects the compiler to refuse it: the helpers of the change room's tests
// are staged by the change room's test support alone, not by the flash room's that a test of the flash
// room links.
#include "tests/support/journal_ranges.h"
