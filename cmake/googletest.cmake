# GoogleTest for the tests, without a download: an installed package when
# there is one, otherwise the sources that Debian's googletest package puts in
# /usr/src/googletest, built as part of this build and not installed.
#
# Sets CONTLAPSE_HAVE_GTEST and, when true, provides GTest::gtest_main.
set(CONTLAPSE_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources, built when no installed GoogleTest is found")

set(CONTLAPSE_HAVE_GTEST FALSE)
find_package(GTest QUIET)
if(GTest_FOUND)
  set(CONTLAPSE_HAVE_GTEST TRUE)
elseif(EXISTS "${CONTLAPSE_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  # Link-time optimisation buys a test framework nothing, and its old CMake
  # policies would only warn about it.
  set(_ipo ${CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE})
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE OFF)
  add_subdirectory("${CONTLAPSE_GOOGLETEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest"
    EXCLUDE_FROM_ALL)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ${_ipo})
  # Its headers are someone else's: keep our warnings out of them, as for an
  # installed copy.
  get_target_property(_gtest_includes gtest INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(gtest PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_gtest_includes}")
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  set(CONTLAPSE_HAVE_GTEST TRUE)
endif()
