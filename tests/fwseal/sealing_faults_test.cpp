// Faults around a seal: a lock held by another program, a file that may not
// be written, an image of 2 GiB, a write that fails part-way (the padding,
// an ELF file's block and the new file's bytes beyond a file size limit) and runs killed at
// random moments and at each system call that writes or names. The file
// must be left as it was, or sealed; a new file must never appear half
// made, and a temporary file that a kill leaves is gone after the next run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/elf_builder.h"
#include "tests/support/firmware_container_builder.h"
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
  std::function<void(const fs::path& image)> Prepare;  // on File, a 301-byte image with its block at 0x50
  long FileSizeLimit = 0;
  bool OnWindowsToo = true;  // false: a file size limit
  const char* File = "fw.bin";
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.Name; }

class SealingFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SealingFault, LeavesEveryFileAsItWas) {
  const FaultCase& c = GetParam();
  if (!c.OnWindowsToo) {
    FWTEST_SKIP_ON_WINDOWS(Tool(), "wine's programs are held to no file size limit");
  }
  fwtest::TempDir dir;
  const fs::path image = dir / c.File;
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

// An ELF file whose one segment holds a 1000-byte image with its block at
// 0x50 and a wrong Length, so that a seal changes Length and the length check
// pair; the file offset of the block's CRC field, where a file size limit
// lets the writes of Length succeed and fails the later ones.
fwtest::Bytes ElfWithWrongLength(std::uint64_t* crcAt = nullptr) {
  fwtest::VersionInfoFields fields;
  fields.Length = 0;
  std::vector<std::uint64_t> offsets;
  fwtest::Bytes elf = fwtest::BuildElf({}, {{0x8000000, 0x8000000, fwtest::VersionInfoImage(1000, 0x50, fields).Data()}},
                                       {}, &offsets);
  if (crcAt != nullptr) *crcAt = offsets.front() + 0x50 + fwtest::kCrcAt;
  return elf;
}

long ElfCrcFieldAt() {
  std::uint64_t at = 0;
  ElfWithWrongLength(&at);
  return static_cast<long>(at);
}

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
                  "fwseal: out.bin: File too large\n", nullptr, 100, false},
        FaultCase{"ElfBlockPartlyBeyondTheSizeLimit", {"crc", "app.elf", "0x50"},
                  "fwseal: app.elf: File too large\n",
                  [](const fs::path& image) { fwtest::WriteFile(image, ElfWithWrongLength()); }, ElfCrcFieldAt(),
                  false, "app.elf"}),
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

// --- What a seal in place leaves of the file --------------------------------

struct IdentityCase {
  const char* Name;
  std::size_t Size;
  bool SameFile;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.Name; }

class SealedInPlace : public testing::TestWithParam<IdentityCase> {};

// Sealed through a symbolic link, with a hard link beside it: an image that
// needs no padding is changed in place, the same file for every name; one
// that is padded is a new file with the old one's mode (and, as root, its
// owner and group), the hard link keeps the old image, and the symbolic
// link stays a link.
TEST_P(SealedInPlace, KeepsTheFileOrItsModeAndOwner) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "POSIX owners, modes and links");
  const IdentityCase& c = GetParam();
  fwtest::TempDir dir;
  const Bytes image = fwtest::VersionInfoImage(c.Size, 0x50).Data();
  fwtest::WriteFile(dir / "fw.bin", image);
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  ASSERT_EQ(Tool().Run({"crc", "fw.bin", "0x50", "-o", "sealed.bin"}, options).ExitCode, 0);
  const Bytes sealed = fwtest::ReadFile(dir / "sealed.bin");
  fs::remove(dir / "sealed.bin");
  ASSERT_EQ(chmod((dir / "fw.bin").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / "fw.bin").c_str(), 1234, 5678), 0);
  }
  fs::create_hard_link(dir / "fw.bin", dir / "other.bin");
  fs::create_symlink("fw.bin", dir / "link.bin");
  struct stat before {};
  ASSERT_EQ(stat((dir / "fw.bin").c_str(), &before), 0);

  const ProcessResult r = Tool().Run({"crc", "link.bin", "0x50"}, options);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  struct stat after {};
  ASSERT_EQ(lstat((dir / "fw.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino == before.st_ino, c.SameFile);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
  }
  EXPECT_EQ(fwtest::ReadFile(dir / "fw.bin"), sealed);
  EXPECT_EQ(fwtest::ReadFile(dir / "other.bin"), c.SameFile ? sealed : image);
  ASSERT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(fs::read_symlink(dir / "link.bin"), fs::path("fw.bin"));
  EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"fw.bin", "link.bin", "other.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Images, SealedInPlace,
                         testing::Values(IdentityCase{"WithoutPaddingStaysTheSameFile", 300, true},
                                         IdentityCase{"PaddedBecomesANewFile", 301, false}),
                         fwtest::CaseName());

// A file that its user may write, in a folder that takes no new file from
// that user: a seal without padding is made in place, one with padding
// would need a new file there and is refused, and the file stays as it was.
TEST(SealedInPlace, InAFolderThatTakesNoNewFileIsPaddedNowhere) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "POSIX permissions and other users");
  constexpr int kUser = 23456;
  if (geteuid() != 0) GTEST_SKIP() << "running as another user takes root";
  if (!fwtest::UserMayRun(kUser, Tool().Program())) GTEST_SKIP() << "another user may not run " << Tool().Program();
  fwtest::TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const std::size_t size : {std::size_t{300}, std::size_t{301}}) {
    const fs::path image = dir / ("fw" + std::to_string(size) + ".bin");
    const Bytes before = fwtest::VersionInfoImage(size, 0x50).Data();
    fwtest::WriteFile(image, before);
    fs::permissions(image, fs::perms::all);
    fwtest::ProcessOptions options;
    options.UserId = kUser;
    const ProcessResult r = Tool().Run({"crc", image.string(), "0x50"}, options);
    if (size % 4 == 0) {
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.ExitCode, 0);
      EXPECT_NE(fwtest::ReadFile(image), before);
    } else {
      EXPECT_EQ(r.Err, "fwseal: " + image.string() +
                           ": Permission denied (a seal that pads the image writes it anew in its folder; -o writes "
                           "it elsewhere)\n");
      EXPECT_EQ(r.ExitCode, 255);
      EXPECT_EQ(fwtest::ReadFile(image), before);
    }
  }
  EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"fw300.bin", "fw301.bin"}));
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

