// The options of the built fwcheck, by the common convention but read before
// the method only: -h/--help and --version, "--", and the mistakes; and the
// legacy operands and their usage as they always were, whatever a word in
// their places looks like.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.h"

#include "tests/fwcheck/fwcheck_cli.h"
#include "tests/support/command_line_texts.h"
#include "tests/support/expected_version.h"
#include "tests/support/process.h"
#include "tests/support/reference_crc.h"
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
  return "{\n  \"schema\": \"fwtools.fwcheck/2\",\n  \"file\": " + file + ",\n  \"error\": \"" + error +
         "\",\n  \"match\": false\n}\n";
}

// The help: the usage, named as the program sees itself, where the options
// go, and every option.
testing::AssertionResult IsHelp(const std::string& out, const std::string& argv0) {
  return fwtest::IsHelp(out,
                        Usage(Tool().Argv0Seen(argv0)) +
                            "\n"
                            "Options go before <method>: every word from <method> on is an operand in its\n"
                            "place, whatever it looks like (-h, --, --help), and a sixth word is ignored.\n"
                            "So a model name or extra string that a script passes (a build tag, a branch\n"
                            "name) is checked as given, and never read as an option.\n"
                            "\n"
                            "<main_bin> may be an ELF (.elf .axf .out), Intel HEX (.hex .ihex .ihx) or\n"
                            "S-record (.srec .s19 .s28 .s37 .mot) file: its flat image, from the lowest\n"
                            "address to the end of the highest with the gaps filled, is checked. With\n"
                            "--block-symbol NAME: " + Tool().Argv0Seen(argv0) + " crc app.elf MODEL [EXTRA].\n"
                            "\n",
                        {"    --format=FORMAT", "    --exact-model", "    --input-format=FORMAT", "    --fill=BYTE",
                         "    --base=ADDR", "    --block-symbol=NAME", "    --unpack", "    --max-memory=SIZE", "-h, --help", "    --version"},
                        "\n");
}

// The line on standard error that a run with too few operands ends with.
std::string TooFew(int given) {
  return "fwcheck: the operands <method> <main_bin> <name_baseaddr> <model_name> are needed; " +
         std::to_string(given) + (given == 1 ? " was given\n" : " were given\n");
}

