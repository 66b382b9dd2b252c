// Small helpers for the stamper's tests: archives laid into temporary trees,
// and what a stamped archive must look like afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "markarc/archive_stamping.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace markarc_test {

namespace fs = std::filesystem;

// Writes a library archive with a placeholder at `path`, creating the folders.
fwtest::LibraryArchive PutLibraryArchive(const fs::path& path,
                                         const fwtest::LibVersionRecordText& record = {});

// The archive's bytes with `revision` written over the placeholder.
fwtest::Bytes StampedBytes(const fwtest::LibraryArchive& archive, std::int32_t revision);

// Runs the walk over `folder` and returns what it printed.
std::string StampTree(const std::string& folder, markarc::StampRun& run,
                      const markarc::RewriteOps& ops = markarc::SystemRewriteOps());

// The names in a folder, sorted; to see that no temporary file stayed behind.
std::vector<std::string> NamesIn(const fs::path& folder);

// An inode (or the like) that changes when a file is replaced by a rename
// and stays when the file was never written.
std::uint64_t FileIdentity(const fs::path& path);

void MakeReadOnly(const fs::path& path);

}  // namespace markarc_test
