# Run by cpack once it has made the Windows ZIP (CPACK_POST_BUILD_SCRIPTS):
# writes the ZIP again with its members sorted by name, where cpack takes them
# in the order the file system lists them, and with every time stamp
# SOURCE_DATE_EPOCH written in UTC, where the ZIP format keeps local times.
string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S UTC" UTC)
get_filename_component(staging_parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE "${staging_parent}" "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT members)
string(REPLACE ";" "\n" member_lines "${members}")
file(WRITE "${staging_parent}/${top}.members" "${member_lines}\n")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CPACK_FWTOOLS_CMAKE}" -E env TZ=UTC
                          "${CPACK_FWTOOLS_CMAKE}" -E tar cf "${package}" --format=zip "--mtime=${stamp}"
                          "--files-from=${staging_parent}/${top}.members"
                  WORKING_DIRECTORY "${staging_parent}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
