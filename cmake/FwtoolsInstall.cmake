# What `cmake --install` and the packages put in place: the programs of
# FWTOOLS_PROGRAMS, the man page and the bash completion of each, the README
# and the licence. The README installed is the user's, docs/README.installed.md,
# which says where these lie once installed; the source README's build
# commands and links into the sources would mean nothing there.

# On Windows the programs and the documents lie side by side in one folder,
# as the ZIP package unpacks them; the man pages come as HTML pages, made by
# mandoc on the build machine.
if(WIN32)
  install(TARGETS ${FWTOOLS_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/README.installed.md DESTINATION . RENAME README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  find_program(FWTOOLS_MANDOC mandoc)
  if(NOT FWTOOLS_MANDOC)
    message(WARNING "mandoc not found: the package has no HTML man pages (Debian: mandoc)")
    return()
  endif()
  set(html_pages "")
  foreach(program IN LISTS FWTOOLS_PROGRAMS)
    set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
    set(html ${PROJECT_BINARY_DIR}/man/${program}.html)
    add_custom_command(OUTPUT ${html}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${FWTOOLS_MANDOC} -Thtml ${page} > ${html}
      DEPENDS ${page}
      COMMENT "The man page of ${program} as HTML")
    list(APPEND html_pages ${html})
  endforeach()
  add_custom_target(fwtools_man_pages ALL DEPENDS ${html_pages})
  install(FILES ${html_pages} DESTINATION .)
  return()
endif()

install(TARGETS ${FWTOOLS_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (`cmake --install --strip`, and so the Debian package)
# also drops the compiler's name and version (.comment) and the stray .note
# section, as Debian's own packages do; the build-id note stays.
if(CMAKE_OBJCOPY)
  foreach(program IN LISTS FWTOOLS_PROGRAMS)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

# The bash completion, one script for every program, under each program's
# name in bash-completion's folder, where bash-completion looks for it when
# the program is first completed.
foreach(program IN LISTS FWTOOLS_PROGRAMS)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/fwtools.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${program})
endforeach()

# Documents go in compressed with gzip -9n (no name or time stamp inside), as
# Debian's policy asks of man pages, changelogs and any document over 4 KiB;
# the package's bytes then depend on the sources alone. Without gzip they go
# in as they are.
find_program(FWTOOLS_GZIP gzip)
function(fwtools_install_compressed source name destination)
  if(NOT FWTOOLS_GZIP)
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
    return()
  endif()
  set(compressed ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
    COMMAND ${FWTOOLS_GZIP} -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing ${name}")
  install(FILES ${compressed} DESTINATION ${destination})
  set_property(GLOBAL APPEND PROPERTY FWTOOLS_COMPRESSED_FILES ${compressed})
endfunction()

foreach(program IN LISTS FWTOOLS_PROGRAMS)
  fwtools_install_compressed(${PROJECT_SOURCE_DIR}/man/${program}.1 ${program}.1 ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
fwtools_install_compressed(${PROJECT_SOURCE_DIR}/docs/README.installed.md README.md ${CMAKE_INSTALL_DOCDIR})
fwtools_install_compressed(${PROJECT_SOURCE_DIR}/debian/changelog changelog.Debian ${CMAKE_INSTALL_DOCDIR})
get_property(_fwtools_compressed GLOBAL PROPERTY FWTOOLS_COMPRESSED_FILES)
add_custom_target(fwtools_documents ALL DEPENDS ${_fwtools_compressed})

# The licence as Debian reads it (machine-readable, DEP-5), made from LICENSE:
# its copyright line, then its text with each line indented and each empty
# line a lone ".".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _fwtools_copyright LIMIT_COUNT 1 REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright (\\([cC]\\) )?" "" FWTOOLS_COPYRIGHT_HOLDERS "${_fwtools_copyright}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _fwtools_licence)
string(FIND "${_fwtools_licence}" "${_fwtools_copyright}" _fwtools_at)
string(LENGTH "${_fwtools_copyright}" _fwtools_length)
math(EXPR _fwtools_at "${_fwtools_at} + ${_fwtools_length}")
string(SUBSTRING "${_fwtools_licence}" ${_fwtools_at} -1 _fwtools_licence)
string(STRIP "${_fwtools_licence}" _fwtools_licence)
string(REPLACE "\n\n" "\n.\n" _fwtools_licence "${_fwtools_licence}")
string(REPLACE "\n" "\n " FWTOOLS_LICENCE_TEXT " ${_fwtools_licence}")
configure_file(${PROJECT_SOURCE_DIR}/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Lintian's overrides, each with its reason, go into the Debian package alone
# (FwtoolsPackage.cmake asks for this component), not into an install.
install(FILES ${PROJECT_SOURCE_DIR}/debian/fwtools.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME fwtools
        COMPONENT debian EXCLUDE_FROM_ALL)
