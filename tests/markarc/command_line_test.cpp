// The built program driven through a pipe, as a script would drive it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/markarc/stamp_tree.h"
#include "tests/support/process.h"

namespace markarc_test {
namespace {

const std::string kUsage = "Version:1.00.000\r\nusage: markarc [ARC Folder]\r\n";
const std::string kPrompt = "Please enter revision number: ";
std::string Question(const std::string& revision) {
  return "Is the revision '" + revision + "' , right? (y/n)\n";
}
const std::string kFinished = "Finished.\n";
const std::string kNothing =
    "Nothing to change. Maybe your Codebase has been modified.\n"
    "If you want to change revision again. Please re-build all *.a lib.\n";
const std::string kEnded = "Input ended before a revision number was confirmed. Nothing changed.\n";

// "{DIR}" in the arguments and the output stands for the tree's folder.
std::string WithDir(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

struct PipeCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Input;
  std::string Output;
  int Status;
  std::optional<std::int32_t> Stamped;
};

fwtest::ProcessOptions Piped(const std::string& input, long addressSpaceLimit = 0) {
  fwtest::ProcessOptions options;
  options.Stdin = input;
  options.AddressSpaceLimit = addressSpaceLimit;
  return options;
}

fwtest::ProcessOptions NoInput() {
  fwtest::ProcessOptions options;
  options.CloseStdin = true;
  return options;
}

const std::string kParsing = "Parsing Folder: {DIR}\r\n";

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.Name; }

const PipeCase kPipeCases[] = {
    {"NoArgument", {}, "1\ny\n", kUsage, 255, {}},
    {"TwoArguments", {"{DIR}", "{DIR}"}, "1\ny\n", kUsage, 255, {}},
    {"HelpQuestionMark", {"?"}, "", kUsage, 255, {}},
    {"HelpSlashH", {"/h"}, "", kUsage, 255, {}},
    {"HelpSlashQuestionMark", {"/?"}, "", kUsage, 255, {}},
    {"UpperCaseHelpIsAFolder", {"/H"}, "1\ny\n",
     "Parsing Folder: /H\r\n" + kPrompt + Question("1") + kNothing, 253, {}},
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
    {"MissingFolder", {"{DIR}/none"}, "1\ny\n",
     "Parsing Folder: {DIR}/none\r\n" + kPrompt + Question("1") + kNothing, 253, {}},
    {"ArchiveNamedAsTheStart", {"{DIR}/lib.a"}, "1\ny\n",
     "Parsing Folder: {DIR}/lib.a\r\n" + kPrompt + Question("1") + kNothing, 253, {}},
};

class ThroughAPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(ThroughAPipe, PrintsExactlyAndStampsWhatWasConfirmed) {
  const PipeCase& c = GetParam();
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string dir = tree.Path().string();
  std::vector<std::string> args;
  for (const auto& a : c.Args) args.push_back(WithDir(a, dir));

  const auto result = fwtest::RunProcess(MARKARC_EXE, args, Piped(c.Input));
  EXPECT_EQ(result.Out, WithDir(c.Output, dir));
  EXPECT_EQ(result.ExitCode, c.Status);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), c.Stamped ? StampedBytes(archive, *c.Stamped) : archive.Data);
}

INSTANTIATE_TEST_SUITE_P(Dialogue, ThroughAPipe, ::testing::ValuesIn(kPipeCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

TEST(CommandLine, NoStandardInputAtAllEndsTheRun) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const auto result = fwtest::RunProcess(MARKARC_EXE, {tree.Path().string()}, NoInput());
  EXPECT_EQ(result.ExitCode, 252);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), archive.Data);
}

TEST(CommandLine, ReadOnlyArchiveBesideAStampableOne) {
  fwtest::TempDir tree;
  const auto readOnly = PutLibraryArchive(tree / "libs/a_ro.a");
  const auto writable = PutLibraryArchive(tree / "libs/b.a");
  MakeReadOnly(tree / "libs/a_ro.a");
  const std::string dir = tree.Path().string();
  const auto result = fwtest::RunProcess(MARKARC_EXE, {dir}, Piped("10\ny\n"));
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("10") +
                            "[ERROR] Cannot modify " + dir + "/libs/a_ro.a!\r\n");
  EXPECT_EQ(result.ExitCode, 254);
  EXPECT_EQ(fwtest::ReadFile(tree / "libs/a_ro.a"), readOnly.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "libs/b.a"), StampedBytes(writable, 10));
}

TEST(CommandLine, SecondRunOverAStampedTreeChangesNothing) {
  fwtest::TempDir tree;
  const auto one = PutLibraryArchive(tree / "one.a");
  const auto two = PutLibraryArchive(tree / "sub/two.A");
  const std::string dir = tree.Path().string();
  const auto first = fwtest::RunProcess(MARKARC_EXE, {dir}, Piped("300\ny\n"));
  EXPECT_EQ(first.ExitCode, 0);
  const auto second = fwtest::RunProcess(MARKARC_EXE, {dir}, Piped("301\ny\n"));
  EXPECT_EQ(second.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("301") + kNothing);
  EXPECT_EQ(second.ExitCode, 253);
  EXPECT_EQ(fwtest::ReadFile(tree / "one.a"), StampedBytes(one, 300));
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/two.A"), StampedBytes(two, 300));
}

#ifndef FWTOOLS_SANITIZED
TEST(CommandLine, ArchiveTooLargeForMemoryIsReportedAndLeftAlone) {
  // A sparse archive far larger than the address space the run may use: the
  // buffer cannot be had, which must not pass for "nothing to change".
  fwtest::TempDir tree;
  const auto big = tree / "big.a";
  fwtest::WriteFile(big, " 12:34:56_,REV");
  fs::resize_file(big, std::uintmax_t{1} << 31);
  const auto small = PutLibraryArchive(tree / "small.a");
  const std::string dir = tree.Path().string();
  const auto result = fwtest::RunProcess(MARKARC_EXE, {dir},
                                         Piped("6\ny\n", 256L << 20));
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("6") +
                            "[ERROR] Cannot modify " + dir + "/big.a!\r\n");
  EXPECT_EQ(result.ExitCode, 254);
  EXPECT_EQ(fs::file_size(big), std::uintmax_t{1} << 31);
  EXPECT_EQ(fwtest::ReadFile(tree / "small.a"), StampedBytes(small, 6));
}
#endif

}  // namespace
}  // namespace markarc_test
