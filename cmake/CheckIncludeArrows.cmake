# The includes between the source folders point down only:
#
#   programs (PROGRAMS)  ->  firmware/  ->  common/
#
# A program's folder is included only by itself, its own tests and the
# fuzzers; firmware/ by everything above common/; a folder of tests only by
# itself and the fuzzers, except tests/support/, which every test, benchmark
# and the sample may use. Headers named without a folder (the generated
# fwtools_version.h, the sample SDK's own) are left alone.
#
#   cmake -DSOURCE_DIR=... "-DPROGRAMS=fwcheck;markarc;libsurvey" -P CheckIncludeArrows.cmake
cmake_minimum_required(VERSION 3.25)

# The room of a path relative to the source folder: its first folder, or
# tests/ and its second one.
function(room_of path out)
  string(REGEX MATCH "^tests/[^/]+/" tests_room "${path}")
  if(tests_room)
    string(REGEX REPLACE "/$" "" room "${tests_room}")
  else()
    string(REGEX REPLACE "/.*" "" room "${path}")
  endif()
  set(${out} ${room} PARENT_SCOPE)
endfunction()

function(may_include from to out)
  set(allowed FALSE)
  if(to STREQUAL from OR to STREQUAL "common")
    set(allowed TRUE)
  elseif(to STREQUAL "firmware")
    if(NOT from STREQUAL "common")
      set(allowed TRUE)
    endif()
  elseif(to IN_LIST PROGRAMS)
    if(from STREQUAL "tests/${to}" OR from STREQUAL "tests/fuzz")
      set(allowed TRUE)
    endif()
  elseif(to STREQUAL "tests/support")
    if(from MATCHES "^tests/" OR from STREQUAL "bench" OR from STREQUAL "sample")
      set(allowed TRUE)
    endif()
  elseif(to MATCHES "^tests/")
    if(from STREQUAL "tests/fuzz")
      set(allowed TRUE)
    endif()
  endif()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

set(rooms common firmware ${PROGRAMS} tests bench sample)
set(sources)
foreach(room IN LISTS rooms)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${room}/*.h ${SOURCE_DIR}/${room}/*.cpp
       ${SOURCE_DIR}/${room}/*.c)
  list(APPEND sources ${found})
endforeach()

set(wrong)
foreach(source IN LISTS sources)
  room_of(${source} from)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" header "${line}")
    room_of(${header} to)
    may_include(${from} ${to} allowed)
    if(NOT allowed)
      list(APPEND wrong "${source}: ${header}")
    endif()
  endforeach()
endforeach()

list(LENGTH sources checked)
if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found below ${SOURCE_DIR}")
endif()
if(wrong)
  list(JOIN wrong "\n  " lines)
  message(FATAL_ERROR "includes against the arrows (programs -> firmware/ -> common/):\n  ${lines}")
endif()
message(STATUS "${checked} sources: every include points down")
