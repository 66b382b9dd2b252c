// The built program driven through a pipe, as a script would drive it; the
// Windows markarc.exe through wine the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/markarc/deep_folder.h"
#include "tests/markarc/library_tree.h"
#include "tests/markarc/markarc_cli.h"
#include "tests/support/process.h"
#include "tests/support/tool_under_test.h"

namespace markarc_test {
namespace {

fwtest::ProcessOptions NoInput() {
  fwtest::ProcessOptions options;
  options.CloseStdin = true;
  return options;
}

const RunCase kPipeCases[] = {
    {"NoArgument", {}, "1\ny\n", kUsage, 255, {}},
    {"TwoArguments", {"{DIR}", "{DIR}"}, "1\ny\n", kUsage, 255, {}},
    {"HelpQuestionMark", {"?"}, "", kUsage, 255, {}},
    {"HelpSlashH", {"/h"}, "", kUsage, 255, {}},
    {"HelpSlashQuestionMark", {"/?"}, "", kUsage, 255, {}},
    {"UpperCaseHelpIsAFolder", {"/H"}, "1\ny\n", "Parsing Folder: /H\r\n", 255, {},
     "markarc: /H: No such file or directory\r\n"},
    {"NumberAndYes", {"{DIR}"}, "42\ny\n", kParsing + kPrompt + Question("42") + kFinished, 0, 42},
    {"RetriesAndRefusals", {"{DIR}"}, "abc\n42\nx\nn\n7\ny\n",
     kParsing + kPrompt + kPrompt + Question("42") + Question("42") + kPrompt + Question("7") + kFinished,
     0, 7},
    {"LettersBehindTheNumber", {"{DIR}"}, "12abc\ny\n",
     kParsing + kPrompt + Question("12") + kFinished, 0, 12},
    {"NegativeNumber", {"{DIR}"}, "-7\ny\n", kParsing + kPrompt + Question("-7") + kFinished, 0, -7},
    {"SmallestNumber", {"{DIR}"}, "-2147483648\nY\n",
     kParsing + kPrompt + Question("-2147483648") + kFinished, 0, INT32_MIN},
    {"NumberTooLargeIsAskedAgain", {"{DIR}"}, "2147483648\n5\ny\n",
     kParsing + kPrompt + kPrompt + Question("5") + kFinished, 0, 5},
    {"BlankLinesBeforeTheNumber", {"{DIR}"}, "\n  \n\t 3\ny\n",
     kParsing + kPrompt + Question("3") + kFinished, 0, 3},
    {"EndOfInputAtThePrompt", {"{DIR}"}, "", kParsing + kPrompt + "\n" + kEnded, 252, {}},
    {"EndOfInputAfterJunk", {"{DIR}"}, "abc\n", kParsing + kPrompt + kPrompt + "\n" + kEnded, 252, {}},
    {"EndOfInputAtTheQuestion", {"{DIR}"}, "42\n", kParsing + kPrompt + Question("42") + kEnded, 252, {}},
    {"EndOfInputAfterOtherKeys", {"{DIR}"}, "42\nq\n",
     kParsing + kPrompt + Question("42") + Question("42") + kEnded, 252, {}},
    // A start that is no folder is told apart from a tree with nothing left
    // to stamp, before any question.
    {"MissingFolder", {"{DIR}/none"}, "1\ny\n", "Parsing Folder: {DIR}/none\r\n", 255, {},
     "markarc: {DIR}/none: No such file or directory\r\n"},
    {"ArchiveNamedAsTheStart", {"{DIR}/lib.a"}, "1\ny\n", "Parsing Folder: {DIR}/lib.a\r\n", 255, {},
     "markarc: {DIR}/lib.a: Not a directory\r\n"},
    {"DeviceAsTheStart", {"/dev/null"}, "1\ny\n", "Parsing Folder: /dev/null\r\n", 255, {},
     "markarc: /dev/null: Not a directory\r\n", "devices have no place among its folders"},
    {"PipeAsTheStart", {"{DIR}/pipe"}, "1\ny\n", "Parsing Folder: {DIR}/pipe\r\n", 255, {},
     "markarc: {DIR}/pipe: Not a directory\r\n", "named pipes have no place among its folders"},
    {"EmptyStart", {""}, "1\ny\n", "Parsing Folder: \r\n", 255, {},
     "markarc: : No such file or directory\r\n"},
};

class ThroughAPipe : public ::testing::TestWithParam<RunCase> {};

TEST_P(ThroughAPipe, PrintsExactlyAndStampsWhatWasConfirmed) {
  const RunCase& c = GetParam();
  if (c.PosixOnly != nullptr) FWTEST_SKIP_ON_WINDOWS(Tool(), c.PosixOnly);
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  // No writer ever comes: a run that opened it would wait for ever.
  ASSERT_EQ(mkfifo((tree / "pipe").c_str(), 0644), 0);
  const std::string dir = Arg(tree.Path());
  const auto result = Tool().Run(WithDir(c.Args, dir), Piped(c.Input));
  EXPECT_EQ(result.Out, WithDir(c.Out, dir));
  EXPECT_EQ(result.ExitCode, c.Status);
  EXPECT_EQ(result.Err, WithDir(c.Errors, dir));
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), c.Stamped ? StampedBytes(archive, *c.Stamped) : archive.Data);
}

