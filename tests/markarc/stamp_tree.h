// Walks for the stamper's unit tests, run in-process or (on POSIX systems) in
// a child process that gave up its rights or has mounts of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "markarc/archive_stamping.h"
#include "markarc/console.h"
#include "markarc/file_system.h"
#include "markarc/folder_walk.h"
#include "tests/markarc/library_tree.h"

namespace markarc_test {

// A path as the walk names it, with the system's own separator.
std::string Named(fs::path path);

// The line that names an archive that could not be stamped.
std::string ErrorLine(const fs::path& archive);

// The line on standard error that tells why an archive was not stamped.
std::string ReasonLine(const fs::path& archive, const std::string& reason);

// Why an archive that the user may not write was not stamped.
inline const std::string kReadOnly = "cannot be opened for writing: Permission denied";

// The line that names a folder that could not be listed, and why.
std::string UnlistedLine(const fs::path& folder, const std::string& reason);

// What a walk printed: the archives' error lines on standard output, the
// folders that could not be listed on standard error.
struct WalkOutput {
  std::string Out;
  std::string Err;
  bool operator==(const WalkOutput&) const = default;
};

void PrintTo(const WalkOutput& output, std::ostream* os);

inline WalkOutput Printed(std::string out = std::string(), std::string err = std::string()) {
  return {std::move(out), std::move(err)};
}

// Opens `folder` through `fileSystem` and walks it, as the program does
// after the confirmation. A start folder that cannot be opened gives "open
// failed" on Err and no walk.
WalkOutput StampTree(const std::string& folder, markarc::StampRun& run,
                     markarc::FileSystem& fileSystem = markarc::SystemFileSystem(),
                     const markarc::WalkSettings& settings = {});

// One run of the program's dialogue in-process, with what it printed on each
// stream.
struct DialogueRun {
  std::string Out;
  std::string Err;
  int Status = 0;
};

DialogueRun RunDialogue(int argc, const char* const* argv, markarc::Console& console,
                        markarc::FileSystem& fileSystem = markarc::SystemFileSystem());

#ifndef _WIN32
// The same walk in a child process, once `prepare` has succeeded there: to
// walk as another user, or with mounts that vanish with the child.
struct ChildWalk {
  bool Ran = false;  // false: `prepare` failed, or the child did not report
  WalkOutput Output;
  markarc::StampRun Run;
};
ChildWalk StampTreeInChild(const std::string& folder, std::int32_t revision,
                           const std::function<bool()>& prepare);
#endif

}  // namespace markarc_test
