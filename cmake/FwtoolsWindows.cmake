# What the Windows build needs beyond the Linux one: the header-only JSON
# library when cross-building, and the manifest that every program carries.
enable_language(RC)

# nlohmann-json has nothing to build, so the host's headers serve a cross
# build too. They are copied into the build tree, because handing the host's
# /usr/include to mingw-w64 would put glibc's headers in front of its own.
if(CMAKE_CROSSCOMPILING AND NOT TARGET nlohmann_json::nlohmann_json)
  find_path(FWTOOLS_HOST_NLOHMANN_JSON nlohmann/json.hpp
            PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT FWTOOLS_HOST_NLOHMANN_JSON)
    message(FATAL_ERROR "nlohmann/json.hpp not found on the build machine (Debian: nlohmann-json3-dev)")
  endif()
  set(_fwtools_json_copy ${PROJECT_BINARY_DIR}/host-headers)
  file(COPY ${FWTOOLS_HOST_NLOHMANN_JSON}/nlohmann DESTINATION ${_fwtools_json_copy})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_fwtools_json_copy})
  message(STATUS "nlohmann-json: the host's headers from ${FWTOOLS_HOST_NLOHMANN_JSON}")
endif()

# Every program declares itself aware of long paths, so that where Windows
# allows paths beyond 260 characters (LongPathsEnabled), the C runtime's own
# file functions accept them too. markarc's walk needs no such permission: it
# reaches its folders through "\\?\" paths.
set(FWTOOLS_WINDOWS_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest)
set(FWTOOLS_WINDOWS_RESOURCE ${PROJECT_BINARY_DIR}/generated/program.rc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${FWTOOLS_WINDOWS_RESOURCE} @ONLY)

function(fwtools_add_windows_manifest target)
  target_sources(${target} PRIVATE ${FWTOOLS_WINDOWS_RESOURCE})
  set_property(SOURCE ${FWTOOLS_WINDOWS_RESOURCE} TARGET_DIRECTORY ${target}
               APPEND PROPERTY OBJECT_DEPENDS ${FWTOOLS_WINDOWS_MANIFEST})
endfunction()
