// The options of the built fwcheck, by the common convention: -h/--help and
// --version anywhere, "--" before operands that begin with '-', and the
// mistakes; the legacy operands and their usage as they always were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fwcheck/fwcheck_cli.h"
#include "tests/support/command_line_texts.h"
#include "tests/support/expected_version.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

using fwcheck_test::Tool;
using fwcheck_test::Usage;
using fwtest::ProcessResult;

// Usage, help and version texts are obtained when a test runs, so the table holds these marks and
// PrintsAndEnds swaps in the real text. A mark stands for the whole output and is not replaced
// inside a longer string. The three must stay above kOptionCases, because objects at namespace
// scope are initialised in the order of their definitions and the table copies them.
const std::string kUsageMark = "{USAGE}";
const std::string kHelpMark = "{HELP}";
const std::string kVersionMark = "{VERSION}";

std::string Mistake(const std::string& why) { return fwtest::MistakeLines("fwcheck", why, "\n"); }

// The JSON document of a check that could not be made; `file` as JSON writes it.
std::string JsonError(const std::string& file, const std::string& error) {
  // Both arguments are pasted in unchanged. The caller therefore passes `file` either as null or
  // with its quotes, as in "\"fw.bin\"", and an `error` holding a double quote or a backslash
  // would have to come already escaped.
  return "{\n  \"schema\": \"fwtools.fwcheck/1\",\n  \"file\": " + file + ",\n  \"error\": \"" + error +
         "\",\n  \"match\": false\n}\n";
}

// The help: the usage, named as the program sees itself, and every option.
testing::AssertionResult IsHelp(const std::string& out, const std::string& argv0) {
  return fwtest::IsHelp(out, Usage(Tool().Argv0Seen(argv0)) + "\n",
                        {"    --format=FORMAT", "-h, --help", "    --version"}, "\n");
}

// One command line and everything it must produce. Rows that expect nothing on standard error
// leave Err out, and the test still compares it, as empty.
struct OptionCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Out;  // kUsageMark, kHelpMark or kVersionMark stand for those texts
  int ExitCode;
  std::string Err = {};
};

// GoogleTest finds this overload by the type's namespace, so it has to stay beside OptionCase;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.Name; }

// Words are judged from left to right, which explains the paired rows: -h before --bogus gives
// help, while in -xh the x comes first and is the mistake. The same holds for the output form:
// --bogus after --format=json is reported as a JSON document, but before it standard output stays
// empty. Too few operands print the usage on standard output with no message in text form, yet
// still end with 255. In the JSON errors "file" is null until the operands have been accepted as a
// full set.
const OptionCase kOptionCases[] = {
    {"Help", {"--help"}, kHelpMark, 0},
    {"ShortHelp", {"-h"}, kHelpMark, 0},
    {"Version", {"--version"}, kVersionMark, 0},
    // Options stand anywhere; the first of help, version or a mistake decides.
    {"HelpBesideAnother", {"--help", "--version"}, kHelpMark, 0},
    {"VersionBesideOthers", {"--version", "fw.bin", "0x50"}, kVersionMark, 0},
    {"HelpBeforeTheOperands", {"--help", "fw.bin", "0x50", "KR38215"}, kHelpMark, 0},
    {"VersionAmongTheOperands", {"sum", "fw.bin", "--version", "KR38215"}, kVersionMark, 0},
    {"HelpInABundle", {"-help"}, kHelpMark, 0},
    {"HelpBeforeAMistake", {"-h", "--bogus"}, kHelpMark, 0},
    {"MistakeBeforeHelp", {"-xh"}, "", 255, Mistake("unknown option: -x")},
    {"CapitalShortHelp", {"-H"}, "", 255, Mistake("unknown option: -H")},
    {"HelpInCapitals", {"--HELP"}, "", 255, Mistake("unknown option: --HELP")},
    {"ShortenedVersion", {"--vers"}, "", 255, Mistake("unknown option: --vers")},
    {"ShortVersion", {"-v"}, "", 255, Mistake("unknown option: -v")},
    {"HelpWithTrailingBlank", {"--help "}, "", 255, Mistake("unknown option: --help ")},
    {"VersionGivenAValue", {"--version=2", "sum", "fw.bin", "0x50", "KR38215"}, "", 255,
     Mistake("option --version takes no value")},
    {"MistakeAfterTheOperands", {"sum", "fw.bin", "0x50", "KR38215", "--pseudo=X"}, "", 255,
     Mistake("unknown option: --pseudo")},
    // Too few operands: the usage, as it always was.
    {"EmptyArgument", {""}, kUsageMark, 255},
    {"DoubleDashAlone", {"--"}, kUsageMark, 255},
    {"ThreeOperandsAfterDashes", {"--", "sum", "fw.bin", "0x50"}, kUsageMark, 255},
    // After "--" every word is an operand.
    {"HelpAsAMissingImage", {"sum", "--", "-h", "0x50", "KR38215"}, "Can't open '-h' !\nRead binary file error!\n",
     255, "fwcheck: -h: No such file or directory\n"},
    {"HelpAsTheMethod", {"--", "--help", "fw.bin", "0x50", "KR38215"}, "Invalid <method>!\nIt should be CRC or SUM\n",
     255, "fwcheck: method '--help' is neither crc nor sum\n"},
    // --format: text is the legacy output; json a document on standard output
    // alone, even for what keeps the check from being made.
    {"TextFormat", {"--format=text", "sum", "missing.bin", "0x50", "KR38215"},
     "Can't open 'missing.bin' !\nRead binary file error!\n", 255,
     "fwcheck: missing.bin: No such file or directory\n"},
    {"TextFormatTooFewOperands", {"--format", "text", "sum"}, kUsageMark, 255},
    {"JsonFormatTooFewOperands", {"sum", "--format=json"},
     JsonError("null", "the operands <method> <main_bin> <name_baseaddr> <model_name> are needed"), 255,
     Mistake("the operands <method> <main_bin> <name_baseaddr> <model_name> are needed")},
    {"JsonFormatWrongOffset", {"--format=json", "sum", "fw.bin", "256", "KR38215"},
     JsonError("\"fw.bin\"", "offset '256' is not a number from 0 to 255 (decimal, or hexadecimal after 0x)"), 255,
     "fwcheck: offset '256' is not a number from 0 to 255 (decimal, or hexadecimal after 0x)\n"},
    {"JsonFormatWrongMethod", {"--format=json", "crc32", "fw.bin", "0x50", "KR38215"},
     JsonError("\"fw.bin\"", "method 'crc32' is neither crc nor sum"), 255,
     "fwcheck: method 'crc32' is neither crc nor sum\n"},
    {"JsonFormatMissingImage", {"--format=json", "sum", "missing.bin", "0x50", "KR38215"},
     JsonError("\"missing.bin\"", "missing.bin: No such file or directory"), 255,
     "fwcheck: missing.bin: No such file or directory\n"},
    {"JsonFormatThenAMistake", {"--format=json", "--bogus"}, JsonError("null", "unknown option: --bogus"), 255,
     Mistake("unknown option: --bogus")},
    {"MistakeBeforeJsonFormat", {"--bogus", "--format=json"}, "", 255, Mistake("unknown option: --bogus")},
    {"JsonFormatHelp", {"--format=json", "--help"}, kHelpMark, 0},
    {"UnknownFormat", {"--format=xml", "sum", "fw.bin", "0x50", "KR38215"}, "", 255,
     Mistake("unknown format: xml; the formats are text and json")},
    {"FormatInCapitals", {"--format=JSON", "sum", "fw.bin", "0x50", "KR38215"}, "", 255,
     Mistake("unknown format: JSON; the formats are text and json")},
    {"FormatTwice", {"--format=json", "--format=json", "sum", "fw.bin", "0x50", "KR38215"},
     JsonError("null", "option --format is given twice"), 255, Mistake("option --format is given twice")},
    {"FormatWithoutAValue", {"sum", "fw.bin", "0x50", "KR38215", "--format"}, "", 255,
     Mistake("option --format needs a value")},
};

