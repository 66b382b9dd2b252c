/* The library version record that every library of the SDK carries.
 *
 * "name#version_<build date> <build time>_,REV": the build date and time come
 * from the compiler (11 + 1 + 8 = 20 characters), and ",REV" is the revision
 * placeholder that markarc overwrites with the release's revision number.
 * Each record goes into a section of its own, which the firmware's linker
 * script gathers between the version-section tags. */
#ifndef SAMPLE_LIB_VERSION_H
#define SAMPLE_LIB_VERSION_H

#define LIB_VERSION_RECORD(name, version)                                       \
  __attribute__((section(".lib_version"), used, aligned(1)))                   \
  static const char lib_version_record[] = #name "#" version "_" __DATE__ " " \
                                           __TIME__ "_,REV"

#endif
