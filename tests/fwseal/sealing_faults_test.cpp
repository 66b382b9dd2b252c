// Faults around a seal: a lock held by another program, a file that may not
// be written, an image of 2 GiB, a write that fails part-way (the padding
// and the new file's bytes beyond a file size limit) and runs killed at
// random moments. The file must be left as it was, or sealed; a new file
// must never appear half made, nor its temporary be left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_under_test.h"
#include "tests/support/version_info_image.h"

namespace {

namespace fs = std::filesystem;
using fwtest::Bytes;
using fwtest::ProcessResult;

const fwtest::ToolUnderTest& Tool() { return fwtest::Fwseal(); }

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct FaultCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Err;
  std::function<void(const fs::path& image)> Prepare;  // on fw.bin, a 301-byte image with its block at 0x50
  long FileSizeLimit = 0;
  bool OnWindowsToo = true;  // false: a file size limit
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.Name; }

class SealingFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SealingFault, LeavesEveryFileAsItWas) {
  const FaultCase& c = GetParam();
  if (!c.OnWindowsToo) {
    FWTEST_SKIP_ON_WINDOWS(Tool(), "wine's programs are held to no file size limit");
  }
  fwtest::TempDir dir;
  const fs::path image = dir / "fw.bin";
  fwtest::WriteFile(image, fwtest::VersionInfoImage(301, 0x50).Data());
  if (c.Prepare) c.Prepare(image);
  const Bytes before = fs::file_size(image) < (1u << 20) ? fwtest::ReadFile(image) : Bytes();
  const std::uintmax_t lengthBefore = fs::file_size(image);
  const std::vector<std::string> namesBefore = NamesIn(dir.Path());

  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  options.FileSizeLimit = c.FileSizeLimit;
  const ProcessResult r = Tool().Run(c.Args, options);
  EXPECT_EQ(r.Err, c.Err);
  EXPECT_EQ(r.ExitCode, 255);
  EXPECT_EQ(fs::file_size(image), lengthBefore);
  if (!before.empty()) {
    EXPECT_EQ(fwtest::ReadFile(image), before);
  }
  EXPECT_EQ(NamesIn(dir.Path()), namesBefore);
  fs::permissions(image, fs::perms::owner_write, fs::perm_options::add);
}

void MakeReadOnly(const fs::path& image) {
  fs::permissions(image, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// 2 GiB that take no room on disk.
void MakeHuge(const fs::path& image) { fs::resize_file(image, std::uintmax_t{1} << 31); }

INSTANTIATE_TEST_SUITE_P(
    Faults, SealingFault,
    testing::Values(
        FaultCase{"ReadOnlyFile", {"sum", "fw.bin", "0x50"}, "fwseal: fw.bin: Permission denied\n", MakeReadOnly},
        FaultCase{"ImageOf2GiB", {"crc", "fw.bin", "0x50"},
                  "fwseal: fw.bin: 2147483648 bytes, an image must be smaller than 2 GiB\n", MakeHuge},
        FaultCase{"PackImageOf2GiB", {"pack", "whole", "fw.bin", "out.bin"},
                  "fwseal: fw.bin: 2147483648 bytes, an image must be smaller than 2 GiB\n", MakeHuge},
        FaultCase{"PaddingBeyondTheSizeLimit", {"crc", "fw.bin", "0x50"}, "fwseal: fw.bin: File too large\n",
                  nullptr, 301, false},
        FaultCase{"NewFileBeyondTheSizeLimit", {"sum", "fw.bin", "0x50", "-o", "out.bin"},
                  "fwseal: out.bin: File too large\n", nullptr, 200, false},
        FaultCase{"ContainerBeyondTheSizeLimit", {"pack", "whole", "fw.bin", "out.bin"},
                  "fwseal: out.bin: File too large\n", nullptr, 100, false}),
    fwtest::CaseName());

// A lock held as another program holds it, on a file of its own.
TEST(SealingLock, IsNotWaitedFor) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "a lock of this Linux test is none of wine's");
  fwtest::TempDir dir;
  const Bytes image = fwtest::VersionInfoImage(301, 0x50).Data();
  fwtest::WriteFile(dir / "fw.bin", image);
  const int fd = open((dir / "fw.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const ProcessResult r = Tool().Run({"crc", (dir / "fw.bin").string(), "0x50"});
  close(fd);
  EXPECT_EQ(r.Err, "fwseal: " + (dir / "fw.bin").string() + ": another program holds a lock on it\n");
  EXPECT_EQ(r.ExitCode, 255);
  EXPECT_EQ(fwtest::ReadFile(dir / "fw.bin"), image);
}

// --- Killed runs ------------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr int kTrials = 30;

struct KillCase {
  const char* Name;
  std::size_t Size;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.Name; }

class KilledSeal : public testing::TestWithParam<KillCase> {};

// The kills spread over a whole run, whose length is measured first. An
// image that needs padding may also be left as it was followed by its zero
// padding: the first of the two writes, which a seal adds again the same way.
TEST_P(KilledSeal, LeavesTheImageAsItWasOrSealed) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "SIGKILL of wine's process is no Windows way of ending a program");
  const KillCase& c = GetParam();
  fwtest::TempDir dir;
  const Bytes image = fwtest::VersionInfoImage(c.Size, 0x50).Data();
  fwtest::WriteFile(dir / "fw.bin", image);
  const std::vector<std::string> args = {"crc", (dir / "fw.bin").string(), "0x50"};
  const auto started = Clock::now();
  ASSERT_EQ(Tool().Run(args).ExitCode, 0);
  const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  const Bytes sealed = fwtest::ReadFile(dir / "fw.bin");
  Bytes padded = image;
  padded.resize(sealed.size(), 0);

  std::mt19937 random(20261218);
  std::uniform_int_distribution<long> delay(0, runTime.count() * 6 / 5);
  int untouched = 0;
  int done = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    fwtest::WriteFile(dir / "fw.bin", image);
    {
      fwtest::RunningProcess run(Tool().Program(), args);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      run.Kill(SIGKILL);
      run.Wait();
    }
    const Bytes now = fwtest::ReadFile(dir / "fw.bin");
    ASSERT_TRUE(now == image || now == sealed || now == padded) << "trial " << trial << ": a mix";
    (now == sealed ? done : untouched) += 1;
    ASSERT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"fw.bin"}) << "trial " << trial;
  }
  RecordProperty("RunMicroseconds", static_cast<int>(runTime.count()));
  RecordProperty("KilledBeforeTheSeal", untouched);
  RecordProperty("KilledAfterTheSeal", done);
}

INSTANTIATE_TEST_SUITE_P(Images, KilledSeal,
                         testing::Values(KillCase{"WithoutPadding", 8u << 20}, KillCase{"Padded", (8u << 20) + 3}),
                         fwtest::CaseName());

}  // namespace