// The empty fixture only carries the parameter type. Plain TESTs below use the suite name
// FwcheckOptionsUsage, since GoogleTest does not let one suite mix fixture classes.
class FwcheckOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(FwcheckOptions, PrintsAndEnds) {
  const OptionCase& c = GetParam();
  // The directory stays empty, so fw.bin, missing.bin and -h do not exist for any row. The rows
  // with a wrong offset or method therefore also show that these operands are checked before the
  // image is opened: their error is about the operand and not about a missing file.
  fwtest::TempDir dir;
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  options.CloseStdin = true;
  const ProcessResult r = Tool().Run(c.Args, options);
  // Help goes through IsHelp, which is given the usage and the option entries to look for; every
  // other row needs the whole output to be equal.
  if (c.Out == kHelpMark) {
    EXPECT_TRUE(IsHelp(r.Out, Tool().Program()));
  } else {
    EXPECT_EQ(r.Out, c.Out == kUsageMark    ? Usage(Tool().Argv0Seen(Tool().Program()))
                     : c.Out == kVersionMark ? fwtest::ExpectedVersionLine("fwcheck")
                                             : c.Out);
  }
  EXPECT_EQ(r.Err, c.Err);
  EXPECT_EQ(r.ExitCode, c.ExitCode);
}

// The name becomes part of the test's name, so each must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(CommandLine, FwcheckOptions, testing::ValuesIn(kOptionCases),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST(FwcheckOptionsUsage, HelpShowsTheProgramNameAsInvoked) {
  // The usage has to repeat the name as it was invoked, with its folder, capitals and extension,
  // so a bare name and a path are both tried.
  for (const char* argv0 : {"fwcheck", "./tools/FwCheck.exe"}) {
    const ProcessResult r = Tool().RunAs(argv0, {"--help"});
    EXPECT_TRUE(IsHelp(r.Out, argv0));
    EXPECT_EQ(r.ExitCode, 0);
  }
}

// An image whose name is an option word is checked when named after "--".
TEST(FwcheckOptionsUsage, AnImageNamedLikeAnOptionIsChecked) {
  fwtest::TempDir dir;
  fwtest::VersionInfoImage image(256, 0x50);
  // Sealing must come before the file is written, as it changes the image in memory. The block
  // sits at 0x50, the offset both command lines give, and 256 is a multiple of 4, so no padding
  // enters into the expected size.
  image.SealSum();
  fwtest::WriteFile(dir / "--help", image.Data());
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  // The "--" may follow the method or precede every operand; what counts is that it comes before
  // the file name, which would otherwise ask for help.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sum", "--", "--help", "0x50", "KR38215"},
                                              std::vector<std::string>{"--", "sum", "--help", "0x50", "KR38215"}}) {
    const ProcessResult r = Tool().Run(args, options);
    // Just the start and the end are compared, leaving the listing and debug lines between them to
    // other tests.
    EXPECT_TRUE(r.Out.starts_with("Reading '--help'...\nFile size = 256\n")) << r.Out;
    EXPECT_TRUE(r.Out.ends_with("Checksum match!\nParsing done.\n")) << r.Out;
    EXPECT_EQ(r.ExitCode, 0);
  }
}

}  // namespace
