# Run by cpack once it has made the Windows ZIP (CPACK_POST_BUILD_SCRIPTS):
# writes the ZIP again with reproducible_zip.py, because cpack takes the
# members in the order the file system lists them and stores each file's
# access and change times beside it.
get_filename_component(staging_parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CPACK_FWTOOLS_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py"
                          "${package}" "${staging_parent}" "${top}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
