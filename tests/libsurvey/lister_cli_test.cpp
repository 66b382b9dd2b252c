// The built program, run as a user runs it: exact output and exit status; the
// Windows libsurvey.exe through wine the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "tests/libsurvey/libsurvey_cli.h"
#include "tests/support/case_name.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/hostile_firmware_builder.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_under_test.h"
#include "tests/support/version_section_builder.h"

namespace libsurvey_test {
namespace {

using fwtest::LibRecordFields;

struct CliCase {
  const char* Name;
  std::vector<std::string> Args;
  std::map<std::string, Bytes> Files;  // made in the working folder first
  std::string Out;
  int ExitCode;
  const char* NamedPipe = nullptr;  // made there too, with no writer (not on Windows)
  std::string Err = "";
};

// A run that waits for good is ended by the time limit, and fails.
constexpr unsigned kPatienceSeconds = 10;

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.Name; }

class LibSurveyCli : public testing::TestWithParam<CliCase> {};

TEST_P(LibSurveyCli, PrintsAndEnds) {
  const CliCase& c = GetParam();
  fwtest::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  for (const auto& [name, bytes] : c.Files) fwtest::WriteFile(dir / name, bytes);
  if (c.NamedPipe != nullptr) {
    FWTEST_SKIP_ON_WINDOWS(Tool(), "there are no named pipes there");
    ASSERT_EQ(mkfifo((dir / c.NamedPipe).c_str(), 0644), 0);
  }
  fwtest::ProcessOptions options = InFolder(dir);
  options.TimeLimitSeconds = kPatienceSeconds;
  const fwtest::ProcessResult result = Tool().Run(c.Args, options);
  EXPECT_EQ(result.Out, c.Out);
  EXPECT_EQ(result.Err, c.Err);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, c.ExitCode);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, LibSurveyCli,
    testing::Values(CliCase{"NoArgument", {}, {}, kUsage, 255, nullptr,
                            "libsurvey: no file given\nTry 'libsurvey --help'.\n"},
                    CliCase{"TwoArguments", {"fw.bin", "fw.bin"}, {{"fw.bin", PlainWithSection(kSection)}}, kUsage, 255,
                            nullptr,
                            "libsurvey: the table lists one file; --format=json or --format=csv lists several\n"
                            "Try 'libsurvey --help'.\n"},
                    CliCase{"QuestionMark", {"?"}, {}, kUsage, 0},
                    CliCase{"SlashH", {"/h"}, {}, kUsage, 0},
                    CliCase{"SlashQuestionMark", {"/?"}, {}, kUsage, 0},
                    CliCase{"CapitalSlashHIsAFileName", {"/H"}, {}, "cannot open /H\r\n", 255, nullptr,
                            "libsurvey: /H: No such file or directory\n"},
                    CliCase{"MissingFile", {"missing.bin"}, {}, "cannot open missing.bin\r\n", 255, nullptr,
                            "libsurvey: missing.bin: No such file or directory\n"},
                    CliCase{"MissingFileInFolder", {"./sub/../none.bin"}, {}, "cannot open ./sub/../none.bin\r\n", 255,
                            nullptr, "libsurvey: ./sub/../none.bin: No such file or directory\n"},
                    CliCase{"Folder", {"sub"}, {}, "cannot open sub\r\n", 255, nullptr, "libsurvey: sub: Is a directory\n"},
                    CliCase{"FolderWithSlash", {"./sub/"}, {}, "cannot open ./sub/\r\n", 255, nullptr,
                            "libsurvey: ./sub/: Is a directory\n"}), fwtest::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Listing, LibSurveyCli,
    testing::Values(
        CliCase{"PlainImage", {"fw.bin"}, {{"fw.bin", PlainWithSection(kSection)}}, kTable, 0},
        CliCase{"PlainImageBinInfoAt1024", {"sub/fw.bin"},
                {{"sub/fw.bin", PlainWithSection(kSection, BinInfoPlace::At1024ByDram)}}, kTable, 0},
        CliCase{"WhollyCompressed", {"fw.bin"}, {{"fw.bin", WhollyCompressedWithSection()}}, kTable + kNotice, 0},
        CliCase{"PartiallyCompressed", {"fw.bin"}, {{"fw.bin", Partial(kSection)}}, kTable + kNotice, 0},
        CliCase{"EmptyTableCompressed", {"fw.bin"},
                {{"fw.bin", Partial(fwtest::VersionSectionBuilder().BeginTag().Nuls(3).EndTag().Section())}},
                kRule + kRule + kNotice, 0},
        // Only the bytes the stream produced hold the section; the rest up to
        // the header's size is zero.
        CliCase{"WhollyCompressedLargerThanStream", {"fw.bin"},
                {{"fw.bin", WhollyCompressed(fwtest::MakeImageBytes(9000, kSection, 8000), 200000)}},
                kTable + kNotice, 0}), fwtest::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Failures, LibSurveyCli,
    testing::Values(
        CliCase{"NoBinInfoTag", {"fw.bin"}, {{"fw.bin", fwtest::MakeImageBytes(4096, kSection, 100)}},
                "cannot find bin info tag.\r\n", 255, nullptr, "libsurvey: fw.bin: cannot find bin info tag.\n"},
        CliCase{"EmptyFile", {"fw.bin"}, {{"fw.bin", {}}}, "cannot find bin info tag.\r\n", 255, nullptr,
                "libsurvey: fw.bin: cannot find bin info tag.\n"},
        // Read at once as empty, rather than waited on for a writer for good.
        CliCase{"NamedPipeWithoutAWriter", {"fw.fifo"}, {}, "cannot find bin info tag.\r\n", 255, "fw.fifo",
                "libsurvey: fw.fifo: cannot find bin info tag.\n"},
        CliCase{"NoBfcTag", {"fw.bin"},
                {{"fw.bin", fwtest::BuildPlainImage(8192, BinInfoPlace::At0, kSection, 4000, 1)}},
                "cannot find the BFC tag.\r\n", 255, nullptr, "libsurvey: fw.bin: cannot find the BFC tag.\n"},
        CliCase{"PartialLoadInfoMismatch", {"fw.bin"},
                {{"fw.bin", Partial(kSection, fwtest::PartialLoadInfo{8192, 0x80002000u, 100})}},
                "error of partial loading info, ideal total:65536 vs. part[1]+size[1]=8292 \r\n"
                "might your lds section exceed 2 sections",
                255, nullptr,
                "libsurvey: fw.bin: error of partial loading info, ideal total:65536 vs. part[1]+size[1]=8292; "
                "might your lds section exceed 2 sections\n"},
        CliCase{"DecodeShortfall", {"fw.bin"},
                {{"fw.bin", [] {
                    fwtest::BfcOptions options;
                    options.Stream = fwtest::LzStreamWriter(0x11).Data({1, 2, 3}).BackReference(5000, 2).Stream();
                    return Partial(kSection, std::nullopt, options);
                  }()}},
                "fail to decode, ideal total:65536 vs. decoded:13195 \r\n", 255, nullptr,
                "libsurvey: fw.bin: fail to decode, ideal total:65536 vs. decoded:13195\n"},
        CliCase{"NoBeginTag", {"fw.bin"}, {{"fw.bin", PlainWithSection(fwtest::ToBytes("libx#1_2_3"))}},
                "cannot find the valid tag of begin.\r\n", 255, nullptr,
                "libsurvey: fw.bin: cannot find the valid tag of begin.\n"},
        CliCase{"NoEndTag", {"fw.bin"},
                {{"fw.bin", PlainWithSection(fwtest::VersionSectionBuilder().BeginTag().Record({"a", "1", "2", std::nullopt}).Section())}},
                "cannot find the valid tag of end.\r\n", 255, nullptr,
                "libsurvey: fw.bin: cannot find the valid tag of end.\n"},
        CliCase{"NoBeginTagCompressed", {"fw.bin"}, {{"fw.bin", WhollyCompressed(fwtest::ToBytes("version_info_begi"))}},
                "cannot find the valid tag of begin.\r\n", 255, nullptr,
                "libsurvey: fw.bin: cannot find the valid tag of begin.\n"},
        // Every file is surveyed before a listing's first byte is written:
        // one past the budget ends the run with nothing written at all, even
        // after a file whose listing (1024 records) would fill the output's
        // buffer. The records of those before it hold their part of the budget.
        CliCase{"BudgetEndsAListingOfSeveralFiles", {"--format=json", "records.bin", "far.bin", "none.bin"},
                {{"records.bin", fwtest::RecordRepeatedByBackReference(4096)},
                 {"far.bin", fwtest::BackReferenceFrom(1u << 30)}},
                "", 255, nullptr,
                "libsurvey: far.bin: unpacking the image needs at least 1025 MiB of memory, more than the budget "
                "of 128 MiB; --max-memory=SIZE raises it\n"}), fwtest::CaseName());

