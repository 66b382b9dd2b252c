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

// "markarc: PATH: TEXT\r\n" on `err`: the one form of every line on
// standard error that is about a file or folder.
void PrintPathLine(std::FILE* err, const std::string& path, const std::string& text);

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

  // "[ERROR] Cannot modify PATH!\r\n" on standard output, and
  // "markarc: PATH: not stamped: REASON\r\n" on standard error.
  void CannotModify(const std::string& archivePath, const std::string& reason) override;

  // "markarc: PATH: cannot list the folder: REASON\r\n" on standard error.
  void CannotList(const std::string& folderPath, const std::string& reason) override;

  // "Stamped PATH\n" on standard output, when asked for.
  void Stamped(const std::string& archivePath) override;

  // "PATH\n", escaped, or "PATH\0" on standard output: a listing holds
  // nothing but the paths. Written through the stream's buffer, which goes
  // out before any line on standard error and whenever the progress line is
  // shown.
  void HoldsPlaceholder(const std::string& archivePath) override;

  // "markarc: PATH: cannot read: REASON\r\n" on standard error, beside the
  // listing.
  void CannotSearch(const std::string& archivePath, const std::string& reason) override;

  // "markarc: PATH: another process holds it locked; waiting\r\n" on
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
