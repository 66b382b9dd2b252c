// Stamping a revision number into the library version records of the static
// libraries (".a" archives) below a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "markarc/archive_rewrite.h"

namespace markarc {

// The run state shared by the dialogue and the walk: one instance per run.
struct StampRun {
  std::int32_t Revision = 0;      // set by the dialogue, only read by the walk
  std::int32_t FilesChanged = 0;  // archives rewritten with the revision
  std::uint32_t ModifyFailed = 0; // 1 once an archive with a placeholder could not be rewritten
};

// Length of the stamping pattern and where its ',' stands inside it.
inline constexpr std::size_t kPatternLength = 14;
inline constexpr std::size_t kCommaIndex = 10;
// The ',' needs this many bytes of the archive behind it.
inline constexpr std::size_t kBytesAfterComma = 12;

// Index of the ',' of the first revision placeholder that stands behind a
// build time (" hh:mm:ss_,REV"), or nothing.
std::optional<std::size_t> FindRevisionPlaceholder(const std::uint8_t* data, std::size_t length);

// Walks `folder` depth-first and stamps every archive that still holds a
// placeholder. A folder that cannot be listed is passed over without a word.
void StampFolder(const std::string& folder, StampRun& run, std::FILE* out,
                 const RewriteOps& ops = SystemRewriteOps());

// Stamps one archive. Its only traces are the rewritten file, the counters of
// `run` and, on failure, the error line.
void StampArchive(const std::string& archivePath, StampRun& run, std::FILE* out,
                  const RewriteOps& ops = SystemRewriteOps());

}  // namespace markarc