TEST(LibSurveyCli, StreamPastFileEndNamesWhere) {
  fwtest::TempDir dir;
  Bytes file = Partial(kSection);
  file.resize(file.size() - 1);
  fwtest::WriteFile(dir / "fw.bin", file);
  const fwtest::ProcessResult result = fwtest::Libsurvey().Run({fwtest::Libsurvey().PathArgument(dir / "fw.bin")});
  const std::uint32_t streamSize = fwcommon::GetBE32(file.data() + 8192 + 12);
  EXPECT_EQ(result.Out, "the compressed stream at file offset 8208 (" + std::to_string(streamSize) +
                            " bytes) runs past the end of the file.\r\n");
  EXPECT_EQ(result.ExitCode, 255);
}

// A revision whose bytes are 00 '#' '_' 'A' keeps its value, and its tail
// is no record of its own.
TEST(LibSurveyCli, StampedRevisionIsNeverSplitAsARecord) {
  fwtest::TempDir dir;
  const Bytes section = fwtest::VersionSectionBuilder()
                            .BeginTag()
                            .Raw(fwtest::ToBytes("libx#1.0_Jun 11 2024 12:34:56_"))
                            .Raw({0x00, 0x23, 0x5F, 0x41, 0x00})
                            .EndTag()
                            .Section();
  fwtest::WriteFile(dir / "fw.bin", PlainWithSection(section));
  const fwtest::ProcessResult result = fwtest::Libsurvey().Run({fwtest::Libsurvey().PathArgument(dir / "fw.bin")});
  EXPECT_EQ(result.Out, kRule + "libx.a------------------------------ 1096753920:1.0           Jun 11 2024 12:34:56\r\n" + kRule);
  EXPECT_EQ(result.ExitCode, 0);
}

