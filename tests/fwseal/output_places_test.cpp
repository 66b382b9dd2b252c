// What OUT names decides how fwseal writes it: a character device or a FIFO
// is written through, a symbolic link is followed to its file, which is
// replaced while the link stays, and a folder, a block device or a socket
// is refused with nothing written. The temporary files that killed runs
// left in OUT's folder go with the next run that writes there; a live
// writer's stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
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

ProcessResult RunIn(const fs::path& dir, const std::vector<std::string>& args) {
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.string();
  options.CloseStdin = true;
  return Tool().Run(args, options);
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a FIFO to its end on a thread of its own. Its read end is open from
// the start, so that a writer's open never waits; Finish() ends the reading
// of a FIFO that no writer came to (or that was replaced by a file).
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo) {
    fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { ReadToTheEnd(); });
  }
  ~FifoReader() {
    Finish();
    for (int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  const Bytes& Finish() {
    if (thread_.joinable()) {
      const char stop = 1;
      if (write(stop_[1], &stop, 1) != 1) ADD_FAILURE() << "the reader cannot be stopped";
      thread_.join();
    }
    return read_;
  }

 private:
  // A FIFO's reader sees the end once a writer has come and gone (POLLHUP).
  void ReadToTheEnd() {
    for (;;) {
      pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) return;
      if ((waits[0].revents & (POLLIN | POLLHUP)) != 0) {
        std::uint8_t buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) {
          read_.insert(read_.end(), buffer, buffer + n);
          continue;
        }
        if (n == 0 && (waits[0].revents & POLLHUP) != 0) return;
      }
      if ((waits[1].revents & POLLIN) != 0) return;
    }
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  Bytes read_;
  std::thread thread_;
};

// --- Kinds written or followed ----------------------------------------------

// The two writers of a new file, each with the same output as a plain file
// gets it: in the folder fw.bin (an image of 301 bytes with its block at
// 0x50, so sealing pads it) and plain.bin (a firmware image to pack).
struct Writer {
  const char* Name;
  std::vector<std::string> Before;  // the arguments before OUT
  std::vector<std::string> After;
};

const Writer kWriters[] = {
    {"Seal", {"crc", "fw.bin", "0x50", "-o"}, {}},
    {"Pack", {"pack", "whole", "plain.bin"}, {}},
};

// The writers' inputs, fw.bin and plain.bin, in `dir`.
void WriteInputs(const fwtest::TempDir& dir) {
  fwtest::WriteFile(dir / "fw.bin", fwtest::VersionInfoImage(301, 0x50).Data());
  fwtest::WriteFile(dir / "plain.bin", fwtest::BuildPlainImage(5000, fwtest::BinInfoPlace::At0, {}, 0));
}

struct PlaceCase {
  const char* Name;
  const char* Out;                                   // OUT, in the folder
  std::function<void(const fs::path& dir)> Prepare;  // makes what OUT names
  const char* Holds;  // the file that holds the output afterwards; empty: a device, which keeps nothing
  std::function<void(const fs::path& dir)> Check;     // what must stand afterwards
  bool NeedsRoot = false;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.Name; }

void Link(const fs::path& dir, const char* target, const char* link) { fs::create_symlink(target, dir / link); }

void ExpectLink(const fs::path& dir, const char* link, const char* target) {
  ASSERT_TRUE(fs::is_symlink(dir / link)) << link;
  EXPECT_EQ(fs::read_symlink(dir / link), fs::path(target));
}

// The null device's own numbers, made anew in the test's folder: the device
// must be one still, and the system's own /dev/null is never touched.
void MakeNullDevice(const fs::path& dir) {
  ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod: " << errno;
}

