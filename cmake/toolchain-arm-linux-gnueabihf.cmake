# Cross-build for 32-bit ARM Linux with hard float (ARMv7 boards and the
# 32-bit systems of small computers) with Debian's g++-arm-linux-gnueabihf,
# linked statically, tests run under qemu-arm:
#   cmake -S . -B build-arm-linux-gnueabihf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CONTLAPSE_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
