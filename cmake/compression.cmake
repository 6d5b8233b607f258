# The libraries that read compressed input, each optional: gzip through
# ISA-L where it can be linked (it comes as a shared library only, so not
# into a static program), else zlib; zstd through libzstd; xz (and legacy
# lzma) through liblzma, bzip2 through libbz2, lz4 through liblz4. What is
# found is said here and by `contlapse --version`.
#   CONTLAPSE_GZIP: AUTO (ISA-L, else zlib), ISAL, ZLIB or OFF
#   CONTLAPSE_ZSTD, CONTLAPSE_XZ, CONTLAPSE_BZIP2, CONTLAPSE_LZ4: AUTO, ON or OFF
set(CONTLAPSE_GZIP AUTO CACHE STRING "The library that reads gzip: AUTO, ISAL, ZLIB or OFF")
set_property(CACHE CONTLAPSE_GZIP PROPERTY STRINGS AUTO ISAL ZLIB OFF)
set(CONTLAPSE_ZSTD AUTO CACHE STRING "Read zstd with libzstd: AUTO, ON or OFF")
set_property(CACHE CONTLAPSE_ZSTD PROPERTY STRINGS AUTO ON OFF)
set(CONTLAPSE_XZ AUTO CACHE STRING "Read xz and lzma with liblzma: AUTO, ON or OFF")
set_property(CACHE CONTLAPSE_XZ PROPERTY STRINGS AUTO ON OFF)
set(CONTLAPSE_BZIP2 AUTO CACHE STRING "Read bzip2 with libbz2: AUTO, ON or OFF")
set_property(CACHE CONTLAPSE_BZIP2 PROPERTY STRINGS AUTO ON OFF)
set(CONTLAPSE_LZ4 AUTO CACHE STRING "Read lz4 with liblz4: AUTO, ON or OFF")
set_property(CACHE CONTLAPSE_LZ4 PROPERTY STRINGS AUTO ON OFF)

