// Whether the build uses SSE2: where the target has it, unless the build asks
// for the portable code that every other machine runs (CONTLAPSE_PORTABLE).
#pragma once

#if defined(__SSE2__) && !defined(CONTLAPSE_PORTABLE)
#include <emmintrin.h>
#define CONTLAPSE_SSE2 1
#endif
