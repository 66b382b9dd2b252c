# cmake -DFWTOOLS_SOURCE_DIR=... -DFWTOOLS_VERSION=... -DFWTOOLS_GIT=... \
#       -DFWTOOLS_TEMPLATE=... -DFWTOOLS_OUTPUT=... -P WriteVersionHeader.cmake
set(FWTOOLS_SOURCE_REVISION "")
if(FWTOOLS_GIT AND EXISTS "${FWTOOLS_SOURCE_DIR}/.git")
  execute_process(COMMAND "${FWTOOLS_GIT}" describe --tags --always --dirty
                  WORKING_DIRECTORY "${FWTOOLS_SOURCE_DIR}"
                  RESULT_VARIABLE status
                  OUTPUT_VARIABLE describe
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  # Only a plain describe text goes into the header, never a message.
  if(status EQUAL 0 AND describe MATCHES "^[0-9A-Za-z._+-]+$")
    set(FWTOOLS_SOURCE_REVISION "${describe}")
  endif()
endif()
# configure_file leaves the output alone when its text is unchanged.
configure_file("${FWTOOLS_TEMPLATE}" "${FWTOOLS_OUTPUT}" @ONLY)