// A plain image large enough for threads to search it lists the same with
// any count of them; a count that is no count is named on standard error.
TEST(LibSurveyCli, ThreadsChangeNothing) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", fwtest::BuildPlainImage(40u << 20, BinInfoPlace::At0, kSection, 30u << 20));
  for (const char* threads : {"1", "3", "three"}) {
    fwtest::ProcessOptions options;
    options.Env = {{"FWTOOLS_THREADS", threads}};
    const fwtest::ProcessResult result =
        fwtest::Libsurvey().Run({fwtest::Libsurvey().PathArgument(dir / "fw.bin")}, options);
    EXPECT_EQ(result.Out, kTable) << threads;
    EXPECT_EQ(result.Err, std::string(threads) == "three"
                              ? "libsurvey: FWTOOLS_THREADS=three is not a whole number from 1 up; it is ignored.\n"
                              : "");
    EXPECT_EQ(result.ExitCode, 0);
  }
}

void WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count != 0) {
    const ssize_t put = write(fd, bytes, count);
    ASSERT_GT(put, 0) << std::strerror(errno);
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

// Runs libsurvey on a named pipe whose writer opened it first. Half of `bytes`
// waits in the pipe; the rest comes once libsurvey has taken that half and
// must wait for more, then the writer closes the pipe. A reader of our own,
// which never reads, keeps the pipe's bytes whatever the order of the opens.
// Each half must fit in the pipe (64 KiB).
fwtest::ProcessResult RunOnNamedPipe(const fwtest::TempDir& dir, const Bytes& bytes) {
  const std::string path = (dir / "fw.fifo").string();
  EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
  const int keeper = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const std::size_t half = bytes.size() / 2;
  WriteAll(writer, bytes.data(), half);
  fwtest::ProcessOptions options;
  options.TimeLimitSeconds = kPatienceSeconds;
  fwtest::RunningProcess run(Tool().Launcher(), Tool().LauncherArgs({path}), options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceSeconds);
  for (int waiting = 1; waiting > 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ioctl(keeper, FIONREAD, &waiting);
  }
  WriteAll(writer, bytes.data() + half, bytes.size() - half);
  close(writer);
  fwtest::ProcessResult result = run.Wait();
  close(keeper);
  return result;
}

// From a pipe the same bytes give the same output as from a regular file: on
// standard input, and through a named pipe with a writer.
TEST(LibSurveyCli, PipeIsReadLikeAFile) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Libsurvey(), "standard input has no file name there, nor are there named pipes");
  const std::vector<Bytes> files = {PlainWithSection(kSection), Partial(kSection), WhollyCompressedWithSection(),
                                    fwtest::MakeImageBytes(4096, kSection, 100)};
  for (const Bytes& file : files) {
    fwtest::TempDir dir;
    fwtest::WriteFile(dir / "fw.bin", file);
    fwtest::ProcessOptions options;
    options.Stdin = fwtest::ToString(file);
    const fwtest::ProcessResult fromPipe = fwtest::Libsurvey().Run({"/dev/stdin"}, options);
    const fwtest::ProcessResult fromFile = fwtest::Libsurvey().Run({(dir / "fw.bin").string()});
    const fwtest::ProcessResult fromNamedPipe = RunOnNamedPipe(dir, file);
    EXPECT_EQ(fromPipe.Out, fromFile.Out);
    EXPECT_EQ(fromPipe.ExitCode, fromFile.ExitCode);
    EXPECT_EQ(fromNamedPipe.Out, fromFile.Out);
    EXPECT_EQ(fromNamedPipe.ExitCode, fromFile.ExitCode);
  }
}