// A temporary file of a killed run: its name, in the folder, ends in
// ".tmp-" and two numbers.
bool IsLeftTemporary(const std::string& name, const std::string& output) {
  const std::string mark = output + ".tmp-";
  if (name.compare(0, mark.size(), mark) != 0) return false;
  const std::string numbers = name.substr(mark.size());
  const std::size_t dash = numbers.find('-');
  return dash != std::string::npos && dash > 0 && dash + 1 < numbers.size() &&
         numbers.find_first_not_of("0123456789-") == std::string::npos;
}

// The kills spread over a whole run, whose length is measured first. The
// image is as it was or sealed, padding and all; a kill in the moment
// between the new file's name and its rename (a padded image) may leave that
// name, which the next run clears.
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
    ASSERT_TRUE(now == image || now == sealed) << "trial " << trial << ": neither the image nor its seal";
    (now == sealed ? done : untouched) += 1;
    std::vector<std::string> names = NamesIn(dir.Path());
    std::erase_if(names, [](const std::string& name) { return IsLeftTemporary(name, "fw.bin"); });
    ASSERT_EQ(names, std::vector<std::string>{"fw.bin"}) << "trial " << trial;
  }
  ASSERT_EQ(Tool().Run(args).ExitCode, 0);
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"fw.bin"}) << "the next run clears what a kill left";
  RecordProperty("RunMicroseconds", static_cast<int>(runTime.count()));
  RecordProperty("KilledBeforeTheSeal", untouched);
  RecordProperty("KilledAfterTheSeal", done);
}

INSTANTIATE_TEST_SUITE_P(Images, KilledSeal,
                         testing::Values(KillCase{"WithoutPadding", 8u << 20}, KillCase{"Padded", (8u << 20) + 3}),
                         fwtest::CaseName());

// --- Killed at a chosen system call -----------------------------------------

// strace, which stops a run at the very system call named (its -e
// inject); found on PATH.
std::string Strace() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t begin = 0; begin <= folders.size();) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const fs::path candidate = fs::path(folders.substr(begin, end - begin)) / "strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    begin = end + 1;
  }
  return {};
}

enum class Target { InPlace, NewFile, Pack };

struct SyscallCase {
  const char* Name;
  Target Into;
  std::size_t Size;           // of fw.bin, its block at 0x50; not a multiple of 4: the seal pads it
  std::string Kill;            // "CALL:when=N": the run is killed at the Nth CALL; empty: it runs to its end
  bool RefuseUnnamed = false;  // the file system refuses an unnamed file (O_TMPFILE), as some do
  bool LeavesTemporary = false;
};

void PrintTo(const SyscallCase& c, std::ostream* os) { *os << c.Name; }

class KilledAtACall : public testing::TestWithParam<SyscallCase> {};

