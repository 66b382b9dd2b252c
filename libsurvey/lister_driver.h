// The whole run of libsurvey: command line, reading the firmware file,
// unpacking it and listing its library versions.
#pragma once

#include <cstdio>

namespace libsurvey {

inline constexpr int kExitUsage = 0;
inline constexpr int kExitListed = 0;
inline constexpr int kExitFailed = 255;

// Returns the process's exit status: kExitUsage after the usage block,
// kExitListed after the table, kExitFailed after any failure.
int RunLibSurvey(int argc, const char* const* argv, std::FILE* out);

}  // namespace libsurvey