// Files that claim or expand to far more than they hold, run under a limit of
// the address space: what libsurvey may allocate is what the input really
// produces (or the plain file's section), the record list and a few MiB,
// never what a header claims, in whatever format it lists. The program itself
// needs about 6 MiB. Past the memory budget (128 MiB unless --max-memory
// says otherwise) the run stops with one message on standard error and
// nothing on standard output, in every format.
//
// Address-space limits and the sanitizer's shadow memory do not mix: under
// the sanitizers only the runs that the budget ends are made, without the
// limit, and their time limit stands for it.
const char* const kFormats[] = {"table", "json", "csv", "markdown", "cyclonedx", "spdx", "spdx3"};

struct BoundedCase {
  const char* Name;
  std::function<Bytes()> File;
  long LimitMiB;
  std::string Out;  // the table's; empty where the budget ends the run
  int ExitCode;
  std::vector<std::string> Options = {};
  // Where the budget ends the run from the file: its message, named
  // "fw.bin"; Out and ExitCode are then "" and 255.
  std::string OverBudget = "";
  // Where the budget ends it from a pipe, which keeps all it expands: the
  // message, named "/dev/stdin". Only such cases are run from a pipe.
  std::string OverBudgetFromAPipe = "";
};

#ifdef FWTOOLS_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// "libsurvey: FILE: WHAT needs at least NEED MiB of memory, ..." of the
// default budget.
std::string PastTheBudget(const std::string& file, const std::string& what, unsigned needMiB) {
  return "libsurvey: " + file + ": " + what + " needs at least " + std::to_string(needMiB) +
         " MiB of memory, more than the budget of 128 MiB; --max-memory=SIZE raises it\n";
}

