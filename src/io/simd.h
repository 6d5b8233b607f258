// Which vector instructions the build uses, decided once for every unit:
// SSE2 where the target has it (x86-64), and AVX2 besides for the code
// that runs only where the machine has it (CONTLAPSE_AVX2, GCC and Clang);
// NEON on ARM64, which every ARM64 machine has; and neither where the build
// asks for the portable code that every other machine runs
// (CONTLAPSE_PORTABLE).
#pragma once

#if defined(__SSE2__) && !defined(CONTLAPSE_PORTABLE)
#include <emmintrin.h>
#define CONTLAPSE_SSE2 1
#if defined(__GNUC__) && !defined(CONTLAPSE_NO_AVX2)
#include <immintrin.h>
#define CONTLAPSE_AVX2 1
#endif
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(CONTLAPSE_PORTABLE)
#include <arm_neon.h>
#define CONTLAPSE_NEON 1
#endif
