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
