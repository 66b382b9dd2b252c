# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
#
# Every time stamp in a package is SOURCE_DATE_EPOCH: the caller's, else the
# date of the last commit of the sources, so that two builds of one commit
# give the same package whenever and wherever they are made.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND CPACK_FWTOOLS_GIT AND EXISTS "${CPACK_FWTOOLS_SOURCE_DIR}/.git")
  execute_process(COMMAND "${CPACK_FWTOOLS_GIT}" log -1 --format=%ct
                  WORKING_DIRECTORY "${CPACK_FWTOOLS_SOURCE_DIR}"
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
