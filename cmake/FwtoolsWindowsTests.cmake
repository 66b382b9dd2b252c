# The tests of a Windows build cross-built on Linux (the `windows` preset):
#
# - GoogleTest is built from its sources for Windows (Debian ships them in
#   /usr/src/googletest), and the unit tests run under wine through
#   CMAKE_CROSSCOMPILING_EMULATOR, test discovery included.
# - The command-line tests are the very ones of the Linux build, built for
#   Linux by a build of their own in cli-tests/, which starts each .exe
#   through the wine runner; their tests join this build's through ctest.
# - Wine is started once before anything runs under it: its first start makes
#   the wine prefix, which takes seconds and prints on standard error.

set(FWTOOLS_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the Windows tests (Debian: googletest)")
if(NOT EXISTS ${FWTOOLS_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${FWTOOLS_GOOGLETEST_SOURCE} (Debian: googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest is built with its own warning settings, not with ours.
get_directory_property(_fwtools_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${FWTOOLS_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_fwtools_options}")
if(NOT TARGET GTest::gtest_main)  # older GoogleTests name their targets only so
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

add_custom_target(wine_started ALL
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit 0
  COMMENT "Starting wine once (its first start makes the wine prefix)"
  VERBATIM)
foreach(target gtest gtest_main)
  add_dependencies(${target} wine_started)
endforeach()

include(ExternalProject)
set(FWTOOLS_CLI_TESTS_DIR ${CMAKE_BINARY_DIR}/cli-tests)
ExternalProject_Add(windows_cli_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${FWTOOLS_CLI_TESTS_DIR}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DFWTOOLS_TOOLS_UNDER_TEST=${CMAKE_BINARY_DIR}/bin
    -DFWTOOLS_TOOLS_RUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  # The tests need the programs only when they run, but a build that makes
  # the tests should leave them ready to run.
  DEPENDS ${FWTOOLS_PROGRAMS} wine_started)
# ctest takes the command-line tests from their own build's test list.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows_cli_tests.cmake "subdirs(\"${FWTOOLS_CLI_TESTS_DIR}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/windows_cli_tests.cmake)
