// Finding the revision placeholder of an archive's library version record
// in an archive on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "markarc/file_system.h"

namespace markarc {

// The search of firmware::FindRevisionPlaceholder over an archive on disk,
// read a window at a time, so that the memory it takes does not grow with
// the archive.
class PlaceholderSearch {
 public:
  // A window of 256 KiB holds a typical archive whole, so most archives
  // cost one read.
  static constexpr std::size_t kDefaultWindow = std::size_t{1} << 18;

  explicit PlaceholderSearch(std::size_t windowSize = kDefaultWindow);

  // Reads the data of `archive` from its first byte until the first
  // placeholder or the end, passing over its holes. `commaAt` is the file
  // offset of the placeholder's ',' or nothing.
  SystemStatus Find(ArchiveFile& archive, std::optional<std::uint64_t>& commaAt);

 private:
  // The search over the bytes [from, to), or up to the end of the archive
  // should it come first (`atEnd` is then set).
  SystemStatus FindWithin(ArchiveFile& archive, std::uint64_t from, std::uint64_t to,
                          std::optional<std::uint64_t>& commaAt, bool& atEnd);

  std::vector<std::uint8_t> window_;
};

}  // namespace markarc
