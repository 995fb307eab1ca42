// Built only by the test that expects the compiler to refuse it: the command line links the whole core,
// and the core carries no Qt, so Qt's headers are not there to be found. Qt is the window's alone.
#include <QImage>
