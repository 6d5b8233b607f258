# Cross-build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu, linked
# statically, tests run under qemu-i386. With SSE2 (every x86 processor since
# 2001 has it) for the arithmetic: the x87 unit's wider intermediates would
# round the offsets' doubles differently from everywhere else. SSE2 also
# gives the vector search, and AVX2 where the machine has it.
#   cmake -S . -B build-i686-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CONTLAPSE_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
