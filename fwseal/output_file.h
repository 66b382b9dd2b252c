// Where a new image or container goes. OUT is looked at first: a character
// device or a FIFO is opened and written directly, front to back, with no
// temporary file and no rename; a regular file, or nothing yet, gets a new
// file put in its place whole or not at all (common/system_file.h: written
// beside it in the same folder, brought to disk, renamed over it), through
// every symbolic link to the file it leads to, so that the link stays.
// Anything else is refused before a byte is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/system_file.h"
#include "fwseal/failure.h"

namespace fwseal {

class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Looks at OUT and opens what is written.
  Outcome Create();

  // A stream takes its bytes in order only, from the first on.
  bool IsStream() const { return stream_.IsOpen(); }
  // The new file, to be read back as well as written; never a stream.
  fwcommon::SystemFile& File() { return replacement_.File(); }
  // All `length` bytes at `offset`; a stream is written in order, each piece
  // where the last one ended, and `offset` must be that place.
  fwcommon::SystemStatus WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length);

  // A failure to write it, told by the path that the user gave: a temporary
  // name or a link's target is none of the user's business.
  Failure WriteFailure(fwcommon::SystemStatus status) const { return SystemFailure(path_, status); }

  // Brings a new file to disk and renames it into place; closes a stream.
  Outcome Commit();

 private:
  std::string path_;
  fwcommon::ReplacementFile replacement_;
  fwcommon::SystemFile stream_;
};

}  // namespace fwseal