void ExpectNullDevice(const fs::path& dir) {
  struct stat info {};
  ASSERT_EQ(lstat((dir / "null").c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(info.st_rdev, makedev(1, 3));
}

class OutputPlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(OutputPlace, IsWrittenAsItsKindWants) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "links, devices and FIFOs of Linux are no Windows program's (see OutputDevice)");
  const PlaceCase& c = GetParam();
  if (c.NeedsRoot && geteuid() != 0) GTEST_SKIP() << "making a device takes root";
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.Name);
    fwtest::TempDir dir;
    WriteInputs(dir);
    std::vector<std::string> reference = writer.Before;
    reference.push_back("reference.bin");
    ASSERT_EQ(RunIn(dir.Path(), reference).ExitCode, 0);
    const Bytes expected = fwtest::ReadFile(dir / "reference.bin");
    fs::remove(dir / "reference.bin");
    c.Prepare(dir.Path());
    const std::vector<std::string> namesBefore = NamesIn(dir.Path());

    std::vector<std::string> args = writer.Before;
    args.push_back(c.Out);
    args.insert(args.end(), writer.After.begin(), writer.After.end());
    std::optional<FifoReader> reader;
    if (fs::is_fifo(dir / c.Out)) reader.emplace(dir / c.Out);
    const ProcessResult r = RunIn(dir.Path(), args);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.ExitCode, 0);
    if (reader) {
      EXPECT_EQ(reader->Finish(), expected);
    } else if (*c.Holds != '\0') {
      EXPECT_EQ(fwtest::ReadFile(dir / c.Holds), expected);
    }
    c.Check(dir.Path());
    std::vector<std::string> namesExpected = namesBefore;
    const std::string made = fs::path(c.Holds).begin()->string();
    if (!made.empty() && std::find(namesBefore.begin(), namesBefore.end(), made) == namesBefore.end()) {
      namesExpected.push_back(made);
      std::sort(namesExpected.begin(), namesExpected.end());
    }
    EXPECT_EQ(NamesIn(dir.Path()), namesExpected) << "nothing but the output is made, and nothing is left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputPlace,
    testing::Values(
        PlaceCase{"CharacterDevice", "null", MakeNullDevice, "", ExpectNullDevice, true},
        PlaceCase{"FifoWithAReader", "pipe",
                  [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0); }, "",
                  [](const fs::path& dir) { EXPECT_TRUE(fs::is_fifo(dir / "pipe")); }},
        PlaceCase{"LinkToAFile", "out.bin",
                  [](const fs::path& dir) {
                    fwtest::WriteFile(dir / "target.bin", "old");
                    Link(dir, "target.bin", "out.bin");
                  },
                  "target.bin", [](const fs::path& dir) { ExpectLink(dir, "out.bin", "target.bin"); }},
        // Each target counts from its own link's folder.
        PlaceCase{"ChainOfLinks", "first.bin",
                  [](const fs::path& dir) {
                    fs::create_directories(dir / "a" / "b");
                    fwtest::WriteFile(dir / "a" / "target.bin", "old");
                    Link(dir, "a/b/second.bin", "first.bin");
                    fs::create_symlink("../target.bin", dir / "a" / "b" / "second.bin");
                  },
                  "a/target.bin",
                  [](const fs::path& dir) {
                    ExpectLink(dir, "first.bin", "a/b/second.bin");
                    ASSERT_TRUE(fs::is_symlink(dir / "a" / "b" / "second.bin"));
                    EXPECT_EQ(NamesIn(dir / "a"), (std::vector<std::string>{"b", "target.bin"}));
                    EXPECT_EQ(NamesIn(dir / "a" / "b"), std::vector<std::string>{"second.bin"});
                  }},
        // As the shell's '>' does, a link to no file yet makes that file.
        PlaceCase{"LinkToNoFileYet", "out.bin", [](const fs::path& dir) { Link(dir, "made.bin", "out.bin"); },
                  "made.bin", [](const fs::path& dir) { ExpectLink(dir, "out.bin", "made.bin"); }},
        PlaceCase{"LinkToTheNullDevice", "out.bin",
                  [](const fs::path& dir) {
                    MakeNullDevice(dir);
                    Link(dir, "null", "out.bin");
                  },
                  "",
                  [](const fs::path& dir) {
                    ExpectNullDevice(dir);
                    ExpectLink(dir, "out.bin", "null");
                  },
                  true}),
    fwtest::CaseName());

