# `cpack` (or the `package` workflow preset) makes a Debian package of what
# FwtoolsInstall.cmake installs; a Windows build makes a ZIP of it. Its
# dependencies are found by dpkg-shlibdeps from the programs' own
# shared-library needs (Debian packages dpkg-dev, file).
#
# Both packages are reproducible: every time stamp in them is
# SOURCE_DATE_EPOCH, which cpack takes from the date of the sources' last
# commit where it is not set (FwtoolsCPackOptions.cmake); the ZIP is written
# again with its members sorted by name (ReproducibleZip.cmake).
set(CPACK_PACKAGE_NAME fwtools)
set(CPACK_PACKAGE_VENDOR "The fwtools authors")
set(CPACK_PACKAGE_CONTACT "fwtools maintainers <maintainers@fwtools.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "firmware build tools: image seal and check, revision stamper, version lister")
set(CPACK_PACKAGE_DESCRIPTION
"Four command-line tools for the build of embedded firmware, each printing its
findings on standard output and ending with an exit status for scripts:
fwcheck verifies a finished firmware image (its version-info block, length,
model name and a CRC-32 or 16-bit checksum); markarc stamps a revision number
into the library version records of the static libraries below a folder;
libsurvey lists the library version records of a firmware image, plain or
LZ-compressed, as a table, JSON, CSV or a CycloneDX software bill of materials;
fwseal seals a linked image so that fwcheck accepts it and packs it into the
LZ-compressed containers that libsurvey reads.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/FwtoolsCPackOptions.cmake)
set(CPACK_FWTOOLS_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_FWTOOLS_GIT ${GIT_EXECUTABLE})

# Windows: `cpack -G ZIP` makes fwtools-VERSION-win64.zip, a folder of that
# name holding the programs, their man pages as HTML, the README and the
# licence.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ReproducibleZip.cmake)
    set(CPACK_FWTOOLS_PYTHON ${Python3_EXECUTABLE})
  else()
    message(WARNING "python3 not found: the ZIP package is not reproducible")
  endif()
  include(CPack)
  return()
endif()

# The package's version is the project's and the Debian revision, which is
# the latest entry of debian/changelog (installed as changelog.Debian.gz).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog _fwtools_latest LIMIT_COUNT 1)
set(_fwtools_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
if(NOT _fwtools_latest MATCHES "^fwtools \\(${_fwtools_deb_version}\\) ")
  message(FATAL_ERROR "debian/changelog begins with \"${_fwtools_latest}\"; the package is "
                      "version ${_fwtools_deb_version}: add its entry there first")
endif()

set(CPACK_GENERATOR DEB)
# Everything an install puts in place, and the lintian overrides.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libsurvey loads libcrypto itself when a listing needs a hash (JSON and
# CycloneDX), out of dpkg-shlibdeps' sight. Those listings are what release
# scripts and CI run, often where recommended packages are left out, and
# nothing else makes their digests, so the package that holds libcrypto is a
# dependency (docs/packaging.md); CPack adds dpkg-shlibdeps' list after it.
if(LIBSURVEY_LIBCRYPTO_PACKAGE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${LIBSURVEY_LIBCRYPTO_PACKAGE})
elseif(NOT WIN32)
  message(WARNING "dpkg does not say which package holds libcrypto: the Debian package will not depend on it")
endif()

include(CPack)
