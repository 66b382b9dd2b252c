// The progress count on a terminal, with a clock the test moves by hand.
#include "markarc/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace markarc_test {
namespace {

using namespace std::chrono_literals;
using Clock = markarc::ProgressLine::Clock;

markarc::StampRun Counts(std::int64_t folders, std::int64_t archives, std::int32_t stamped) {
  markarc::StampRun run;
  run.FoldersWalked = folders;
  run.ArchivesExamined = archives;
  run.FilesChanged = stamped;
  return run;
}

TEST(ProgressLine, StaysQuietForASecondThenRedrawsOneLineAtMostTenTimesASecond) {
  // The lambda below reads this by reference, so each addition moves the clock that the progress
  // line sees, without any waiting.
  Clock::time_point now{};
  std::string shown = fwtest::CaptureOutput([&](std::FILE* terminal) {
    markarc::ProgressLine progress(terminal, [&] { return now; });
    progress.Show(Counts(1, 0, 0));
    now += 999ms;
    // At 999 ms the line is still held back; the next call, at exactly 1000 ms, is the first to
    // draw.
    progress.Show(Counts(40, 30, 0));
    now += 1ms;
    progress.Show(Counts(1234, 500, 12));
    now += 50ms;
    progress.Show(Counts(1300, 600, 12));  // too soon after the last
    now += 50ms;
    // This comes 100 ms after the draw at 1000 ms, so it is drawn; the call at 1050 ms is dropped
    // for good, and its counts never appear.
    progress.Show(Counts(1400, 700, 512));
  });
  EXPECT_EQ(shown,
            "\r1234 folders, 500 archives, 12 stamped"
            "\r1400 folders, 700 archives, 512 stamped");
}

TEST(ProgressLine, ClearingBlanksTheLineAndAShorterLineCoversALongerOne) {
  Clock::time_point now{};
  std::string shown = fwtest::CaptureOutput([&](std::FILE* terminal) {
    markarc::ProgressLine progress(terminal, [&] { return now; });
    progress.Clear();  // nothing shown yet: nothing to wipe
    now += 2s;
    progress.Show(Counts(100, 10, 10));
    now += 1s;
    progress.Show(Counts(9, 9, 9));
    progress.Clear();
    progress.Clear();
  });
  const std::string first = "100 folders, 10 archives, 10 stamped";
  const std::string second = "9 folders, 9 archives, 9 stamped";
  // The lines are 36 and 32 characters long, so the second ends with 4 spaces to cover the tail of
  // the first. Clear then blanks only the 32 still visible and returns the cursor; a second Clear
  // adds nothing.
  EXPECT_EQ(shown, "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') +
                       "\r" + std::string(second.size(), ' ') + "\r");
}

}  // namespace
}  // namespace markarc_test
