# A well-kept system library that does one job of a tool better than our own
# code, taken where pkg-config finds it; our own code stays as what runs
# without it (the Windows build among others) and is tested either way.
#
#   fwtools_use_optional_library(TARGET OPTION MODULE DEFINITION JOB)
#
# With OPTION on and the pkg-config MODULE found, TARGET links the library and
# gets DEFINITION=1; OPTION_FOUND tells the caller (and its parent) which.
include_guard(GLOBAL)

function(fwtools_use_optional_library target option module definition job)
  set(found OFF)
  if(${option})
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      string(TOUPPER "${module}" prefix)
      pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
      if(${prefix}_FOUND)
        set(found ON)
        target_link_libraries(${target} PRIVATE PkgConfig::${prefix})
        target_compile_definitions(${target} PRIVATE ${definition}=1)
        message(STATUS "${target}: ${job} by ${module} ${${prefix}_VERSION}")
      endif()
    endif()
  endif()
  if(NOT found)
    message(STATUS "${target}: ${job} by its own code")
  endif()
  set(${option}_FOUND ${found} PARENT_SCOPE)
endfunction()

# The Debian package that holds the shared library of `libraries_var` (a
# list as pkg-config's LINK_LIBRARIES gives it; its first entry is taken),
# for a package that must name it by hand: one that a program loads itself
# (dlopen), which dpkg-shlibdeps never sees. Empty where dpkg cannot tell.
function(fwtools_debian_package_of libraries_var result)
  set(package "")
  find_program(FWTOOLS_DPKG_QUERY dpkg-query)
  list(GET ${libraries_var} 0 library)
  if(FWTOOLS_DPKG_QUERY AND EXISTS "${library}")
    file(REAL_PATH "${library}" resolved)
    execute_process(COMMAND ${FWTOOLS_DPKG_QUERY} -S "${resolved}"
                    OUTPUT_VARIABLE owner RESULT_VARIABLE status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND owner MATCHES "^([a-z0-9][a-z0-9+.-]*)(:[a-z0-9-]+)?: ")
      set(package ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${result} "${package}" PARENT_SCOPE)
endfunction()