INSTANTIATE_TEST_SUITE_P(Dialogue, ThroughAPipe, ::testing::ValuesIn(kPipeCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

TEST(CommandLine, NoStandardInputAtAllEndsTheRun) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const auto result = Tool().Run({Arg(tree.Path())}, NoInput());
  EXPECT_EQ(result.ExitCode, 252);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), archive.Data);
}

TEST(CommandLine, ReadOnlyArchiveBesideAStampableOne) {
  fwtest::TempDir tree;
  const auto readOnly = PutLibraryArchive(tree / "libs/a_ro.a");
  const auto writable = PutLibraryArchive(tree / "libs/b.a");
  MakeReadOnly(tree / "libs/a_ro.a");
  const std::string dir = Arg(tree.Path());
  const auto result = Tool().Run({dir}, Piped("10\ny\n"));
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("10") +
                            "[ERROR] Cannot modify " + Named(dir, "libs/a_ro.a") + "!\r\n");
  EXPECT_EQ(result.Err, "markarc: " + Named(dir, "libs/a_ro.a") +
                            ": not stamped: cannot be opened for writing: Permission denied\r\n");
  EXPECT_EQ(result.ExitCode, 254);
  EXPECT_EQ(fwtest::ReadFile(tree / "libs/a_ro.a"), readOnly.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "libs/b.a"), StampedBytes(writable, 10));
}

TEST(CommandLine, SecondRunOverAStampedTreeChangesNothing) {
  fwtest::TempDir tree;
  const auto one = PutLibraryArchive(tree / "one.a");
  const auto two = PutLibraryArchive(tree / "sub/two.A");
  const std::string dir = Arg(tree.Path());
  const auto first = Tool().Run({dir}, Piped("300\ny\n"));
  EXPECT_EQ(first.ExitCode, 0);
  const auto second = Tool().Run({dir}, Piped("301\ny\n"));
  EXPECT_EQ(second.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("301") + kNothing);
  EXPECT_EQ(second.Err, "markarc: " + dir + ": no archive holds a placeholder (2 archives looked at)\r\n");
  EXPECT_EQ(second.ExitCode, 253);
  EXPECT_EQ(fwtest::ReadFile(tree / "one.a"), StampedBytes(one, 300));
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/two.A"), StampedBytes(two, 300));
}

TEST(CommandLine, AFolderThatCannotBeListedIsNamedAndTheRunCannotSucceed) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "wine cannot run as another user, and folder rights are POSIX permissions here");
  const TreeWithAClosedFolder closed(Piped("3\ny\n"));
  const std::string dir = closed.Tree.Path().string();
  const auto result = fwtest::RunProcess(closed.Program, {dir}, closed.Options);
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("3"));
  EXPECT_EQ(result.Err, "markarc: " + dir + "/closed: cannot list the folder: Permission denied\r\n");
  EXPECT_EQ(result.ExitCode, 254);
  closed.OpenTheClosedFolder();
  EXPECT_EQ(fwtest::ReadFile(closed.Tree / "closed/lib.a"), closed.Hidden.Data);
  EXPECT_EQ(fwtest::ReadFile(closed.Tree / "open/lib.a"), StampedBytes(closed.Open, 3));
}

