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

// How a listing ends each path: a line end, with the bytes that would
// break the line escaped, or a NUL with every byte as it is.
enum class PathEnd { Line, Nul };

class StampReport final : public StampEvents {
 public:
  // `progress` may be null: no progress is shown. `nameStamped`: a line for
  // each archive stamped. `pathEnd`: how a listing ends each path.
  StampReport(std::FILE* out, std::FILE* err, ProgressLine* progress, bool nameStamped = false,
              PathEnd pathEnd = PathEnd::Line)
      : out_(out), err_(err), progress_(progress), nameStamped_(nameStamped), pathEnd_(pathEnd) {}

  // "[ERROR] Cannot modify PATH!\r\n" on standard output; with a reason,
  // "[ERROR] Cannot modify PATH: REASON\r\n" on standard error as well.
  void CannotModify(const std::string& archivePath, const std::string& reason) override;

  // "[ERROR] Cannot list folder PATH: REASON\r\n" on standard error.
  void CannotList(const std::string& folderPath, const std::string& reason) override;

  // "Stamped PATH\n" on standard output, when asked for.
  void Stamped(const std::string& archivePath) override;

  // "PATH\n", escaped, or "PATH\0" on standard output: a listing holds
  // nothing but the paths. Written through the stream's buffer, which goes
  // out before any line on standard error and whenever the progress line is
  // shown.
  void HoldsPlaceholder(const std::string& archivePath) override;

  // "[ERROR] Cannot read PATH!\r\n", or with a reason "[ERROR] Cannot read
  // PATH: REASON\r\n", on standard error, beside the listing.
  void CannotSearch(const std::string& archivePath, const std::string& reason) override;

  // "[WARNING] Waiting for PATH, which another process holds locked\r\n" on
  // standard error.
  void WaitingForLock(const std::string& archivePath) override;

  void Progress(const StampRun& run) override;

 private:
  void ClearProgress();
  void BeforeErrorLine();

  std::FILE* out_;
  std::FILE* err_;
  ProgressLine* progress_;
  bool nameStamped_;
  PathEnd pathEnd_;
};

}  // namespace markarc
