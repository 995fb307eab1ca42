// Built only by the test that expects the compiler to refuse it: the command line links the whole core,
// yet the core's one header that includes Qt is the window's alone, so it is not there to be found.
#include "pictures/picture_image.h"
