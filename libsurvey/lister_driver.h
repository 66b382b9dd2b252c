// The whole run of libsurvey: command line, reading the firmware file,
// unpacking it and listing its library versions in the format asked for.
#pragma once

#include <cstdio>

#include "common/parallel_reading.h"

namespace libsurvey {

inline constexpr int kExitUsage = 0;  // the usage or the version, asked for
inline constexpr int kExitListed = 0;
inline constexpr int kExitSame = 0;    // --diff: the images list the same libraries
inline constexpr int kExitDiffer = 1;  // --diff: they do not
inline constexpr int kExitFailed = 255;

// Returns the process's exit status: kExitUsage after the help (-h, --help),
// the usage block asked for ("?", "/h", "/?") or the version line
// (--version), kExitListed after the listing, kExitSame or kExitDiffer after
// a comparison, kExitFailed after any failure: a table of other than one file
// (the usage block), a mistake in the options (two lines on `err`), a file
// that cannot be listed, an unusable SOURCE_DATE_EPOCH, or standard output
// that cannot be written.
//
// The command line, read by the common convention (common/command_line.h):
//   [--format=table] FILE
//   --format=json|csv FILE...
//   --format=cyclonedx [--supplier=NAME] [--author=NAME] [--firmware-name=NAME]
//                      [--firmware-version=TEXT] FILE
//   --diff [--format=table|json|csv] OLD NEW
// The table prints its failures on `out`, as it always has; the other
// listings and the comparison name them on `err`, and JSON in an error object
// on `out`. A plain image is searched by as many threads as `parallel` gives
// it.
int RunLibSurvey(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                 const fwcommon::ParallelReadPolicy& parallel = {});

}  // namespace libsurvey
