// What the user reads about the walk: the error line of each archive that
// could not be stamped, the folders that could not be listed, and the
// progress count on a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "markarc/archive_stamping.h"
#include "markarc/progress_line.h"

namespace markarc {

class StampReport final : public StampEvents {
 public:
  // `progress` may be null: no progress is shown.
  StampReport(std::FILE* out, std::FILE* err, ProgressLine* progress)
      : out_(out), err_(err), progress_(progress) {}

  // "[ERROR] Cannot modify PATH!\r\n" on standard output.
  void CannotModify(const std::string& archivePath) override;

  // "[ERROR] Cannot list folder PATH: REASON\r\n" on standard error.
  void CannotList(const std::string& folderPath, const std::string& reason) override;

  void Progress(const StampRun& run) override;

 private:
  void ClearProgress();

  std::FILE* out_;
  std::FILE* err_;
  ProgressLine* progress_;
};

}  // namespace markarc
