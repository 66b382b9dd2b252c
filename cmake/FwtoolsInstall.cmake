# What `cmake --install` and the Debian package put in place: the three
# programs, a man page for each, and the README and licence.

# On Windows the programs and the documents lie side by side in one folder,
# as the ZIP package unpacks them; there are no man pages to read there.
if(WIN32)
  install(TARGETS ${FWTOOLS_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  return()
endif()

install(TARGETS ${FWTOOLS_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages go in compressed with gzip -n (no name or time stamp inside), as
# Debian installs them, so the package's bytes depend on the sources alone.
find_program(FWTOOLS_GZIP gzip)
set(_fwtools_man_pages "")
foreach(program IN LISTS FWTOOLS_PROGRAMS)
  set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
  if(FWTOOLS_GZIP)
    set(compressed ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${FWTOOLS_GZIP} -9 -n -c ${page} > ${compressed}
      DEPENDS ${page}
      COMMENT "Compressing the man page of ${program}")
    list(APPEND _fwtools_man_pages ${compressed})
  else()
    list(APPEND _fwtools_man_pages ${page})
  endif()
endforeach()
add_custom_target(fwtools_man_pages ALL DEPENDS ${_fwtools_man_pages})
install(FILES ${_fwtools_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
