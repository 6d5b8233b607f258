# Cross-build for 64-bit Windows with Debian's g++-mingw-w64-x86-64 (the
# posix thread model), linked statically, tests run under wine:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Quiet, so that what the tests read on standard error is the program's,
# but for wine's own error when the memory it maps first at start-up is
# taken already (by chance, as the address space is laid out at random):
# the program never runs, and without that line the test would fail with
# nothing said, where the run again of a test that wine failed to start
# looks for it.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all,err+virtual wine)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
