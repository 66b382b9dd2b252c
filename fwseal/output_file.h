// A new file put in its place whole or not at all: written under a name of
// its own beside its final path, in the same folder, brought to disk, and
// then renamed over the final path, which a reader sees as the old file or
// the new one, never a part. A file that is not committed is removed.
#pragma once

#include <string>

#include "common/system_file.h"
#include "fwseal/failure.h"

namespace fwseal {

class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file beside the final path.
  Outcome Create();

  fwcommon::SystemFile& File() { return file_; }

  // A failure to write it, told by its final path: the temporary name is
  // none of the user's business.
  Failure WriteFailure(fwcommon::SystemStatus status) const { return SystemFailure(path_, status); }

  // Brings the file to disk, closes it and renames it into place.
  Outcome Commit();

 private:
  std::string path_;
  std::string temporary_;
  fwcommon::SystemFile file_;
  bool committed_ = false;
};

}  // namespace fwseal
