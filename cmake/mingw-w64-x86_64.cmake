# Cross-building the Windows programs on Linux with Debian's mingw-w64
# (package g++-mingw-w64-x86-64-posix), and running what was built under wine
# (package wine64) wherever CMake or CTest run a program of this build.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...   (or the `windows` preset)
#
# The posix flavour of the compiler is the one whose C++ runtime has
# std::thread and std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FWTOOLS_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${FWTOOLS_MINGW_TRIPLET}-gcc-posix ${FWTOOLS_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${FWTOOLS_MINGW_TRIPLET}-g++-posix ${FWTOOLS_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${FWTOOLS_MINGW_TRIPLET}-windres REQUIRED)

# Libraries and headers come from the mingw-w64 tree only, never from the
# host's /usr/include; programs (pkg-config, python) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${FWTOOLS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config is the host's program: it must look at the mingw-w64 tree's
# .pc files alone, or it offers the host's Linux libraries (ISA-L among them).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${FWTOOLS_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Linked statically, C and C++ runtimes and threads included, so that each
# .exe travels alone, without a DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The Windows x64 calling convention keeps the stack aligned to 16 bytes only,
# and GCC for mingw-w64 does not realign it for 32- and 64-byte vector values
# that it spills there; an aligned move of one of those can then fault.
# The assembler turns every aligned vector move into its unaligned form, which
# costs nothing on aligned data, so the AVX2 and AVX-512 kernels that the
# processor is asked about at run time stay safe.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Test programs, test discovery and the command-line tests start the .exe
# files through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