void PrintTo(const BoundedCase& c, std::ostream* os) { *os << c.Name; }

// Wine cannot start in such an address space.
constexpr const char* kNoLimitUnderWine = "wine cannot start within an address-space limit";

class BoundedMemory : public testing::TestWithParam<BoundedCase> {};

// The listings for scripts need no more than the table: where the memory runs
// out they end with the table's message (each in its own way), and where it
// does not they list what they list without a limit. `c.Out` is the table's
// output.
TEST_P(BoundedMemory, EndsWithinTheLimitInEveryFormat) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Libsurvey(), kNoLimitUnderWine);
  const BoundedCase& c = GetParam();
  if (kSanitized && c.OverBudget.empty() && c.OverBudgetFromAPipe.empty()) {
    GTEST_SKIP() << "the address-space limit decides";
  }
  const Bytes file = c.File();
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", file);
  for (const bool fromAPipe : {false, true}) {
    const std::string& overBudget = fromAPipe ? c.OverBudgetFromAPipe : c.OverBudget;
    if (fromAPipe && overBudget.empty()) continue;
    if (kSanitized && overBudget.empty()) continue;
    const int exitCode = overBudget.empty() ? c.ExitCode : 255;
    for (const std::string format : kFormats) {
      std::vector<std::string> args = c.Options;
      args.push_back("--format=" + format);
      args.push_back(fromAPipe ? "/dev/stdin" : "fw.bin");
      fwtest::ProcessOptions options = InFolder(dir, {{"SOURCE_DATE_EPOCH", "1797541480"}});
      options.TimeLimitSeconds = kPatienceSeconds;
      FailureOutput expected = c.ExitCode == 0 ? FailureOutput{c.Out, ""} : FailureIn(format, "fw.bin", c.Out);
      if (!overBudget.empty()) expected = {"", overBudget};
      if (exitCode == 0 && format != "table") {
        const fwtest::ProcessResult unlimited = fwtest::Libsurvey().Run(args, options);
        ASSERT_EQ(unlimited.ExitCode, 0) << format;
        expected.Out = unlimited.Out;
      }
      if (fromAPipe) {
        options.CloseStdin = false;
        options.Stdin = fwtest::ToString(file);
      }
      if (!kSanitized) options.AddressSpaceLimit = c.LimitMiB << 20;
      const fwtest::ProcessResult result = fwtest::Libsurvey().Run(args, options);
      const std::string route = format + (fromAPipe ? " from a pipe" : "");
      EXPECT_EQ(result.Out, expected.Out) << route;
      EXPECT_EQ(result.Err, expected.Err) << route;
      EXPECT_EQ(result.Signal, 0) << route;
      EXPECT_EQ(result.ExitCode, exitCode) << route;
    }
  }
}

const std::string kTooLargeAt0 =
    "the BFC header at file offset 0 gives an image size of 4294967295 bytes: an image must be smaller than 2 GiB.\r\n";

Bytes ImageWithSectionAtStart(std::uint32_t totalSize) {
  return fwtest::StreamClaimingImageOf(
      totalSize, fwtest::LzStreamWriter(0x01).Data(kSection).BackReference(0xFFFFFFFFu, 1).Stream());
}

// 1 GiB of one byte, then that whole GiB once more from 1 GiB back.
Bytes BackReferenceOf1GiB() {
  return fwtest::StreamClaimingImageOf(
      0x7FFFFFFFu,
      fwtest::LzStreamWriter(0x01).Byte('a').BackReference(0x3FFFFFFF, 1).BackReference(0x3FFFFFFF, 0x40000000).Stream());
}

