# cmake -DBUILD_DIR=<configured and built tree> -DPREFIX=<empty prefix> -P CheckInstalledTree.cmake
#
# Installs the build into PREFIX and checks what a user gets: the three
# programs in bin/ (each run once from there), a man page for each in
# share/man/man1, the README and the licence in share/doc/fwtools.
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

# Each installed program runs and shows its usage. The help words and the
# usage on no arguments are the same before and after the option parsing.
function(expect_usage program expectedStatus expectedText)
  execute_process(COMMAND "${PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}" ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  INPUT_FILE /dev/null)
  string(FIND "${out}" "${expectedText}" at)
  if(NOT status EQUAL expectedStatus OR at EQUAL -1)
    message(FATAL_ERROR "installed ${program} ${ARGN}: status ${status}, "
                        "expected ${expectedStatus} and \"${expectedText}\"; printed:\n${out}${err}")
  endif()
  string(JOIN " " command ${program} ${ARGN})
  message(STATUS "installed ${command}: status ${status}")
endfunction()
expect_usage(fwcheck 255 "<method>        : 1. CRC (CRC32) 2. SUM (Checksum)")
expect_usage(markarc 255 "usage: markarc [ARC Folder]" "?")
expect_usage(libsurvey 0 "Usage: libsurvey FILE" "?")
message(STATUS "installed tree in ${PREFIX} is complete")
