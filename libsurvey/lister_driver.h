// The whole run of libsurvey: command line, reading the firmware file,
// unpacking it and listing its library versions in the format asked for.
#pragma once

#include <cstdio>

#include "common/parallel_reading.h"

namespace libsurvey {

inline constexpr int kExitUsage = 0;  // the usage or the version, asked for
inline constexpr int kExitListed = 0;
inline constexpr int kExitFailed = 255;

// Returns the process's exit status: kExitUsage after the help (-h, --help),
// the usage block asked for ("?", "/h", "/?") or the version line
// (--version), kExitListed after the listing, kExitFailed after any failure:
// a wrong count of files (the usage block), a mistake in the options (two
// lines on `err`), a file that cannot be listed, an unusable
// SOURCE_DATE_EPOCH, or standard output that cannot be written.
//
// The command line: [--format=table|json|csv|cyclonedx] [--] FILE, read by
// the common convention (common/command_line.h). A plain image is searched by
// as many threads as `parallel` gives it.
int RunLibSurvey(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                 const fwcommon::ParallelReadPolicy& parallel = {});

}  // namespace libsurvey