// The output (fw.bin in place, else out.bin, there already) is the old one
// after a kill, and only a kill after the temporary file has its name
// leaves that name, which the next run removes; run to its end, the output
// is the new one.
TEST_P(KilledAtACall, LeavesTheOldFileOrTheNew) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "strace follows Linux programs");
  const SyscallCase& c = GetParam();
  const std::string strace = Strace();
  if (strace.empty() && !c.Kill.empty()) GTEST_SKIP() << "no strace on PATH (.ci/install-prerequisites installs it)";
  fwtest::TempDir dir;
  const fs::path folder = fs::canonical(dir.Path());
  fwtest::WriteFile(folder / "fw.bin", fwtest::VersionInfoImage(c.Size, 0x50).Data());
  fwtest::WriteFile(folder / "plain.bin", fwtest::BuildPlainImage(5000, fwtest::BinInfoPlace::At0, {}, 0));
  std::vector<std::string> args;
  std::string output = "out.bin";
  switch (c.Into) {
    case Target::InPlace:
      args = {"crc", (folder / "fw.bin").string(), "0x50"};
      output = "fw.bin";
      break;
    case Target::NewFile:
      args = {"crc", (folder / "fw.bin").string(), "0x50", "-o", (folder / "out.bin").string()};
      break;
    case Target::Pack:
      args = {"pack", "whole", (folder / "plain.bin").string(), (folder / "out.bin").string()};
      break;
  }
  if (c.Into != Target::InPlace) fwtest::WriteFile(folder / "out.bin", "the old output");
  const Bytes old = fwtest::ReadFile(folder / output);
  {
    fwtest::TempDir reference;
    fs::copy(folder / "fw.bin", reference / "fw.bin");
    fs::copy(folder / "plain.bin", reference / "plain.bin");
    std::vector<std::string> again = args;
    for (std::string& arg : again) {
      if (arg.compare(0, folder.string().size(), folder.string()) == 0) {
        arg = (reference.Path() / fs::path(arg).filename()).string();
      }
    }
    ASSERT_EQ(Tool().Run(again).ExitCode, 0);
    const Bytes expected = fwtest::ReadFile(reference / output);

    // The refusal comes from a library loaded into fwseal alone, not into
    // strace; a sanitizer's runtime need not come first then.
    std::vector<std::pair<std::string, std::string>> refusal;
    if (c.RefuseUnnamed) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      refusal = {{"LD_PRELOAD", FWTEST_REFUSE_UNNAMED_FILES},
                 {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
    }
    ProcessResult r;
    if (c.Kill.empty()) {
      fwtest::ProcessOptions options;
      options.Env = refusal;
      r = Tool().Run(args, options);
    } else {
      const std::string call = c.Kill.substr(0, c.Kill.find(':'));
      std::vector<std::string> traced = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                         "-e", "inject=" + call + ":signal=SIGKILL" + c.Kill.substr(call.size())};
      for (const auto& [name, value] : refusal) traced.insert(traced.end(), {"-E", name + "=" + value});
      traced.push_back("--");
      traced.push_back(Tool().Program());
      traced.insert(traced.end(), args.begin(), args.end());
      r = fwtest::RunProcess(strace, traced);
    }
    if (c.Kill.empty()) {
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(fwtest::ReadFile(folder / output), expected);
    } else {
      EXPECT_TRUE(r.Signal == SIGKILL || r.ExitCode == 128 + SIGKILL) << "not killed: " << r.ExitCode << r.Err;
      EXPECT_EQ(fwtest::ReadFile(folder / output), old) << "a kill before the rename leaves the old file";
    }
  }
  std::vector<std::string> left = NamesIn(folder);
  std::erase_if(left, [&](const std::string& name) { return name == "fw.bin" || name == "plain.bin" || name == output; });
  if (c.LeavesTemporary) {
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(IsLeftTemporary(left.front(), output)) << left.front();
    ASSERT_EQ(Tool().Run(args).ExitCode, 0);
    EXPECT_FALSE(fs::exists(folder / left.front())) << "the next run removes what the killed one left";
  } else {
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, KilledAtACall,
    testing::Values(
        // A seal that pads writes a new file: the rest of the image, the
        // padding, the head; then names it and renames it over the image.
        SyscallCase{"PaddedInPlaceAtTheCopy", Target::InPlace, 301, "pwrite64:when=1"},
        SyscallCase{"PaddedInPlaceAtThePadding", Target::InPlace, 301, "pwrite64:when=2"},
        SyscallCase{"PaddedInPlaceAtTheHead", Target::InPlace, 301, "pwrite64:when=3"},
        SyscallCase{"PaddedInPlaceAtTheName", Target::InPlace, 301, "linkat:when=1"},
        SyscallCase{"PaddedInPlaceAtTheRename", Target::InPlace, 301, "rename:when=1", false, true},
        // Where the file system refuses an unnamed file, the new file has
        // its name from the start: a kill while it is written leaves it.
        SyscallCase{"PaddedInPlaceNamedFromTheStart", Target::InPlace, 301, "pwrite64:when=3", true, true},
        SyscallCase{"PaddedInPlaceNamedFromTheStartToItsEnd", Target::InPlace, 301, "", true},
        // Without padding the head alone is written, in place.
        SyscallCase{"InPlaceAtTheHead", Target::InPlace, 300, "pwrite64:when=1"},
        SyscallCase{"NewFileAtTheName", Target::NewFile, 301, "linkat:when=1"},
        SyscallCase{"NewFileAtTheRename", Target::NewFile, 301, "rename:when=1", false, true},
        SyscallCase{"NewFileNamedFromTheStart", Target::NewFile, 301, "pwrite64:when=2", true, true},
        SyscallCase{"NewFileNamedFromTheStartToItsEnd", Target::NewFile, 301, "", true},
        SyscallCase{"PackAtTheName", Target::Pack, 301, "linkat:when=1"},
        SyscallCase{"PackAtTheRename", Target::Pack, 301, "rename:when=1", false, true},
        SyscallCase{"PackNamedFromTheStartToItsEnd", Target::Pack, 301, "", true}),
    fwtest::CaseName());

}  // namespace
