// Built only by the test that expects the compiler to refuse it: a test of the change room tests the
// change room, so the helper that runs the command line is not there to be found; the command line's
// tests run it.
#include "tests/support/cli_run.h"