TEST(CommandLine, ASecondRunOnTheSameTreeStopsAtOnce) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string dir = Arg(tree.Path());
  fwtest::RunningProcess first(Tool().Launcher(), Tool().LauncherArgs({dir}));
  ASSERT_EQ(first.OutputUpTo(kPrompt), "Parsing Folder: " + dir + "\r\n" + kPrompt);

  const auto second = Tool().Run({dir}, Piped("222\ny\n"));
  EXPECT_EQ(second.Out, "Parsing Folder: " + dir + "\r\n");
  EXPECT_EQ(second.Err, "markarc: " + dir + ": in use by another markarc run\r\n");
  EXPECT_EQ(second.ExitCode, 255);

  first.Write("111\ny\n");
  const auto finished = first.Wait();
  EXPECT_EQ(finished.Out, Question("111") + kFinished);
  EXPECT_EQ(finished.ExitCode, 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 111));
}

// Beyond the 260 characters of a classic Windows path, and so beyond what
// the path functions of Windows take unless told otherwise.
TEST(CommandLine, APathOfOver400BytesIsWalkedStampedAndNamedWhole) {
  fwtest::TempDir tree;
  std::string below;
  for (char level = 'a'; level < 'h'; ++level) below += std::string(56, level) + "/";
  const auto archive = PutLibraryArchive(tree / (below + "lib.a"));
  const auto readOnly = PutLibraryArchive(tree / (below + "ro.a"));
  MakeReadOnly(tree / (below + "ro.a"));
  const std::string dir = Arg(tree.Path());
  ASSERT_GT(Named(dir, below + "ro.a").size(), 400u);
  const auto result = Tool().Run({dir}, Piped("88\ny\n"));
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("88") +
                            "[ERROR] Cannot modify " + Named(dir, below + "ro.a") + "!\r\n");
  EXPECT_EQ(result.Err, "markarc: " + Named(dir, below + "ro.a") +
                            ": not stamped: cannot be opened for writing: Permission denied\r\n");
  EXPECT_EQ(result.ExitCode, 254);
  EXPECT_EQ(fwtest::ReadFile(tree / (below + "lib.a")), StampedBytes(archive, 88));
  EXPECT_EQ(fwtest::ReadFile(tree / (below + "ro.a")), readOnly.Data);
}

// Links back up the tree and into it, made on Linux: wine shows them as
// reparse points, as Windows shows links and junctions. Either way the walk
// ends and meets each archive once, by its own path.
TEST(CommandLine, LinksThatLoopBackEndTheWalk) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "sub/lib.a");
  const auto readOnly = PutLibraryArchive(tree / "sub/ro.a");
  MakeReadOnly(tree / "sub/ro.a");
  fs::create_directory_symlink(tree.Path(), tree / "sub/back_to_start");
  fs::create_directory_symlink(tree / "sub", tree / "sub/itself");
  const std::string dir = Arg(tree.Path());
  const auto result = Tool().Run({dir}, Piped("9\ny\n"));
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("9") +
                            "[ERROR] Cannot modify " + Named(dir, "sub/ro.a") + "!\r\n");
  EXPECT_EQ(result.ExitCode, 254);
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/lib.a"), StampedBytes(archive, 9));
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/ro.a"), readOnly.Data);
}

TEST(CommandLine, PathsLongerThanTheSystemAcceptsAreWalkedAndNamedWhole) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "wine hands every path to Linux whole, which takes at most 4096 bytes");
  fwtest::TempDir tree;
  DeepFolder deep(tree.Path(), std::string(200, 'd'), 24);
  ASSERT_GT(deep.Path().size(), 4800u);
  const fwtest::LibraryArchive archive = fwtest::BuildLibraryArchive();
  deep.Write("lib.a", archive.Data);
  deep.Write("ro.a", archive.Data, 0444);
  const std::string dir = tree.Path().string();
  const auto result = Tool().Run({dir}, Piped("77\ny\n"));
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("77") +
                            "[ERROR] Cannot modify " + deep.Path() + "/ro.a!\r\n");
  EXPECT_EQ(result.Err, "markarc: " + deep.Path() + "/ro.a: not stamped: cannot be opened for writing: Permission denied\r\n");
  EXPECT_EQ(result.ExitCode, 254);
  EXPECT_EQ(deep.Read("lib.a"), StampedBytes(archive, 77));
  EXPECT_EQ(deep.Read("ro.a"), archive.Data);
}

class FewDescriptors : public ::testing::TestWithParam<long> {};

