# `cpack` (or the `package` workflow preset) makes a Debian package of what
# FwtoolsInstall.cmake installs. Its dependencies are found by dpkg-shlibdeps
# from the programs' own shared-library needs (Debian packages dpkg-dev, file).
set(CPACK_PACKAGE_NAME fwtools)
set(CPACK_PACKAGE_VENDOR "The fwtools authors")
set(CPACK_PACKAGE_CONTACT "fwtools maintainers <maintainers@fwtools.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "firmware build tools: image check, library revision stamper, version lister")
set(CPACK_PACKAGE_DESCRIPTION
"Three command-line tools for the build of embedded firmware, each printing its
findings on standard output and ending with an exit status for scripts:
fwcheck verifies a finished firmware image (its version-info block, length,
model name and a CRC-32 or 16-bit checksum); markarc stamps a revision number
into the library version records of the static libraries below a folder;
libsurvey lists the library version records of a firmware image, plain or
LZ-compressed, as a table, JSON, CSV or a CycloneDX software bill of materials.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

# Windows: `cpack -G ZIP` makes fwtools-VERSION-win64.zip, a folder of that
# name holding the three programs, the README and the licence.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
