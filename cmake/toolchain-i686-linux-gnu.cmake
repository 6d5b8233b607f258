# Cross-build for 32-bit x86 Linux (i686, no SSE2 assumed: the portable
# code) with Debian's g++-i686-linux-gnu, linked statically, tests run under
# qemu-i386:
#   cmake -S . -B build-i686-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CONTLAPSE_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