TEST_P(FewDescriptors, AreEnoughForADeepAndWideTree) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "descriptor limits are POSIX's; wine itself needs more than 24");
#ifdef FWTOOLS_SANITIZED
  // UBSan tests whether memory can be read by writing it into a pipe of its
  // own: at the very limit it finds no descriptor for that and reports a
  // fault that is not there.
  if (GetParam() < 24) GTEST_SKIP() << "the sanitizers need descriptors of their own at the limit";
#endif
  // Three of them are the standard streams: the walk lets go of the folders
  // further up and flushes its archives a few at a time, and where a
  // listing still finds no descriptor free, it lets go of more and lists again.
  fwtest::TempDir tree;
  std::vector<std::pair<fs::path, fwtest::LibraryArchive>> archives;
  fs::path level = tree.Path();
  for (int depth = 0; depth < 30; ++depth) {
    level /= "level";
    archives.emplace_back(level / "lib.a", PutLibraryArchive(level / "lib.a"));
    // Met on the way back up, while the archive of the deepest level waits for its flush.
    for (const char* side : {"side0/lib.a", "side1/lib.a"}) archives.emplace_back(level / side, PutLibraryArchive(level / side));
  }
  for (int i = 0; i < 40; ++i) {
    const fs::path path = tree / ("wide/lib" + std::to_string(i) + ".a");
    archives.emplace_back(path, PutLibraryArchive(path));
  }
  fwtest::ProcessOptions options = Piped("5\ny\n");
  options.OpenFileLimit = GetParam();
  const std::string dir = tree.Path().string();
  const auto result = Tool().Run({dir}, options);
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("5") + kFinished);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.ExitCode, 0);
  for (const auto& [path, archive] : archives) {
    EXPECT_EQ(fwtest::ReadFile(path), StampedBytes(archive, 5)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, FewDescriptors, ::testing::Values(24, 8));

TEST(CommandLine, AWriteBeyondTheFileSizeLimitIsReportedNotFatal) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "file size limits are POSIX's; a failing write is tested in the unit tests there");
  // The placeholder lies beyond the size the run may write to: the write
  // fails, where otherwise SIGXFSZ would end the run without a word.
  fwtest::TempDir tree;
  const fwtest::LibraryArchive record = fwtest::BuildLibraryArchive();
  const fwtest::Bytes big = fwtest::ToBytes(std::string(40000, 'x') + fwtest::ToString(record.Data));
  fwtest::WriteFile(tree / "big.a", big);
  const auto small = PutLibraryArchive(tree / "small.a");
  fwtest::ProcessOptions options = Piped("6\ny\n");
  options.FileSizeLimit = 16384;
  const std::string dir = tree.Path().string();
  const auto result = Tool().Run({dir}, options);
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("6") +
                            "[ERROR] Cannot modify " + dir + "/big.a!\r\n");
  EXPECT_EQ(result.ExitCode, 254);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "big.a"), big);
  EXPECT_EQ(fwtest::ReadFile(tree / "small.a"), StampedBytes(small, 6));
  EXPECT_EQ(NamesIn(tree.Path()), (std::vector<std::string>{"big.a", "small.a"}));
}

#ifndef FWTOOLS_SANITIZED
TEST(CommandLine, AnArchiveLargerThanTheMemoryTheRunMayUseIsStamped) {
  // A sparse archive of 320 MiB with its placeholder at the very end, under
  // an address space of 256 MiB: the search reads it a window at a time.
  // (Wine cannot start in such an address space: the Windows program is run
  // without the limit.)
  fwtest::TempDir tree;
  const auto big = tree / "big.a";
  const std::uintmax_t size = std::uintmax_t{320} << 20;
  fwtest::WriteFile(big, "");
  fs::resize_file(big, size - 23);
  {
    std::ofstream out(big, std::ios::binary | std::ios::app);
    out << " 12:34:56_,REV" << std::string(9, 'x');
  }
  const std::string dir = Arg(tree.Path());
  fwtest::ProcessOptions options = Piped("6\ny\n");
  if (!Tool().OnWindows()) options.AddressSpaceLimit = 256L << 20;
  const auto result = Tool().Run({dir}, options);
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("6") + kFinished);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(fs::file_size(big), size);
  std::ifstream in(big, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size - 13));
  char field[4] = {};
  in.read(field, 4);
  EXPECT_EQ(std::string(field, 4), fwtest::RevisionFieldBytes(6));
}
#endif

}  // namespace
}  // namespace markarc_test
