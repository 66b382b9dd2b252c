// What the user reads about the walk: the error line of each archive that
// could not be stamped, the folders that could not be listed, the progress
// count on a terminal and, when asked for, a line for each archive stamped or
// found holding a placeholder.
#pragma once

#include <cstdio>
#include <string>

#include "markarc/archive_stamping.h"
#include "markarc/progress_line.h"

namespace markarc {

class StampReport final : public StampEvents {
 public:
  // `progress` may be null: no progress is shown. `nameStamped`: a line for
  // each archive stamped.
  StampReport(std::FILE* out, std::FILE* err, ProgressLine* progress, bool nameStamped = false)
      : out_(out), err_(err), progress_(progress), nameStamped_(nameStamped) {}

  // "[ERROR] Cannot modify PATH!\r\n" on standard output.
  void CannotModify(const std::string& archivePath) override;

  // "[ERROR] Cannot list folder PATH: REASON\r\n" on standard error.
  void CannotList(const std::string& folderPath, const std::string& reason) override;

  // "Stamped PATH\n" on standard output, when asked for.
  void Stamped(const std::string& archivePath) override;

  // "PATH\n" on standard output: a listing holds nothing but the paths.
  void HoldsPlaceholder(const std::string& archivePath) override;

  // "[ERROR] Cannot read PATH!\r\n" on standard error, beside the listing.
  void CannotSearch(const std::string& archivePath) override;

  void Progress(const StampRun& run) override;

 private:
  void ClearProgress();

  std::FILE* out_;
  std::FILE* err_;
  ProgressLine* progress_;
  bool nameStamped_;
};

}  // namespace markarc
