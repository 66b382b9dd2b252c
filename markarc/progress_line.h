// A one-line count of the walk's progress on a terminal, for walks long
// enough to make the user wonder whether anything is happening.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>

#include "markarc/archive_stamping.h"

namespace markarc {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing is shown during the first second after construction; after that
  // the line is redrawn at most ten times a second.
  explicit ProgressLine(std::FILE* terminal, std::function<Clock::time_point()> now = Clock::now);

  // Cheap enough to call for every entry of the walk.
  void Show(const StampRun& run);

  // Wipes the line, before other output and at the end; it comes back at the next Show.
  void Clear();

 private:
  std::FILE* terminal_;
  std::function<Clock::time_point()> now_;
  Clock::time_point nextDraw_;
  std::size_t shownLength_ = 0;
};

}  // namespace markarc