# A program linked statically (-static) can take static libraries only.
set(_contlapse_static OFF)
if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  set(_contlapse_static ON)
endif()
set(_contlapse_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
if(_contlapse_static)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()

# contlapse_find(NAME HEADER LIBRARY...): NAME_INCLUDE_DIR and NAME_LIBRARY.
macro(contlapse_find name header)
  find_path(${name}_INCLUDE_DIR ${header})
  find_library(${name}_LIBRARY NAMES ${ARGN})
  if(${name}_INCLUDE_DIR AND ${name}_LIBRARY)
    set(${name}_FOUND ON)
  else()
    set(${name}_FOUND OFF)
  endif()
endmacro()

set(_contlapse_gzip OFF)
if(CONTLAPSE_GZIP STREQUAL "AUTO" OR CONTLAPSE_GZIP STREQUAL "ISAL")
  if(NOT _contlapse_static)
    contlapse_find(CONTLAPSE_ISAL isa-l/igzip_lib.h isal)
    if(CONTLAPSE_ISAL_FOUND)
      set(_contlapse_gzip ISAL)
    endif()
  endif()
  if(CONTLAPSE_GZIP STREQUAL "ISAL" AND NOT _contlapse_gzip)
    message(FATAL_ERROR "CONTLAPSE_GZIP is ISAL, but ISA-L (libisal-dev) is not found, or the program is static")
  endif()
endif()
if(NOT _contlapse_gzip AND (CONTLAPSE_GZIP STREQUAL "AUTO" OR CONTLAPSE_GZIP STREQUAL "ZLIB"))
  contlapse_find(CONTLAPSE_ZLIB zlib.h z zlib zlibstatic)
  if(CONTLAPSE_ZLIB_FOUND)
    set(_contlapse_gzip ZLIB)
  elseif(CONTLAPSE_GZIP STREQUAL "ZLIB")
    message(FATAL_ERROR "CONTLAPSE_GZIP is ZLIB, but zlib (zlib1g-dev) is not found")
  endif()
endif()
# zlib also for the tests, which make their gzip data with it.
if(NOT DEFINED CONTLAPSE_ZLIB_FOUND)
  contlapse_find(CONTLAPSE_ZLIB zlib.h z zlib zlibstatic)
endif()
set(_contlapse_zstd OFF)
# The static libzstd where there is one: the shared one costs every start
# some 94,000 instructions of the loader, half the program's own start.
contlapse_find(CONTLAPSE_LIBZSTD zstd.h libzstd.a zstd)
if(NOT CONTLAPSE_ZSTD STREQUAL "OFF")
  if(CONTLAPSE_LIBZSTD_FOUND)
    set(_contlapse_zstd ON)
  elseif(CONTLAPSE_ZSTD STREQUAL "ON")
    message(FATAL_ERROR "CONTLAPSE_ZSTD is ON, but libzstd (libzstd-dev) is not found")
  endif()
endif()
# contlapse_find_library(NAME OPTION HEADER LIBRARY PACKAGE NAMES...): the
# library LIBRARY by the first of NAMES found; _contlapse_NAME is ON where
# the option is not OFF and the library is found. ON and not found stops.
macro(contlapse_find_library name option header library package)
  contlapse_find(CONTLAPSE_LIB${name} ${header} ${ARGN})
  set(_contlapse_${name} OFF)
  if(NOT ${option} STREQUAL "OFF")
    if(CONTLAPSE_LIB${name}_FOUND)
      set(_contlapse_${name} ON)
    elseif(${option} STREQUAL "ON")
      message(FATAL_ERROR "${option} is ON, but lib${library} (${package}) is not found")
    endif()
  endif()
endmacro()
# The static liblzma and liblz4 where there are, as for libzstd; libbz2
# in a static program alone, for Debian does not take a package with
# libbz2 inside its program: elsewhere the system's shared one is loaded
# once bzip2 data want it (see below).
contlapse_find_library(LZMA CONTLAPSE_XZ lzma.h lzma liblzma-dev liblzma.a lzma)
contlapse_find_library(BZ2 CONTLAPSE_BZIP2 bzlib.h bz2 libbz2-dev bz2)
contlapse_find_library(LZ4 CONTLAPSE_LZ4 lz4frame.h lz4 liblz4-dev liblz4.a lz4)
set(CMAKE_FIND_LIBRARY_SUFFIXES ${_contlapse_suffixes})

# contlapse_read_with(UNIT NAME WORDS): the decompressor UNIT, built with
# the library found as NAME_INCLUDE_DIR and NAME_LIBRARY, said in WORDS.
function(contlapse_read_with unit name words)
  target_sources(contlapse_core PRIVATE src/input/${unit})
  target_include_directories(contlapse_core SYSTEM PRIVATE ${${name}_INCLUDE_DIR})
  target_link_libraries(contlapse_core PRIVATE ${${name}_LIBRARY})
  message(STATUS "${words} (${${name}_LIBRARY})")
endfunction()

target_sources(contlapse_core PRIVATE src/input/decompress_none.cpp)
if(_contlapse_gzip STREQUAL "ISAL")
  contlapse_read_with(decompress_gzip_isal.cpp CONTLAPSE_ISAL "gzip: ISA-L")
  # zlib too where its header is found, for a file cut short inside a
  # member: the bytes ISA-L leaves undecoded there, inflated again by
  # zlib. The system's shared zlib (libz.so.1), loaded only once a cut
  # wants it: linked, it would be loaded at every start, which would cost
  # every run some 20,000 instructions; without it the cut is said as
  # ISA-L leaves it.
  if(CONTLAPSE_ZLIB_FOUND)
    target_include_directories(contlapse_core SYSTEM PRIVATE ${CONTLAPSE_ZLIB_INCLUDE_DIR})
    target_link_libraries(contlapse_core PRIVATE ${CMAKE_DL_LIBS})
    target_compile_definitions(contlapse_core PRIVATE CONTLAPSE_CUT_WITH_ZLIB)
    message(STATUS "gzip cut inside a member: the rest by zlib (libz.so.1, loaded once a cut wants it)")
  else()
    message(STATUS "gzip cut inside a member: as ISA-L leaves it (no zlib, zlib1g-dev)")
  endif()
elseif(_contlapse_gzip STREQUAL "ZLIB")
  contlapse_read_with(decompress_gzip_zlib.cpp CONTLAPSE_ZLIB "gzip: zlib")
elseif(CONTLAPSE_GZIP STREQUAL "OFF")
  target_compile_definitions(contlapse_core PRIVATE CONTLAPSE_NO_GZIP)
  message(STATUS "gzip: off (CONTLAPSE_GZIP=OFF)")
else()
  target_compile_definitions(contlapse_core PRIVATE CONTLAPSE_NO_GZIP)
  message(STATUS "gzip: not read (no ISA-L, libisal-dev, nor zlib, zlib1g-dev)")
endif()
if(_contlapse_zstd)
  contlapse_read_with(decompress_zstd.cpp CONTLAPSE_LIBZSTD "zstd: libzstd")
elseif(CONTLAPSE_ZSTD STREQUAL "OFF")
  target_compile_definitions(contlapse_core PRIVATE CONTLAPSE_NO_ZSTD)
  message(STATUS "zstd: off (CONTLAPSE_ZSTD=OFF)")
else()
  target_compile_definitions(contlapse_core PRIVATE CONTLAPSE_NO_ZSTD)
  message(STATUS "zstd: not read (no libzstd, libzstd-dev)")
endif()
# contlapse_read_or_not(NAME OPTION UNIT DEFINE WORDS LIBRARY PACKAGE): the
# decompressor UNIT for the format WORDS where the library was found, else
# DEFINE, said either way.
function(contlapse_read_or_not name option unit define words library package)
  if(_contlapse_${name})
    contlapse_read_with(${unit} CONTLAPSE_LIB${name} "${words}: ${library}")
  else()
    target_compile_definitions(contlapse_core PRIVATE ${define})
    if(${option} STREQUAL "OFF")
      message(STATUS "${words}: off (${option}=OFF)")
    else()
      message(STATUS "${words}: not read (no ${library}, ${package})")
    endif()
  endif()
endfunction()
contlapse_read_or_not(LZMA CONTLAPSE_XZ decompress_xz.cpp CONTLAPSE_NO_XZ xz liblzma liblzma-dev)
if(_contlapse_BZ2 AND NOT _contlapse_static AND NOT WIN32)
  # libbz2.so.1.0, loaded the first time bzip2 data want it: linked, it
  # would be loaded at every start, which would cost every run some 52,000
  # instructions. The tests link it, for the data they make.
  target_sources(contlapse_core PRIVATE src/input/decompress_bzip2.cpp)
  target_include_directories(contlapse_core SYSTEM PRIVATE ${CONTLAPSE_LIBBZ2_INCLUDE_DIR})
  target_link_libraries(contlapse_core PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(contlapse_core PRIVATE CONTLAPSE_LOAD_BZIP2)
  set(CONTLAPSE_BZIP2_LOADED ON)
  message(STATUS "bzip2: libbz2 (libbz2.so.1.0, loaded once bzip2 data want it)")
else()
  contlapse_read_or_not(BZ2 CONTLAPSE_BZIP2 decompress_bzip2.cpp CONTLAPSE_NO_BZIP2 bzip2 libbz2 libbz2-dev)
endif()
contlapse_read_or_not(LZ4 CONTLAPSE_LZ4 decompress_lz4.cpp CONTLAPSE_NO_LZ4 lz4 liblz4 liblz4-dev)
# For the tests, which know what to expect of the build.
set(CONTLAPSE_GZIP_LIBRARY ${_contlapse_gzip})
set(CONTLAPSE_ZSTD_LIBRARY ${_contlapse_zstd})
set(CONTLAPSE_XZ_LIBRARY ${_contlapse_LZMA})
set(CONTLAPSE_BZIP2_LIBRARY ${_contlapse_BZ2})
set(CONTLAPSE_LZ4_LIBRARY ${_contlapse_LZ4})

# What the tests and fuzz targets that make compressed data link: zlib,
# libzstd, liblzma, libbz2 and liblz4 where found (CONTLAPSE_TEST_ZLIB,
# CONTLAPSE_TEST_ZSTD, CONTLAPSE_TEST_XZ, CONTLAPSE_TEST_BZIP2,
# CONTLAPSE_TEST_LZ4), and CONTLAPSE_NO_GZIP, CONTLAPSE_NO_ZSTD,
# CONTLAPSE_NO_XZ, CONTLAPSE_NO_BZIP2, CONTLAPSE_NO_LZ4 where the program
# reads no such data.
add_library(contlapse_compression_for_tests INTERFACE)
if(CONTLAPSE_ZLIB_FOUND)
  target_compile_definitions(contlapse_compression_for_tests INTERFACE CONTLAPSE_TEST_ZLIB)
  target_include_directories(contlapse_compression_for_tests SYSTEM INTERFACE ${CONTLAPSE_ZLIB_INCLUDE_DIR})
  target_link_libraries(contlapse_compression_for_tests INTERFACE ${CONTLAPSE_ZLIB_LIBRARY})
endif()
if(CONTLAPSE_LIBZSTD_FOUND)
  target_compile_definitions(contlapse_compression_for_tests INTERFACE CONTLAPSE_TEST_ZSTD)
  target_include_directories(contlapse_compression_for_tests SYSTEM INTERFACE ${CONTLAPSE_LIBZSTD_INCLUDE_DIR})
  target_link_libraries(contlapse_compression_for_tests INTERFACE ${CONTLAPSE_LIBZSTD_LIBRARY})
endif()
if(NOT _contlapse_gzip)
  target_compile_definitions(contlapse_compression_for_tests INTERFACE CONTLAPSE_NO_GZIP)
endif()
if(NOT _contlapse_zstd)
  target_compile_definitions(contlapse_compression_for_tests INTERFACE CONTLAPSE_NO_ZSTD)
endif()
foreach(_format IN ITEMS XZ:LZMA BZIP2:BZ2 LZ4:LZ4)
  string(REPLACE ":" ";" _format ${_format})
  list(GET _format 0 _define)
  list(GET _format 1 _name)
  if(CONTLAPSE_LIB${_name}_FOUND)
    target_compile_definitions(contlapse_compression_for_tests INTERFACE CONTLAPSE_TEST_${_define})
    target_include_directories(contlapse_compression_for_tests SYSTEM INTERFACE ${CONTLAPSE_LIB${_name}_INCLUDE_DIR})
    target_link_libraries(contlapse_compression_for_tests INTERFACE ${CONTLAPSE_LIB${_name}_LIBRARY})
  endif()
  if(NOT _contlapse_${_name})
    target_compile_definitions(contlapse_compression_for_tests INTERFACE CONTLAPSE_NO_${_define})
  endif()
endforeach()