INSTANTIATE_TEST_SUITE_P(
    HostileHeaders, BoundedMemory,
    testing::Values(
        BoundedCase{"OneLiteralClaiming4GiB", [] { return fwtest::OneLiteralClaimingImageOf(0xFFFFFFFFu); }, 64,
                    kTooLargeAt0, 255},
        BoundedCase{"BackReferencesOf4GiBClaiming4GiB", [] { return fwtest::BackReferencesOf4GiB(0xFFFFFFFFu); }, 64,
                    kTooLargeAt0, 255},
        BoundedCase{"OneLiteralClaiming2GiB", [] { return fwtest::OneLiteralClaimingImageOf(0x80000000u); }, 64,
                    "the BFC header at file offset 0 gives an image size of 2147483648 bytes: "
                    "an image must be smaller than 2 GiB.\r\n",
                    255},
        // Just below the refusal the claim is taken at its word, yet costs
        // only what the stream produces.
        BoundedCase{"SmallImageClaimingJustUnder2GiB",
                    [] { return WhollyCompressed(fwtest::MakeImageBytes(4096, kSection, 100), 0x7FFFFFFFu); }, 32,
                    kTable + kNotice, 0},
        BoundedCase{"SmallImageClaiming1GiB",
                    [] { return WhollyCompressed(fwtest::MakeImageBytes(4096, kSection, 100), 0x40000000u); }, 32,
                    kTable + kNotice, 0},
        // Output past the header's size is neither stored nor searched: 64
        // MiB are held of a stream that goes on for 4 GiB.
        BoundedCase{"StreamExpandingPastTheImage", [] { return ImageWithSectionAtStart(64u << 20); }, 100,
                    kTable + kNotice, 0},
        // Output that reaches 1 GiB back needs a window of 1 GiB; where the
        // limit does not allow it, a message ends the run.
        BoundedCase{"BackReferenceLongerThanTheMemoryAllowed", [] { return BackReferenceOf1GiB(); }, 128,
                    "not enough memory to unpack the image: 1073741824 bytes needed.\r\n", 255, {"--max-memory=2G"}},
        // Files of about 100 bytes that need gigabytes: the budget ends them
        // at once, whatever the room. A pipe keeps all it expands, so there
        // the whole image is the need.
        BoundedCase{"BackReference1GiBBackPastTheBudget", [] { return fwtest::BackReferenceFrom(1u << 30); }, 160, "",
                    255, {}, PastTheBudget("fw.bin", "unpacking the image", 1024),
                    PastTheBudget("/dev/stdin", "unpacking the image", 2048)},
        BoundedCase{"BackReference1Point75GiBBackPastTheBudget", [] { return fwtest::BackReferenceFrom(7u << 28); },
                    160, "", 255, {}, PastTheBudget("fw.bin", "unpacking the image", 1792),
                    PastTheBudget("/dev/stdin", "unpacking the image", 2048)},
        BoundedCase{"RecordRepeatedOver1GiBPastTheBudget",
                    [] { return fwtest::RecordRepeatedByBackReference(1u << 30); }, 160, "", 255, {},
                    PastTheBudget("fw.bin", "holding the version section", 129),
                    PastTheBudget("/dev/stdin", "unpacking the image", 1025)},
        // The section fits a budget of 24 MiB, the section and its 4 Mi
        // records do not.
        BoundedCase{"RecordListPastASmallerBudget",
                    [] { return fwtest::RecordRepeatedByBackReference(16u << 20); }, 64, "", 255, {"--max-memory=24M"},
                    "libsurvey: fw.bin: listing the records needs at least 33 MiB of memory, more than the budget of "
                    "24 MiB; --max-memory=SIZE raises it\n"},
        // From a file, 2 GiB of one byte need a window of 1 MiB, and list;
        // a pipe would have to keep them all.
        BoundedCase{"OneByteRepeatedTo2GiB", [] { return fwtest::OneByteRepeatedTo2GiB(); }, 160,
                    kRule + "far.a------------------------------- 000007:1.0           Jan  2 2027 18:00:00\r\n" +
                        kRule + kNotice,
                    0, {}, "", PastTheBudget("/dev/stdin", "unpacking the image", 2048)},
        // A file of 128 bytes that expands to 16 MiB of the shortest records:
        // its section and window do not fit.
        BoundedCase{"ShortRecordsOf16MiBBeyondTheLimit", [] { return fwtest::RecordRepeatedByBackReference(16u << 20); },
                    32, "not enough memory to hold the version section: 16777254 bytes needed.\r\n", 255},
        // The stream is read in pieces: its bytes are not held beside what
        // they expand to.
        BoundedCase{"StreamOfLiteralsOnly", [] { return fwtest::LiteralsOnlyStream(32u << 20); }, 56,
                    "cannot find the valid tag of begin.\r\n", 255},
        // A plain file is searched as it is read; only its section is held.
        BoundedCase{"PlainImageLargerThanTheLimit",
                    [] { return fwtest::BuildPlainImage(96u << 20, BinInfoPlace::At0, kSection, 80u << 20); }, 32,
                    kTable, 0}), fwtest::CaseName());

