# cmake -DBUILD_DIR=<configured and built tree> -DPREFIX=<empty prefix> -P CheckInstalledTree.cmake
#
# Installs the build into PREFIX and checks what a user gets: the three
# programs in bin/ (each run from there for its usage, -h, --help and
# --version), a man page for each in share/man/man1, the README and the
# licence in share/doc/fwtools.
if(NOT BUILD_DIR OR NOT PREFIX)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=DIR -DPREFIX=DIR -P CheckInstalledTree.cmake")
endif()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

include(GNUInstallDirs)
set(programs fwcheck markarc libsurvey)
set(expected "${CMAKE_INSTALL_DATAROOTDIR}/doc/fwtools/README.md"
             "${CMAKE_INSTALL_DATAROOTDIR}/doc/fwtools/LICENSE")
foreach(program IN LISTS programs)
  list(APPEND expected "${CMAKE_INSTALL_BINDIR}/${program}")
  if(EXISTS "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/${program}.1.gz")
    list(APPEND expected "${CMAKE_INSTALL_MANDIR}/man1/${program}.1.gz")
  else()
    list(APPEND expected "${CMAKE_INSTALL_MANDIR}/man1/${program}.1")
  endif()
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# Each installed program runs, shows its usage and tells its version. The
# help words and the usage on no arguments are the same before and after the
# option parsing; -h and --help show the same usage with status 0.
function(run_installed program)
  execute_process(COMMAND "${PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}" ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  INPUT_FILE /dev/null)
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_usage program expectedStatus expectedText)
  run_installed(${program} ${ARGN})
  string(FIND "${out}" "${expectedText}" at)
  if(NOT status EQUAL expectedStatus OR at EQUAL -1 OR NOT err STREQUAL "")
    message(FATAL_ERROR "installed ${program} ${ARGN}: status ${status}, "
                        "expected ${expectedStatus} and \"${expectedText}\"; printed:\n${out}${err}")
  endif()
  string(JOIN " " command ${program} ${ARGN})
  message(STATUS "installed ${command}: status ${status}")
endfunction()

# The version the build wrote into its header: "NAME VERSION", then the
# source revision in parentheses where the build was a git checkout.
file(STRINGS "${BUILD_DIR}/generated/fwtools_version.h" versionLine REGEX "kProjectVersion = \"[^\"]*\"")
string(REGEX REPLACE ".*kProjectVersion = \"([^\"]*)\".*" "\\1" projectVersion "${versionLine}")
if(projectVersion STREQUAL "")
  message(FATAL_ERROR "no project version in ${BUILD_DIR}/generated/fwtools_version.h")
endif()
string(REPLACE "." "\\." versionPattern "${projectVersion}")
function(expect_version program)
  run_installed(${program} --version)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^${program} ${versionPattern}( \\([0-9A-Za-z._+-]+\\))?\n$"
     OR NOT err STREQUAL "")
    message(FATAL_ERROR "installed ${program} --version: status ${status}, expected 0 and "
                        "\"${program} ${projectVersion}\" on one line; printed:\n${out}${err}")
  endif()
  string(STRIP "${out}" shown)
  message(STATUS "installed ${program} --version: ${shown}")
endfunction()

expect_usage(fwcheck 255 "<method>        : 1. CRC (CRC32) 2. SUM (Checksum)")
expect_usage(markarc 255 "usage: markarc [ARC Folder]" "?")
expect_usage(libsurvey 0 "Usage: libsurvey FILE" "?")
expect_usage(libsurvey 255 "Usage: libsurvey FILE")
foreach(help IN ITEMS -h --help)
  expect_usage(fwcheck 0 "<method>        : 1. CRC (CRC32) 2. SUM (Checksum)" ${help})
  expect_usage(markarc 0 "usage: markarc [ARC Folder]" ${help})
  expect_usage(libsurvey 0 "Usage: libsurvey FILE" ${help})
endforeach()
foreach(program IN LISTS programs)
  expect_version(${program})
endforeach()
message(STATUS "installed tree in ${PREFIX} is complete")
