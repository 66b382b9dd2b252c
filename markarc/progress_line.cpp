/*
 * Keeps one status line up to date in place by returning to its start and overwriting it; Show and
 * Clear share the length now on screen.
 */
#include "markarc/progress_line.h"

#include <string>

namespace markarc {
namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

ProgressLine::ProgressLine(std::FILE* terminal, std::function<Clock::time_point()> now)
    : terminal_(terminal), now_(std::move(now)), nextDraw_(now_() + kQuietStart) {}

void ProgressLine::Show(const StampRun& run) {
  const Clock::time_point now = now_();
  if (now < nextDraw_) return;
  // Counted from this draw, not from the missed deadline, so a long pause brings no burst of
  // redraws.
  nextDraw_ = now + kRedrawInterval;
  char text[128];
  const int length = std::snprintf(text, sizeof text, "%lld folders, %lld archives, %ld stamped",
                                   static_cast<long long>(run.FoldersWalked),
                                   static_cast<long long>(run.ArchivesExamined),
                                   static_cast<long>(run.FilesChanged));
  if (length <= 0) return;
  // With 64-bit counts the text takes at most 89 characters, so it is never cut and this equals
  // what is printed.
  const std::size_t shown = static_cast<std::size_t>(length);
  // Blanks over whatever a longer line left behind.
  const std::size_t padding = shownLength_ > shown ? shownLength_ - shown : 0;
  std::fprintf(terminal_, "\r%s%s", text, std::string(padding, ' ').c_str());
  std::fflush(terminal_);
  shownLength_ = shown;
}

void ProgressLine::Clear() {
  if (shownLength_ == 0) return;
  std::fprintf(terminal_, "\r%s\r", std::string(shownLength_, ' ').c_str());
  std::fflush(terminal_);
  // A second Clear then writes nothing, and the next Show needs no padding.
  shownLength_ = 0;
}

}  // namespace markarc