#ifndef FWTOOLS_SANITIZED
// Many records cost four bytes each on top of the section, and a listing is
// written as it goes, in every format: millions of "a#_" records, under a
// limit that a list of pointers would overrun many times. Only the end of
// each listing is kept, which names the last record where the format counts.
struct ShortRecordsCase {
  const char* Name;
  std::function<Bytes()> File;
  std::size_t Records;
  bool Compressed;
};

void PrintTo(const ShortRecordsCase& c, std::ostream* os) { *os << c.Name; }

// The last lines of each format's listing of `records` records "a" (no
// version, date or revision).
std::string EndOfShortRecordsListing(const std::string& format, std::size_t records, bool compressed) {
  if (format == "csv") return "fw.bin,a,,,false,,\n";
  if (format == "json") return "      \"build_date_text\": \"\"\n    }\n  ]\n}\n";
  if (format == "markdown") return "| a.a | unstamped |  |  |\n";
  if (format == "cyclonedx") return "        \"lib/a@/unstamped/" + std::to_string(records) + "\"\n      ]\n    }\n  ]\n}\n";
  if (format == "spdx") {
    return "      \"relatedSpdxElement\": \"SPDXRef-lib--a-40--unstamped--" + std::to_string(records) +
           "\"\n    }\n  ]\n}\n";
  }
  if (format == "spdx3") return "      \"completeness\": \"noAssertion\"\n    }\n  ]\n}\n";
  const char leader = (records - 1) % 2 == 0 ? '-' : ' ';
  return "a.a" + std::string(33, leader) + " 000000:" + std::string(13, ' ') + " " + std::string(20, ' ') + "\r\n" +
         kRule + (compressed ? kNotice : "");
}

class ShortRecordsWithinTheLimit : public testing::TestWithParam<ShortRecordsCase> {};

