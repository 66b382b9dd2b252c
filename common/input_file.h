// Opening the file that a tool reads: its bytes are then read front to back
// through the stream, in pieces of the reader's choosing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/system_error.h"

namespace fwcommon {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A file opened for reading, or why it could not be.
struct OpenedFile {
  FileHandle File;    // null when the open failed
  SystemError Error;  // why, when File is null
};

// Opens a file for binary reading. A folder is refused (EISDIR) on every
// system: some systems open one, but it has no bytes to read. A named pipe
// opens at once, without waiting for a program to open it for writing: with
// no writer it reads as empty, with one it reads what the writer writes.
OpenedFile OpenFileForReading(const char* path);

// The length of an open regular file; none for anything else (a pipe, a
// device), whose length cannot be known before it is read.
std::optional<std::uint64_t> RegularFileLength(std::FILE* f);

}  // namespace fwcommon
