// The program's conversation with the user: the folder from the command line,
// the revision number and its confirmation, one walk, the closing message.
#pragma once

#include <cstdio>

#include "markarc/console.h"
#include "markarc/file_system.h"

namespace markarc {

inline constexpr int kStatusFinished = 0;
inline constexpr int kStatusUsage = -1;
// The start path is no folder that can be opened, leads through another
// user's symbolic link, or another run holds it.
inline constexpr int kStatusCannotStart = -1;
inline constexpr int kStatusModifyFailed = -2;
inline constexpr int kStatusNothingChanged = -3;
// Input ended before a number and its confirmation arrived; nothing stamped.
inline constexpr int kStatusEndOfInput = -4;

struct DialogueStreams {
  std::FILE* Out = stdout;        // the dialogue and the archives' error lines
  std::FILE* Err = stderr;        // what keeps the run from starting, folders that cannot be listed
  std::FILE* Progress = nullptr;  // a terminal to count the walk's progress on, or null
};

// Returns the exit status. No archive is opened before the user has confirmed.
//
// The command line: [-v] [-r N] [-y] [--] FOLDER, -n [-0] [--] FOLDER,
// -h/--help, --version. -r answers the first prompt and -y the question
// about it; -v names each archive stamped; -n lists the archives that hold
// a placeholder (status 0, or kStatusNothingChanged when there are none) and
// changes nothing, a path a line, or with -0 each ended by a NUL. The words
// are read by the common convention (common/command_line.h); a mistake in
// the options prints two lines on the error stream, kStatusUsage; -h, --help
// and --version end with status 0.
int RunMarkArc(int argc, const char* const* argv, Console& console, const DialogueStreams& streams,
               FileSystem& fileSystem = SystemFileSystem());

}  // namespace markarc