TEST_P(ShortRecordsWithinTheLimit, CostFourBytesEachInEveryFormat) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Libsurvey(), kNoLimitUnderWine);
  const ShortRecordsCase& c = GetParam();
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", c.File());
  fwtest::ProcessOptions options;
  options.AddressSpaceLimit = 64L << 20;
  options.WorkingDir = dir.Path().string();
  for (const std::string format : kFormats) {
    const std::string end = EndOfShortRecordsListing(format, c.Records, c.Compressed) + "exit 0\n";
    const fwtest::ProcessResult result = fwtest::RunProcess(
        "/bin/sh",
        {"-c", "{ \"$0\" --format=\"$1\" fw.bin; echo \"exit $?\"; } | tail -c " + std::to_string(end.size()),
         fwtest::Libsurvey().Program(), format},
        options);
    EXPECT_EQ(result.Out, end) << format;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BoundedMemory, ShortRecordsWithinTheLimit,
    testing::Values(
        // The plain image holds its bin-info area, the tags and padding besides.
        ShortRecordsCase{"PlainImageOf8MiB", [] { return fwtest::PlainImageOfShortRecords(8u << 20); },
                         fwtest::ShortRecordsInPlainImageOf(8u << 20), false},
        // Files of 128 bytes whose header declares an image of 16 MiB (1 MiB)
        // of these records.
        ShortRecordsCase{"CompressedImageOf16MiB", [] { return fwtest::RecordRepeatedByBackReference(16u << 20); },
                         (16u << 20) / 4, true},
        ShortRecordsCase{"CompressedImageOf1MiB", [] { return fwtest::RecordRepeatedByBackReference(1u << 20); },
                         (1u << 20) / 4, true}), fwtest::CaseName());

// A section larger than the memory allowed ends with a message too, in every format.
TEST(BoundedMemory, SectionLargerThanTheMemoryAllowed) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Libsurvey(), kNoLimitUnderWine);
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin",
                    fwtest::BuildPlainImage(64u << 20, BinInfoPlace::At0,
                                            fwtest::VersionSectionBuilder().BeginTag().Section(), 4096));
  fwtest::ProcessOptions options;
  options.AddressSpaceLimit = 24L << 20;
  options.WorkingDir = dir.Path().string();
  for (const std::string format : kFormats) {
    const fwtest::ProcessResult result = fwtest::Libsurvey().Run({"--format=" + format, "fw.bin"}, options);
    // How far the section grew before the limit stopped it depends on the
    // allocator; the message and its form do not.
    const bool table = format == "table";
    const std::string& message = table ? result.Out : result.Err;
    const std::string begin = std::string(table ? "" : "libsurvey: fw.bin: ") +
                              "not enough memory to hold the version section: ";
    const std::string end = table ? " bytes needed.\r\n" : " bytes needed.\n";
    ASSERT_GT(message.size(), begin.size() + end.size()) << format;
    EXPECT_EQ(message.substr(0, begin.size()), begin) << format;
    EXPECT_EQ(message.substr(message.size() - end.size()), end) << format;
    EXPECT_EQ(result.ExitCode, 255) << format;
  }
}

// Inputs of 2 GiB or more are refused, whatever kind of file they are; a
// device without end among them.
TEST(BoundedMemory, InputsOf2GiBOrMoreAreRefused) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Libsurvey(), kNoLimitUnderWine);
  fwtest::TempDir dir;
  struct Input {
    std::string Path;
    std::uint64_t SparseSize;  // 0: a device
    std::string Out;
  };
  for (const Input& input :
       {Input{"/dev/zero", 0, "/dev/zero is too large: a firmware file must be smaller than 2 GiB.\r\n"},
        Input{"2GiB.bin", 1ull << 31, "2GiB.bin is too large: a firmware file must be smaller than 2 GiB.\r\n"},
        Input{"4GiB.bin", 1ull << 32, "4GiB.bin is too large: a firmware file must be smaller than 2 GiB.\r\n"},
        // One byte less is read, and what decides is in its first bytes.
        Input{"2GiB-1.bin", (1ull << 31) - 1, "cannot find bin info tag.\r\n"}}) {
    if (input.SparseSize != 0) {
      fwtest::WriteFile(dir / input.Path, Bytes{});
      std::filesystem::resize_file(dir / input.Path, input.SparseSize);
    }
    fwtest::ProcessOptions options;
    options.AddressSpaceLimit = 64L << 20;
    options.WorkingDir = dir.Path().string();
    const fwtest::ProcessResult result = fwtest::Libsurvey().Run({input.Path}, options);
    EXPECT_EQ(result.Out, input.Out);
    EXPECT_EQ(result.ExitCode, 255) << input.Path;
  }
}
#endif

}  // namespace
}  // namespace libsurvey_test
