// Library archives laid into temporary trees, and what a stamped archive must
// look like afterwards; for the stamper's unit tests and its command-line tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace markarc_test {

namespace fs = std::filesystem;

// Writes a library archive with a placeholder at `path`, creating the folders.
fwtest::LibraryArchive PutLibraryArchive(const fs::path& path,
                                         const fwtest::LibVersionRecordText& record = {});

// The archive's bytes with `revision` written over the placeholder.
fwtest::Bytes StampedBytes(const fwtest::LibraryArchive& archive, std::int32_t revision);

// The names in a folder, sorted; to see that no other file appeared.
std::vector<std::string> NamesIn(const fs::path& folder);

// The inode (the file index on Windows), which stays when a file is patched
// and changes when it is replaced.
std::uint64_t InodeOf(const fs::path& path);

// The user that tests run as where root's rights would let everything pass.
inline constexpr int kNobody = 65534;

// Takes every write bit away: on Windows that sets the read-only attribute.
void MakeReadOnly(const fs::path& path);

}  // namespace markarc_test
