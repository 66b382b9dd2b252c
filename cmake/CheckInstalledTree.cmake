# cmake -DBUILD_DIR=<configured and built tree> -DPREFIX=<empty prefix> -P CheckInstalledTree.cmake
# cmake -DBUILD_DIR=<built tree> -DPREFIX=<unpacked package>/usr -DINSTALLED=ON -P CheckInstalledTree.cmake
#
# Installs the build into PREFIX (or takes the tree that a package unpacked
# there) and checks what a user gets: each program of the build's
# programs.txt in bin/ (each run from there for its usage, -h, --help and
# --version), a compressed man page for each in share/man/man1, its bash
# completion in share/bash-completion/completions, and in
# share/doc/fwtools the README (the user's, docs/README.installed.md), the
# Debian changelog and the copyright file; nothing else but, in the Debian
# package, the lintian overrides.
if(NOT BUILD_DIR OR NOT PREFIX)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=DIR -DPREFIX=DIR [-DINSTALLED=ON] -P CheckInstalledTree.cmake")
endif()

if(NOT INSTALLED)
  file(REMOVE_RECURSE "${PREFIX}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()

include(GNUInstallDirs)
file(STRINGS "${BUILD_DIR}/programs.txt" programs)
set(doc "${CMAKE_INSTALL_DATAROOTDIR}/doc/fwtools")
set(expected "${doc}/README.md.gz" "${doc}/changelog.Debian.gz" "${doc}/copyright")
if(INSTALLED)
  list(APPEND expected "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides/fwtools")
endif()
foreach(program IN LISTS programs)
  list(APPEND expected "${CMAKE_INSTALL_BINDIR}/${program}" "${CMAKE_INSTALL_MANDIR}/man1/${program}.1.gz"
                       "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions/${program}")
endforeach()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT expected)
list(SORT installed)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " expected "${expected}")
  string(REPLACE ";" "\n  " installed "${installed}")
  message(FATAL_ERROR "installed in ${PREFIX}:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# The README is the one written for an installed system, not the sources' own.
get_filename_component(sourceDir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
find_program(gzip gzip)
if(gzip)
  execute_process(COMMAND "${gzip}" -dc "${PREFIX}/${doc}/README.md.gz" OUTPUT_VARIABLE readme
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${sourceDir}/docs/README.installed.md" userReadme)
  if(NOT readme STREQUAL userReadme)
    message(FATAL_ERROR "${PREFIX}/${doc}/README.md.gz is not docs/README.installed.md")
  endif()
endif()

# Each installed program runs, shows its usage and tells its version. The
# help words and the usage on no arguments are the same before and after the
# option parsing; -h and --help show the same usage with status 0. A usage
# that ends a run without its operands may have one line on standard error
# that says why.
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
  if(NOT status EQUAL expectedStatus OR at EQUAL -1 OR NOT err MATCHES "^(${program}: [^\n]*\n)?$")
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

# fwseal has no legacy usage: a command line without a command is a mistake,
# named on standard error with the way to the help.
run_installed(fwseal)
if(NOT status EQUAL 255 OR NOT out STREQUAL "" OR NOT err MATCHES "^fwseal: [^\n]*\nTry 'fwseal --help'[.]\n$")
  message(FATAL_ERROR "installed fwseal: status ${status}, expected 255 and the mistake on standard error; "
                      "printed:\n${out}${err}")
endif()
message(STATUS "installed fwseal: status ${status}")

expect_usage(fwcheck 255 "<method>        : 1. CRC (CRC32) 2. SUM (Checksum)")
expect_usage(markarc 255 "usage: markarc [ARC Folder]" "?")
expect_usage(libsurvey 0 "Usage: libsurvey FILE" "?")
# libsurvey's usage without a file is a refusal, and says why on standard error.
run_installed(libsurvey)
string(FIND "${out}" "Usage: libsurvey FILE" at)
if(NOT status EQUAL 255 OR at EQUAL -1 OR NOT err STREQUAL "libsurvey: no file given\nTry 'libsurvey --help'.\n")
  message(FATAL_ERROR "installed libsurvey: status ${status}, expected 255, the usage and why; printed:\n${out}${err}")
endif()
message(STATUS "installed libsurvey: status ${status}")
foreach(help IN ITEMS -h --help)
  expect_usage(fwcheck 0 "<method>        : 1. CRC (CRC32) 2. SUM (Checksum)" ${help})
  expect_usage(markarc 0 "usage: markarc [ARC Folder]" ${help})
  expect_usage(libsurvey 0 "Usage: libsurvey FILE" ${help})
  expect_usage(fwseal 0 "Usage: fwseal crc|sum [OPTION]... FILE OFFSET [EXTRA]" ${help})
endforeach()
foreach(program IN LISTS programs)
  expect_version(${program})
endforeach()
message(STATUS "installed tree in ${PREFIX} is complete")
