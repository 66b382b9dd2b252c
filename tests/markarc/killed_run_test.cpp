// Runs ended by SIGKILL at random moments, before, during and after the
// walk: every archive must be left either as it was or exactly stamped, and
// no other file may appear, since a killed run cleans nothing up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/markarc/library_tree.h"
#include "tests/support/process.h"
#include "tests/support/tool_under_test.h"

namespace markarc_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFolders = 10;
constexpr int kArchivesPerFolder = 30;
constexpr int kTrials = 40;
constexpr std::int32_t kRevision = 7;

struct PlacedArchive {
  fs::path Path;
  fwtest::LibraryArchive Archive;
};

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string.
std::string FolderName(int folder) {
  std::string name = "f";
  name += std::to_string(folder);
  return name;
}

std::vector<PlacedArchive> BuildTree(const fs::path& root) {
  std::vector<PlacedArchive> archives;
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int i = 0; i < kArchivesPerFolder; ++i) {
      fwtest::LibVersionRecordText record;
      record.LibName = "lib";
      record.LibName += std::to_string(folder);
      record.LibName += '_';
      record.LibName += std::to_string(i);
      const fs::path path = root / FolderName(folder) / fs::path(record.LibName).concat(".a");
      archives.push_back({path, PutLibraryArchive(path, record)});
    }
  }
  return archives;
}

// The freshly built tree goes to disk first: otherwise the run's own flush
// at the end, which waits for it, would take most of the run's time and
// few kills would land during the walk.
void FlushTreeToDisk(const fs::path& root) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  syncfs(fd);
  close(fd);
}

fwtest::ProcessOptions Answers() {
  fwtest::ProcessOptions options;
  options.Stdin = std::to_string(kRevision) + "\ny\n";
  return options;
}

TEST(KilledRuns, LeaveEveryArchiveAsItWasOrExactlyStampedAndNoOtherFile) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Markarc(), "SIGKILL of wine's process is no Windows way of ending a program");
  // How long a whole run takes here, so that the kills spread over all of it.
  fwtest::TempDir calibration;
  BuildTree(calibration.Path());
  FlushTreeToDisk(calibration.Path());
  const auto started = Clock::now();
  const auto whole = fwtest::RunProcess(fwtest::Markarc().Program(), {calibration.Path().string()}, Answers());
  const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  ASSERT_EQ(whole.ExitCode, 0) << whole.Out;

  std::mt19937 random(20261217);
  std::uniform_int_distribution<long> delay(0, runTime.count() * 6 / 5);
  int untouched = 0;
  int partly = 0;
  int wholly = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    fwtest::TempDir tree;
    const std::vector<PlacedArchive> archives = BuildTree(tree.Path());
    std::vector<std::vector<std::string>> namesBefore;
    for (int folder = 0; folder < kFolders; ++folder) {
      namesBefore.push_back(NamesIn(tree / FolderName(folder)));
    }
    FlushTreeToDisk(tree.Path());
    {
      fwtest::RunningProcess run(fwtest::Markarc().Program(), {tree.Path().string()}, Answers());
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      run.Kill(SIGKILL);
      run.Wait();
    }
    int stamped = 0;
    for (const PlacedArchive& placed : archives) {
      const fwtest::Bytes now = fwtest::ReadFile(placed.Path);
      const bool isStamped = now == StampedBytes(placed.Archive, kRevision);
      ASSERT_TRUE(isStamped || now == placed.Archive.Data)
          << "trial " << trial << ": " << placed.Path << " is neither as it was nor stamped";
      stamped += isStamped ? 1 : 0;
    }
    ASSERT_EQ(NamesIn(tree.Path()).size(), static_cast<std::size_t>(kFolders)) << "trial " << trial;
    for (int folder = 0; folder < kFolders; ++folder) {
      ASSERT_EQ(NamesIn(tree / FolderName(folder)), namesBefore[folder]) << "trial " << trial;
    }
    const int total = kFolders * kArchivesPerFolder;
    (stamped == 0 ? untouched : stamped == total ? wholly : partly) += 1;
  }
  // Where the kills landed, for whoever reads the test's record.
  RecordProperty("RunMicroseconds", static_cast<int>(runTime.count()));
  RecordProperty("KilledBeforeAnyStamp", untouched);
  RecordProperty("KilledPartWay", partly);
  RecordProperty("KilledAfterTheLastStamp", wholly);
}

}  // namespace
}  // namespace markarc_test
