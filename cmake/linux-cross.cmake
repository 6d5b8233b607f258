# Shared by the Linux cross toolchain files: Debian's cross compilers for the
# triple CONTLAPSE_CROSS_TRIPLE, static linking (so that qemu-user needs no
# target libraries), and the tests run under qemu-CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CONTLAPSE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CONTLAPSE_CROSS_TRIPLE}-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR})
set(CMAKE_FIND_ROOT_PATH /usr/${CONTLAPSE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The target's compression libraries, unpacked from Debian's packages for
# its architecture by scripts/cross_libraries.sh, where they are.
set(CONTLAPSE_CROSS_LIBRARIES /opt/contlapse-cross/${CONTLAPSE_CROSS_TRIPLE} CACHE PATH
  "The target's compression libraries (scripts/cross_libraries.sh)")
if(IS_DIRECTORY ${CONTLAPSE_CROSS_LIBRARIES})
  list(APPEND CMAKE_FIND_ROOT_PATH ${CONTLAPSE_CROSS_LIBRARIES})
endif()
