// The program's conversation with the user: the folder from the command line,
// the revision number and its confirmation, one walk, the closing message.
#pragma once

#include <cstdio>

#include "markarc/archive_rewrite.h"
#include "markarc/console.h"

namespace markarc {

inline constexpr int kStatusFinished = 0;
inline constexpr int kStatusUsage = -1;
inline constexpr int kStatusModifyFailed = -2;
inline constexpr int kStatusNothingChanged = -3;
// Input ended before a number and its confirmation arrived; nothing stamped.
inline constexpr int kStatusEndOfInput = -4;

// Returns the exit status. Nothing is opened before the user has confirmed.
int RunMarkArc(int argc, const char* const* argv, Console& console, std::FILE* out,
               const RewriteOps& ops = SystemRewriteOps());

}  // namespace markarc
