// Reads a file whole into one heap buffer of exactly the file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/byte_buffer.h"

namespace fwcommon {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file for binary reading. A folder is refused like a missing file:
// some systems open one, but it has no bytes to read.
FileHandle OpenFileForReading(const char* path);

// The length of an open regular file; none for anything else (a pipe, a
// device), whose length cannot be known before it is read.
std::optional<std::uint64_t> RegularFileLength(std::FILE* f);

enum class ReadStatus {
  Ok,
  OpenFailed,  // missing, not readable, or a folder
  ReadFailed,  // opened, but the bytes could not all be read
  TooLarge,    // the length does not fit this process's sizes
  NoMemory,    // the buffer could not be allocated
};

struct WholeFile {
  ByteBuffer Data;
  std::size_t Size = 0;
};

// A regular file is read in one request of its length; a file whose length
// the system cannot tell in advance (a pipe, a device) is read to its end.
// `maxSize` bounds what the caller is prepared to hold.
ReadStatus ReadWholeFile(const char* path, WholeFile& file,
                         std::size_t maxSize = static_cast<std::size_t>(-1) / 2);

}  // namespace fwcommon
