# The version text of the programs: "NAME VERSION", and " (DESCRIBE)" behind it
# when the sources are a git checkout. The header is written at build time, so
# a new commit shows in --version without configuring again; it is rewritten
# only when its text changes, so nothing is recompiled needlessly.
find_package(Git QUIET)

set(FWTOOLS_VERSION_HEADER ${PROJECT_BINARY_DIR}/generated/fwtools_version.h)
set(_fwtools_version_args
  -DFWTOOLS_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  -DFWTOOLS_VERSION=${PROJECT_VERSION}
  -DFWTOOLS_GIT=${GIT_EXECUTABLE}
  -DFWTOOLS_TEMPLATE=${PROJECT_SOURCE_DIR}/cmake/fwtools_version.h.in
  -DFWTOOLS_OUTPUT=${FWTOOLS_VERSION_HEADER})

# Once now, so that the header exists for a first look at the tree...
execute_process(COMMAND ${CMAKE_COMMAND} ${_fwtools_version_args}
                        -P ${PROJECT_SOURCE_DIR}/cmake/WriteVersionHeader.cmake
                COMMAND_ERROR_IS_FATAL ANY)
# ...and at every build, to follow the checkout.
add_custom_target(fwtools_version_header
  COMMAND ${CMAKE_COMMAND} ${_fwtools_version_args}
          -P ${PROJECT_SOURCE_DIR}/cmake/WriteVersionHeader.cmake
  BYPRODUCTS ${FWTOOLS_VERSION_HEADER}
  COMMENT "Version text"
  VERBATIM)

add_library(fwtools_version INTERFACE)
target_include_directories(fwtools_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
add_dependencies(fwtools_version fwtools_version_header)
