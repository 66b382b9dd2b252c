// Walks for the stamper's unit tests, run in-process or (on POSIX systems) in
// a child process that gave up its rights or has mounts of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "markarc/archive_stamping.h"
#include "markarc/file_system.h"
#include "markarc/folder_walk.h"
#include "tests/markarc/library_tree.h"

namespace markarc_test {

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

// Gives up root's rights for those of "nobody"; for use in a child.
bool BecomeNobody();
#endif

}  // namespace markarc_test
