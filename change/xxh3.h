#pragma once

// XXH3 from the system's libxxhash. On x86 the library's dispatching entry points are used, which pick
// the widest vector unit the processor has (AVX2 where there is one) at run time: the session hashes the
// whole dump and its blocks for every change, and the values are the same on every path.
#include <xxhash.h>
#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif
