# The flags of a build that is shipped: hardening, because the programs parse
# images and archives that nobody vouches for, and no build paths in the
# programs, so that two builds of one commit give the same bytes.
#
# Hardening is on by default and off for the sanitizer and fuzzing builds,
# whose instrumentation does the same job better and clashes with
# _FORTIFY_SOURCE. On Linux the flags are Debian's own, from
# `dpkg-buildflags` with every hardening feature asked for, where that program
# exists; elsewhere the same flags spelled out. Windows programs get the PE
# equivalents: address space layout randomisation with 64-bit entropy and a
# stack and heap that may not be executed.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

cmake_dependent_option(FWTOOLS_HARDENING "Build with stack protection, _FORTIFY_SOURCE, PIE and full RELRO" ON
                       "NOT FWTOOLS_SANITIZE;NOT FWTOOLS_FUZZ" OFF)

# Compile options for C and C++ alike; _FORTIFY_SOURCE needs an optimised
# build (glibc warns on every file without one), so a Debug build goes without.
function(fwtools_add_compile_flags)
  foreach(flag IN LISTS ARGN)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    else()
      add_compile_options(${flag})
    endif()
  endforeach()
endfunction()

# Debian's flags less what the build type already decides (-g, -O2) and its
# -ffile-prefix-map of the folder it was run in, which the map below replaces.
function(fwtools_dpkg_buildflags variable result)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${FWTOOLS_DPKG_BUILDFLAGS} --get ${variable}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*)$")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()

function(fwtools_add_linux_hardening)
  find_program(FWTOOLS_DPKG_BUILDFLAGS dpkg-buildflags)
  if(FWTOOLS_DPKG_BUILDFLAGS AND NOT CMAKE_CROSSCOMPILING)
    fwtools_dpkg_buildflags(CPPFLAGS cppflags)
    fwtools_dpkg_buildflags(CXXFLAGS cxxflags)
    fwtools_dpkg_buildflags(LDFLAGS ldflags)
    set(compile ${cppflags} ${cxxflags})
    set(link ${ldflags})
    message(STATUS "Hardening: dpkg-buildflags: ${compile} ${link}")
  else()
    set(compile -fstack-protector-strong -D_FORTIFY_SOURCE=2)
    set(link -Wl,-z,relro -Wl,-z,now)
    message(STATUS "Hardening: ${compile} ${link}")
  endif()
  # Control-flow protection (CET) on x86, which Debian 12's dpkg leaves out.
  if(NOT "-fcf-protection" IN_LIST compile)
    check_cxx_compiler_flag(-fcf-protection FWTOOLS_HAVE_CF_PROTECTION)
    if(FWTOOLS_HAVE_CF_PROTECTION)
      list(APPEND compile -fcf-protection)
    endif()
  endif()
  fwtools_add_compile_flags(${compile})
  add_link_options(${link})
endfunction()

if(FWTOOLS_HARDENING)
  if(WIN32)
    add_link_options(-Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    fwtools_add_linux_hardening()
  endif()
endif()

# A fast start (docs/packaging.md, "Linking"). Each program runs for a few
# milliseconds, so what happens before main counts, and what counted most
# was measured (bench/measurements.md, "Start-up"): the C++ runtime is linked
# in, since loading libstdc++ as a shared library makes the dynamic loader
# resolve libstdc++'s own symbols at every start, and --gc-sections drops
# the parts of it that nothing calls. The sanitizer and fuzzing builds keep
# the shared runtime, which theirs expect.
cmake_dependent_option(FWTOOLS_STATIC_CXX_RUNTIME
                       "Link the C++ runtime (libstdc++, libgcc) into the programs rather than loading it at each start" ON
                       "NOT FWTOOLS_SANITIZE;NOT FWTOOLS_FUZZ;NOT WIN32" OFF)

function(fwtools_link_program target)
  if(FWTOOLS_STATIC_CXX_RUNTIME AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--gc-sections)
  endif()
endfunction()

# Reproducible programs: the source and build folders are written as "." and
# "build" wherever a path reaches the output (debug information, __FILE__);
# the build folder is named last, so that it wins where it lies inside the
# sources. A PE file carries no link time. Debug builds keep their real
# paths for the debugger.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                      "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
endif()
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