// A link to /proc/self/fd/1, as /dev/stdout is, leads to a pipe whose link
// there names no path: the output goes down the pipe, with nothing before
// or after it. The link is the test's own, so that no fault of fwseal's can
// touch the system's /dev/stdout.
TEST(OutputPlaceStdout, IsThePipe) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "/proc is Linux's");
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", fwtest::VersionInfoImage(301, 0x50).Data());
  fs::create_symlink("/proc/self/fd/1", dir / "stdout");
  ASSERT_EQ(RunIn(dir.Path(), {"sum", "fw.bin", "0x50", "-o", "reference.bin"}).ExitCode, 0);
  const ProcessResult r = RunIn(dir.Path(), {"sum", "fw.bin", "0x50", "-o", "stdout"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(fwtest::ToBytes(r.Out), fwtest::ReadFile(dir / "reference.bin"));
  EXPECT_TRUE(fs::is_symlink(dir / "stdout"));
}

// --- Kinds refused ------------------------------------------------------------

struct RefusedCase {
  const char* Name;
  std::function<void(const fs::path& out)> Prepare;  // makes OUT
  const char* Reason;                                  // behind "fwseal: OUT: "
  bool LinuxOnly = true;
  bool NeedsRoot = false;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.Name; }

void MakeSocket(const fs::path& out) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = out.string();
  ASSERT_LT(name.size(), sizeof address.sun_path);
  std::copy(name.begin(), name.end(), address.sun_path);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

class RefusedOutput : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOutput, IsNotWrittenAtAll) {
  const RefusedCase& c = GetParam();
  if (c.LinuxOnly) {
    FWTEST_SKIP_ON_WINDOWS(Tool(), "sockets, block devices and link loops of Linux are no Windows program's");
  }
  if (c.NeedsRoot && geteuid() != 0) GTEST_SKIP() << "making a device takes root";
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.Name);
    fwtest::TempDir dir;
    WriteInputs(dir);
    c.Prepare(dir / "out");
    const std::vector<std::string> namesBefore = NamesIn(dir.Path());
    std::vector<std::string> args = writer.Before;
    args.push_back("out");
    const ProcessResult r = RunIn(dir.Path(), args);
    EXPECT_EQ(r.Err, std::string("fwseal: out: ") + c.Reason + "\n");
    EXPECT_EQ(r.ExitCode, 255);
    EXPECT_EQ(NamesIn(dir.Path()), namesBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedOutput,
    testing::Values(
        RefusedCase{"Folder", [](const fs::path& out) { fs::create_directory(out); }, "a folder, not a file", false},
        RefusedCase{"LinkToAFolder",
                    [](const fs::path& out) {
                      fs::create_directory(out.parent_path() / "folder");
                      fs::create_symlink("folder", out);
                    },
                    "a folder, not a file"},
        // A disk written over by a mistyped OUT is beyond repair.
        RefusedCase{"BlockDevice",
                    [](const fs::path& out) {
                      ASSERT_EQ(mknod(out.c_str(), S_IFBLK | 0600, makedev(7, 250)), 0) << "mknod: " << errno;
                    },
                    "a block device, which fwseal never writes", true, true},
        RefusedCase{"Socket", MakeSocket, "neither a regular file, a FIFO nor a character device"},
        RefusedCase{"LinkLoop", [](const fs::path& out) { fs::create_symlink("out", out); },
                    "Too many levels of symbolic links"}),
    fwtest::CaseName());

// A Windows device name is written through, whatever folder it is given in;
// nothing named NUL is made.
TEST(OutputDevice, NulIsWrittenThrough) {
  if (!Tool().OnWindows()) GTEST_SKIP() << "NUL is a device on Windows only";
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", fwtest::VersionInfoImage(301, 0x50).Data());
  for (const char* out : {"NUL", "nul", ".\\NUL"}) {
    const ProcessResult r = RunIn(dir.Path(), {"crc", "fw.bin", "0x50", "-o", out});
    EXPECT_EQ(r.Err, "") << out;
    EXPECT_EQ(r.ExitCode, 0) << out;
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"fw.bin"}) << out;
  }
}

// --- Temporary files left by killed runs --------------------------------------

struct LitterCase {
  const char* Name;
  std::string File;  // in OUT's folder
  bool Held;         // by a live writer, as fwseal holds its own: a lock
  bool Kept;
  bool OnWindowsToo = false;
};

void PrintTo(const LitterCase& c, std::ostream* os) { *os << c.Name; }

// A number that is no process's now, and this test's own, which a file of
// a writer long gone may carry once the number has been given again.
const std::string kGonePid = "4194305";  // beyond Linux's largest process number
const std::string kLivePid = std::to_string(getpid());

class LeftTemporary : public testing::TestWithParam<LitterCase> {};

TEST_P(LeftTemporary, GoesUnlessItsWriterLives) {
  const LitterCase& c = GetParam();
  if (!c.OnWindowsToo) {
    FWTEST_SKIP_ON_WINDOWS(Tool(), "a lock of this Linux test is none of wine's");
  }
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", fwtest::VersionInfoImage(301, 0x50).Data());
  fwtest::WriteFile(dir / c.File, "left");
  const int fd = c.Held ? open((dir / c.File).c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (c.Held) {
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  const ProcessResult r = RunIn(dir.Path(), {"crc", "fw.bin", "0x50", "-o", "out.bin"});
  if (fd >= 0) close(fd);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(fs::exists(dir / c.File), c.Kept);
  EXPECT_TRUE(fs::exists(dir / "out.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Litter, LeftTemporary,
    testing::Values(LitterCase{"OfAGoneWriter", "out.bin.tmp-" + kGonePid + "-0", false, false, true},
                    LitterCase{"OfAnotherOutput", "other.bin.tmp-" + kGonePid + "-7", false, false, true},
                    LitterCase{"WhoseNumberIsAliveAgain", "out.bin.tmp-" + kLivePid + "-0", false, false, true},
                    LitterCase{"OfALiveWriter", "out.bin.tmp-" + kGonePid + "-1", true, true},
                    LitterCase{"OfALiveWriterWithThisNumber", "out.bin.tmp-" + kLivePid + "-1", true, true},
                    LitterCase{"NoTemporaryName", "out.bin.tmp-" + kGonePid, false, true, true},
                    LitterCase{"NoTemporaryNameEither", "notes.tmp-1-2.txt", false, true, true}),
    fwtest::CaseName());

}  // namespace
