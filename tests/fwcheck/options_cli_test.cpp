// The options of the built fwcheck: -h/--help and --version count only as the
// sole argument; in every other place the same words are operands as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fwcheck/fwcheck_cli.h"
#include "tests/support/expected_version.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

using fwcheck_test::Tool;
using fwcheck_test::Usage;
using fwtest::ProcessResult;

const std::string kUsageMark = "{USAGE}";
const std::string kVersionMark = "{VERSION}";

struct OptionCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Out;  // kUsageMark or kVersionMark stand for those texts
  int ExitCode;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.Name; }

const OptionCase kOptionCases[] = {
    {"Help", {"--help"}, kUsageMark, 0},
    {"ShortHelp", {"-h"}, kUsageMark, 0},
    {"Version", {"--version"}, kVersionMark, 0},
    // Anything else alone is too few arguments, as it always was.
    {"CapitalShortHelp", {"-H"}, kUsageMark, 255},
    {"HelpInCapitals", {"--HELP"}, kUsageMark, 255},
    {"SingleDashLongHelp", {"-help"}, kUsageMark, 255},
    {"ShortenedVersion", {"--vers"}, kUsageMark, 255},
    {"ShortVersion", {"-v"}, kUsageMark, 255},
    {"HelpWithTrailingBlank", {"--help "}, kUsageMark, 255},
    {"EmptyArgument", {""}, kUsageMark, 255},
    {"DoubleDashAlone", {"--"}, kUsageMark, 255},
    // Not the sole argument: an operand like any other.
    {"HelpBesideAnother", {"--help", "--version"}, kUsageMark, 255},
    {"VersionBesideOthers", {"--version", "fw.bin", "0x50"}, kUsageMark, 255},
    {"HelpAsTheMethod", {"--help", "fw.bin", "0x50", "KR38215"}, "Invalid <method>!\nIt should be CRC or SUM\n",
     255},
    {"VersionAsTheOffset", {"sum", "fw.bin", "--version", "KR38215"}, "Invalid <name_baseaddr>!\n", 255},
    {"HelpAsAMissingImage", {"sum", "-h", "0x50", "KR38215"}, "Can't open '-h' !\nRead binary file error!\n", 255},
};

class FwcheckOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(FwcheckOptions, PrintsAndEnds) {
  const OptionCase& c = GetParam();
  fwtest::TempDir dir;
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  options.CloseStdin = true;
  const ProcessResult r = Tool().Run(c.Args, options);
  const std::string expected = c.Out == kUsageMark    ? Usage(Tool().Argv0Seen(Tool().Program()))
                               : c.Out == kVersionMark ? fwtest::ExpectedVersionLine("fwcheck")
                                                       : c.Out;
  EXPECT_EQ(r.Out, expected);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, c.ExitCode);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, FwcheckOptions, testing::ValuesIn(kOptionCases),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST(FwcheckOptionsUsage, HelpShowsTheProgramNameAsInvoked) {
  for (const char* argv0 : {"fwcheck", "./tools/FwCheck.exe"}) {
    const ProcessResult r = Tool().RunAs(argv0, {"--help"});
    EXPECT_EQ(r.Out, Usage(Tool().Argv0Seen(argv0)));
    EXPECT_EQ(r.ExitCode, 0);
  }
}

// An image whose name is an option word is still checked when named as the image.
TEST(FwcheckOptionsUsage, AnImageNamedLikeAnOptionIsChecked) {
  fwtest::TempDir dir;
  fwtest::VersionInfoImage image(256, 0x50);
  image.SealSum();
  fwtest::WriteFile(dir / "--help", image.Data());
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  const ProcessResult r = Tool().Run({"sum", "--help", "0x50", "KR38215"}, options);
  EXPECT_TRUE(r.Out.starts_with("Reading '--help'...\nFile size = 256\n")) << r.Out;
  EXPECT_TRUE(r.Out.ends_with("Checksum match!\nParsing done.\n")) << r.Out;
  EXPECT_EQ(r.ExitCode, 0);
}

}  // namespace