// The line on standard error for an option word in an operand's place.
std::string TakenAs(const std::string& word, const std::string& role) {
  return "fwcheck: '" + word + "' stands after the method, so it is taken as " + role +
         "; options go before the method\n";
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

const OptionCase kOptionCases[] = {
    {"Help", {"--help"}, kHelpMark, 0},
    {"ShortHelp", {"-h"}, kHelpMark, 0},
    {"Version", {"--version"}, kVersionMark, 0},
    // Before the method, the first of help, version or a mistake decides.
    {"HelpBesideAnother", {"--help", "--version"}, kHelpMark, 0},
    {"VersionBeforeTheOperands", {"--version", "fw.bin", "0x50"}, kVersionMark, 0},
    {"HelpBeforeTheOperands", {"--help", "fw.bin", "0x50", "KR38215"}, kHelpMark, 0},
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
    // From the method on, every word is an operand: an option word there is
    // one too, and a line on standard error says so.
    {"VersionAsTheOffset", {"sum", "fw.bin", "--version", "KR38215"}, "Invalid <name_baseaddr>!\n", 255,
     TakenAs("--version", "the offset") +
         "fwcheck: offset '--version' is not a number from 0 to 255 (decimal, or hexadecimal after 0x)\n"},
    {"UnknownOptionAsTheExtraString", {"sum", "fw.bin", "0x50", "KR38215", "--pseudo=X"},
     "Can't open 'fw.bin' !\nRead binary file error!\n", 255, "fwcheck: fw.bin: No such file or directory\n"},
    {"HelpAsTheImage", {"sum", "-h", "0x50", "KR38215"}, "Can't open '-h' !\nRead binary file error!\n", 255,
     TakenAs("-h", "the image file") + "fwcheck: -h: No such file or directory\n"},
    {"DashesAsTheImage", {"sum", "--", "-h", "0x50", "KR38215"}, "Invalid <name_baseaddr>!\n", 255,
     TakenAs("-h", "the offset") +
         "fwcheck: offset '-h' is not a number from 0 to 255 (decimal, or hexadecimal after 0x)\n"},
    {"HelpAsTheMethodAfterDashes", {"--", "--help", "fw.bin", "0x50", "KR38215"},
     "Invalid <method>!\nIt should be CRC or SUM\n", 255, "fwcheck: method '--help' is neither crc nor sum\n"},
    {"OptionWordsAfterDashesAreMeantAsOperands", {"--", "sum", "fw.bin", "0x50", "--help", "--version"},
     "Can't open 'fw.bin' !\nRead binary file error!\n", 255, "fwcheck: fw.bin: No such file or directory\n"},
    {"OptionWordPastTheExtraString", {"sum", "fw.bin", "0x50", "KR38215", "X", "--format=json"},
     "Can't open 'fw.bin' !\nRead binary file error!\n", 255,
     "fwcheck: '--format=json' stands after the extra string, so it is ignored; options go before the method\n"
     "fwcheck: fw.bin: No such file or directory\n"},
    // Too few operands: the usage, as it always was, and why on standard error.
    {"NoArguments", {}, kUsageMark, 255, TooFew(0)},
    {"EmptyArgument", {""}, kUsageMark, 255, TooFew(1)},
    {"DoubleDashAlone", {"--"}, kUsageMark, 255, TooFew(0)},
    {"ThreeOperandsAfterDashes", {"--", "sum", "fw.bin", "0x50"}, kUsageMark, 255, TooFew(3)},
    {"HelpAmongTooFewOperands", {"sum", "fw.bin", "--help"}, kUsageMark, 255,
     TakenAs("--help", "the offset") + TooFew(3)},
    // --format: text is the legacy output; json a document on standard output
    // alone, even for what keeps the check from being made.
    {"TextFormat", {"--format=text", "sum", "missing.bin", "0x50", "KR38215"},
     "Can't open 'missing.bin' !\nRead binary file error!\n", 255,
     "fwcheck: missing.bin: No such file or directory\n"},
    {"TextFormatTooFewOperands", {"--format", "text", "sum"}, kUsageMark, 255, TooFew(1)},
    {"JsonFormatTooFewOperands", {"--format=json", "sum"},
     JsonError("null", "the operands <method> <main_bin> <name_baseaddr> <model_name> are needed; 1 was given"), 255,
     TooFew(1)},
    {"JsonFormatAfterTheMethod", {"sum", "--format=json"}, kUsageMark, 255,
     TakenAs("--format=json", "the image file") + TooFew(2)},
    {"JsonFormatWrongOffset", {"--format=json", "sum", "fw.bin", "256", "KR38215"},
     JsonError("null", "offset '256' is not a number from 0 to 255 (decimal, or hexadecimal after 0x)"), 255,
     "fwcheck: offset '256' is not a number from 0 to 255 (decimal, or hexadecimal after 0x)\n"},
    {"JsonFormatWrongMethod", {"--format=json", "crc32", "fw.bin", "0x50", "KR38215"},
     JsonError("null", "method 'crc32' is neither crc nor sum"), 255,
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
    {"FormatWithoutAValue", {"--format"}, "", 255, Mistake("option --format needs a value")},
    {"ExactModelTwice", {"--exact-model", "--exact-model", "sum", "fw.bin", "0x50", "KR38215"}, "", 255,
     Mistake("option --exact-model is given twice")},
    {"ExactModelGivenAValue", {"--exact-model=yes", "sum", "fw.bin", "0x50", "KR38215"}, "", 255,
     Mistake("option --exact-model takes no value")},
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

// An image whose name is an option word is checked, after the method or
// after "--" before it.
TEST(FwcheckOptionsUsage, AnImageNamedLikeAnOptionIsChecked) {
  fwtest::TempDir dir;
  fwtest::VersionInfoImage image(256, 0x50);
  image.SealSum();
  fwtest::WriteFile(dir / "--help", image.Data());
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sum", "--help", "0x50", "KR38215"},
                                              std::vector<std::string>{"--", "sum", "--help", "0x50", "KR38215"}}) {
    const ProcessResult r = Tool().Run(args, options);
    EXPECT_TRUE(r.Out.starts_with("Reading '--help'...\nFile size = 256\n")) << r.Out;
    EXPECT_TRUE(r.Out.ends_with("Checksum match!\nParsing done.\n")) << r.Out;
    EXPECT_EQ(r.ExitCode, 0);
  }
}

// --- The legacy operands, whatever they look like ---------------------------
//
// Every command line that a script forms from words it may not control, with
// a word that begins with '-' or is "--" in each place from the image on: it
// is that operand, or, past the extra string, ignored, as it always was. Each
// runs against an image sealed for that command line, which matches, and the
// same image with one byte changed, which must not; standard output and the
// status are the legacy ones, byte for byte, computed here from the tests'
// reference sums.

struct LegacyWord {
  const char* Word;
  const char* Name;
  bool IsOption;  // one of fwcheck's own options, which a line on standard error names
};

const LegacyWord kLegacyWords[] = {
    {"-h", "ShortHelp", true},         {"--help", "Help", true},        {"--version", "Version", true},
    {"--format=json", "Json", true},   {"--format", "Format", true},    {"--", "Dashes", false},
    {"-", "Dash", false},              {"-xtra", "Bundle", false},      {"-VT38215", "DashName", false},
    {"-1", "Negative", false},         {"--bogus", "Unknown", false},   {"--help=1", "HelpValue", false},
    {"--exact-model", "ExactModel", true},
};

// The places, counted from the method (0); 5 and 6 lie past the extra string.
enum LegacyPlace : std::size_t { kImagePlace = 1, kOffsetPlace, kModelPlace, kExtraPlace, kSixthPlace, kSeventhPlace };
constexpr const char* kPlaceNames[] = {"", "Image", "Offset", "Model", "Extra", "Sixth", "Seventh"};
constexpr const char* kPlaceRoles[] = {"", "the image file", "the offset", "the model name", "the extra string"};

struct LegacyCase {
  std::string Name;
  LegacyWord Word;
  std::size_t Place;
  bool Crc;
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.Name; }

std::vector<LegacyCase> LegacyCases() {
  std::vector<LegacyCase> cases;
  for (const LegacyWord& word : kLegacyWords) {
    for (std::size_t place = kImagePlace; place <= kSeventhPlace; ++place) {
      for (const bool crc : {true, false}) {
        cases.push_back({std::string(kPlaceNames[place]) + word.Name + (crc ? "Crc" : "Sum"), word, place, crc});
      }
    }
  }
  return cases;
}

std::string Printed(const char* format, unsigned value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string FieldText(const std::uint8_t* field) {
  std::size_t length = 0;
  while (length < 8 && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

// What the legacy check prints for `image`, whose Length and model name are
// right, given `extra`, as the legacy lines have it.
std::string LegacyCheckText(const std::string& path, const fwtest::Bytes& image, bool crc, std::string_view extra) {
  const std::uint8_t* block = image.data() + 0x50;
  const auto length = static_cast<unsigned>(image.size());
  std::string text = "Reading '" + path + "'...\nFile size = " + std::to_string(length) +
                     "\n\n==Display binary file info== Begin\nModel Name: " + FieldText(block) +
                     "\nVersionNumber: " + FieldText(block + 8) + "\nReleaseDate: " + FieldText(block + 16) + "\n" +
                     Printed("Length: 0x%04X\n", fwcommon::GetLE32(block + fwtest::kLengthAt));
  fwtest::Bytes data = fwtest::AppendPseudo(image, extra);
  if (crc) {
    const std::uint32_t stored = fwcommon::GetLE32(block + fwtest::kCrcAt);
    text += Printed("CRC: 0x%08X\n", stored) +
            Printed("LENGTH_CHECK: 0x%08X\n", fwcommon::GetLE32(block + fwtest::kLengthCheckAt)) +
            Printed("BINARY_TAG: 0x%08X\n", fwcommon::GetLE32(block + fwtest::kBinaryTagAt));
    fwcommon::PutLE32(data.data() + 0x50 + fwtest::kCrcAt, 0);
    const std::uint32_t computed = fwtest::ReferenceCrc32(data.data(), data.size());
    return text + "Total binary size: " + std::to_string(length) + "\n==Display binary file info== End\n\n" +
           "LENGTH_CHECK ok!\n" + Printed("#CRC value: 0x%08X\n", stored) +
           Printed("#calculated crc_value: 0x%8X\n", computed) +
           (computed == stored ? "CRC match!\nParsing done.\n" : "CRC error!\n");
  }
  const std::uint32_t sum = fwtest::ReferenceWordIndexSum(data.data(), data.size());
  const unsigned result = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;
  return text + Printed("Checksum: 0x%04X\n", fwcommon::GetLE16(block + fwtest::kChecksumAt)) +
         "Total binary size: " + std::to_string(length) + "\n==Display binary file info== End\n\n" +
         Printed("##ui32BinDataSumValue: 0x%08X\n", sum) + Printed("#ui16Result: 0x%04X\n", result) +
         (result == 0 ? "Checksum match!\nParsing done.\n" : "Checksum error!\n");
}

class FwcheckLegacyOperands : public testing::TestWithParam<LegacyCase> {};

TEST_P(FwcheckLegacyOperands, AreOperandsWhateverTheyLookLike) {
  const LegacyCase& c = GetParam();
  const std::string word = c.Word.Word;
  std::string path = "fw.bin";
  std::string model = "KR38215";
  std::string extra;
  std::vector<std::string> args = {c.Crc ? "crc" : "sum", path, "0x50", model};
  fwtest::VersionInfoFields fields;
  switch (c.Place) {
    case kImagePlace:
      path = args[1] = word;
      break;
    case kOffsetPlace:
      args[2] = word;
      break;
    case kModelPlace:
      // The field holds the word's first 8 bytes, which a longer word begins with.
      fields.ModelName = word.substr(0, 8);
      model = args[3] = word;
      break;
    case kExtraPlace:
      extra = word;
      args.push_back(word);
      break;
    default:
      extra = "PSEUDOSTR";
      args.push_back(extra);
      if (c.Place == kSeventhPlace) args.push_back("x");
      args.push_back(word);
      break;
  }
  fwtest::VersionInfoImage good(256, 0x50, fields);
  if (c.Crc) {
    good.SealCrc(extra);
  } else {
    good.SealSum(extra);
  }
  fwtest::Bytes corrupted = good.Data();
  corrupted[200] ^= 0x01;

  std::string notice;
  if (c.Word.IsOption) {
    notice = c.Place < kSixthPlace ? TakenAs(word, kPlaceRoles[c.Place])
                                   : "fwcheck: '" + word +
                                         "' stands after the extra string, so it is ignored; options go before the "
                                         "method\n";
  }
  for (const bool isGood : {true, false}) {
    SCOPED_TRACE(isGood ? "the image sealed for the command line" : "that image with a byte changed");
    fwtest::TempDir dir;
    fwtest::WriteFile(dir / path, isGood ? good.Data() : corrupted);
    fwtest::ProcessOptions options;
    options.WorkingDir = dir.Path().string();
    options.CloseStdin = true;
    const ProcessResult r = Tool().Run(args, options);
    if (c.Place == kOffsetPlace) {
      EXPECT_EQ(r.Out, "Invalid <name_baseaddr>!\n");
      EXPECT_EQ(r.ExitCode, 255);
    } else {
      EXPECT_EQ(r.Out, LegacyCheckText(path, isGood ? good.Data() : corrupted, c.Crc, extra));
      EXPECT_EQ(r.ExitCode, isGood ? 0 : 255);
    }
    // The invariant of a check: no image with a changed byte ever passes.
    if (!isGood) {
      EXPECT_NE(r.ExitCode, 0);
    }
    ASSERT_TRUE(r.Err.starts_with(notice)) << r.Err;
    const std::string reason = r.Err.substr(notice.size());
    if (r.ExitCode == 0) {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_TRUE(reason.starts_with("fwcheck: ") && reason.find('\n') == reason.size() - 1 &&
                  reason.find("stands after") == std::string::npos)
          << reason;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, FwcheckLegacyOperands, testing::ValuesIn(LegacyCases()),
                         [](const auto& param) { return param.param.Name; });

}  // namespace
