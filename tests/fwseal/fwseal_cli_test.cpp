// The built fwseal as a release script runs it. Its main test is the round
// trip: what fwseal seals, fwcheck accepts, and no longer accepts once any
// byte outside the written fields changes; what it packs, libsurvey lists
// as the plain image. Every mistake and failure ends with its message and
// status 255, and leaves the files as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "tests/support/case_name.h"
#include "tests/support/command_line_texts.h"
#include "tests/support/expected_version.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_under_test.h"
#include "tests/support/version_info_image.h"
#include "tests/support/version_section_builder.h"

namespace {

namespace fs = std::filesystem;
using fwtest::BinInfoPlace;
using fwtest::Bytes;
using fwtest::ProcessResult;

const fwtest::ToolUnderTest& Tool() { return fwtest::Fwseal(); }

// Runs a tool in `dir`, naming files by their names there.
ProcessResult RunIn(const fwtest::ToolUnderTest& tool, const fwtest::TempDir& dir,
                    const std::vector<std::string>& args, fwtest::ProcessOptions options = {}) {
  // `options` is a copy, so setting the directory and standard input here does not reach the
  // caller; what else it carries, such as Env, passes through. Relative names keep the temporary
  // path out of messages that are compared word for word.
  options.WorkingDir = dir.Path().string();
  options.CloseStdin = true;
  return tool.Run(args, options);
}

// --- Seal, then fwcheck ---------------------------------------------------

struct RoundTripCase {
  const char* Name;
  const char* Method;
  // Passed on in decimal by std::to_string, although the cases write it in hexadecimal.
  std::size_t Offset;
  std::size_t Size;    // not always a multiple of 4
  const char* Extra;   // empty: none
  bool IntoNewFile;    // -o, else in place
  std::vector<std::string> Options;
  // Has to agree with the block after sealing: the new name where Options holds --model, else
  // KR38215, which fwcheck accepts for the stored "KR38215 " with its trailing blank.
  const char* ModelName;  // as fwcheck is given it
  const char* Threads = "";  // FWTOOLS_THREADS; a large image is read in ranges by as many
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.Name; }

// fwcheck takes the model name between the offset and the extra text, whereas fwseal has no such
// operand, so the two argument lists cannot be shared.
std::vector<std::string> CheckArgs(const RoundTripCase& c, const std::string& file) {
  std::vector<std::string> args = {c.Method, file, std::to_string(c.Offset), c.ModelName};
  if (*c.Extra != '\0') args.push_back(c.Extra);
  return args;
}

class SealThenCheck : public testing::TestWithParam<RoundTripCase> {};

TEST_P(SealThenCheck, MatchesUntilAByteOutsideTheFieldsChanges) {
  const RoundTripCase& c = GetParam();
  fwtest::TempDir dir;
  const Bytes image = fwtest::VersionInfoImage(c.Size, c.Offset).Data();
  fwtest::WriteFile(dir / "fw.bin", image);
  std::vector<std::string> args = {c.Method, "fw.bin", std::to_string(c.Offset)};
  if (*c.Extra != '\0') args.push_back(c.Extra);
  args.insert(args.end(), c.Options.begin(), c.Options.end());
  if (c.IntoNewFile) args.insert(args.end(), {"-o", "sealed.bin"});
  fwtest::ProcessOptions options;
  // An empty Threads leaves the variable out of Env altogether instead of setting it to an empty
  // text.
  if (*c.Threads != '\0') options.Env = {{"FWTOOLS_THREADS", c.Threads}};
  const ProcessResult sealed = RunIn(Tool(), dir, args, options);
  // Everything below reads the sealed file, so the test stops here if there is none.
  ASSERT_EQ(sealed.ExitCode, 0) << sealed.Err;
  EXPECT_EQ(sealed.Out + sealed.Err, "");
  const std::string file = c.IntoNewFile ? "sealed.bin" : "fw.bin";
  if (c.IntoNewFile) {
    EXPECT_EQ(fwtest::ReadFile(dir / "fw.bin"), image);
  }
  const Bytes result = fwtest::ReadFile(dir / file);
  // Sealing pads the image to a multiple of 4: 1501 becomes (1501 + 3) / 4 * 4 = 1504 in integer
  // division, while 1504 stays as it is.
  ASSERT_EQ(result.size(), (c.Size + 3) / 4 * 4);
  // Counting the directory entries shows that no temporary file is left behind: the image alone
  // when sealed in place, image and new file with -o. This has to come before broken.bin is
  // written below.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), c.IntoNewFile ? 2 : 1);

  const ProcessResult checked = RunIn(fwtest::Fwcheck(), dir, CheckArgs(c, file));
  EXPECT_EQ(checked.ExitCode, 0) << checked.Out;
  // The ending is cut short on purpose, so that one comparison serves both methods.
  EXPECT_TRUE(checked.Out.ends_with("match!\nParsing done.\n")) << checked.Out;
  // The extra text goes along even when it is empty, so this also requires fwseal to treat an
  // empty EXTRA like none.
  const ProcessResult again = RunIn(Tool(), dir, {c.Method, "--check", file, std::to_string(c.Offset), c.Extra});
  EXPECT_EQ(again.Out, file + ": sealed\n");
  EXPECT_EQ(again.ExitCode, 0);

  // The first byte, one before the block, the block's unread bytes (CRC),
  // one behind it, the image's last byte and a byte of the padding.
  std::vector<std::size_t> changed = {0, c.Offset + 48, result.size() - 1};
  // At offset 0 there is no byte before the block, and the unsigned subtraction would wrap round
  // to a huge index.
  if (c.Offset > 0) changed.push_back(c.Offset - 1);
  if (std::string(c.Method) == "crc") changed.push_back(c.Offset + 40);
  for (const std::size_t at : changed) {
    SCOPED_TRACE("byte " + std::to_string(at));
    Bytes broken = result;
    // Each round starts from the sealed bytes, so exactly one bit differs. Flipping it always
    // alters the byte, and neither method can miss it: a CRC detects any single-bit change, and a
    // 16-bit word moves by 0x20 or 0x2000, which cannot vanish from the low 16 bits of a sum.
    broken[at] ^= 0x20;
    fwtest::WriteFile(dir / "broken.bin", broken);
    const ProcessResult r = RunIn(fwtest::Fwcheck(), dir, CheckArgs(c, "broken.bin"));
    EXPECT_EQ(r.ExitCode, 255);
    EXPECT_TRUE(r.Out.ends_with("error!\n")) << r.Out;
  }
}

// The sizes cover every remainder modulo 4, for small images and, apart from 0, for the three of
// just over 40 MiB. Those large ones run with three threads, with the variable unset and with one
// thread, and fwcheck must accept the result each time. Offset 255 is the highest that is allowed.
INSTANTIATE_TEST_SUITE_P(
    MethodsOffsetsSizesExtras, SealThenCheck,
    testing::Values(
        RoundTripCase{"CrcEvenOffset", "crc", 0x50, 1504, "", false, {}, "KR38215"},
        RoundTripCase{"CrcOddOffsetExtraPadded", "crc", 0x51, 1501, "PSEUDOSTR", false, {}, "KR38215"},
        RoundTripCase{"CrcIntoNewFileWithFields", "crc", 0x50, 2047, "", true,
                      {"--model", "VT38215", "--version-number=2.0.1", "--date", "20261217", "--binary-tag", "0x5AA5C33C"},
                      "VT38215"},
        RoundTripCase{"SumEvenOffset", "sum", 0x50, 1504, "", false, {}, "KR38215"},
        RoundTripCase{"SumOddOffsetExtraPadded", "sum", 0x51, 1502, "X", false, {}, "KR38215"},
        RoundTripCase{"SumLastOffsetIntoNewFile", "sum", 255, 4099, "PSEUDOSTR", true, {"--model", "M"}, "M"},
        RoundTripCase{"CrcLargeInRangesIntoNewFile", "crc", 0x50, (40u << 20) + 1, "X", true, {}, "KR38215", "3"},
        RoundTripCase{"SumLargeInRangesInPlace", "sum", 0x51, (40u << 20) + 2, "", false, {}, "KR38215"},
        RoundTripCase{"CrcLargeInOnePass", "crc", 0x51, (40u << 20) + 3, "", false, {}, "KR38215", "1"}),
    fwtest::CaseName());

// --- --extra=X, then fwcheck ... X ------------------------------------------
//
// A release script passes the same text X to both tools, whatever it is:
// `fwseal --extra=X crc FILE OFFSET`, then `fwcheck crc FILE OFFSET MODEL X`,
// which must match; without X, fwcheck must not, for the seal covered X.

// X as a C string literal would show it, for the trace.
std::string Shown(const std::string& text) {
  std::string shown = "'";
  for (const char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      shown += escape;
    }
  }
  return shown + "'";
}

void ExpectExtraSealedIsChecked(const std::string& extra, const char* method) {
  SCOPED_TRACE(std::string(method) + ", --extra=" + Shown(extra));
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", fwtest::VersionInfoImage(301, 0x50).Data());
  const ProcessResult sealed = RunIn(Tool(), dir, {"--extra=" + extra, method, "fw.bin", "0x50"});
  ASSERT_EQ(sealed.ExitCode, 0) << sealed.Err;
  EXPECT_EQ(sealed.Out + sealed.Err, "");
  const ProcessResult checked = RunIn(fwtest::Fwcheck(), dir, {method, "fw.bin", "0x50", "KR38215", extra});
  EXPECT_EQ(checked.ExitCode, 0) << checked.Out << checked.Err;
  EXPECT_TRUE(checked.Out.ends_with(" match!\nParsing done.\n")) << checked.Out;
  if (extra.empty()) return;
  const ProcessResult without = RunIn(fwtest::Fwcheck(), dir, {method, "fw.bin", "0x50", "KR38215"});
  EXPECT_EQ(without.ExitCode, 255);
  EXPECT_TRUE(without.Out.ends_with(" error!\n")) << without.Out;
}

struct ExtraCase {
  const char* Name;
  std::string Extra;
};

void PrintTo(const ExtraCase& c, std::ostream* os) { *os << c.Name; }

class SealExtraThenCheck : public testing::TestWithParam<ExtraCase> {};

TEST_P(SealExtraThenCheck, Matches) {
  ExpectExtraSealedIsChecked(GetParam().Extra, "crc");
  ExpectExtraSealedIsChecked(GetParam().Extra, "sum");
}

INSTANTIATE_TEST_SUITE_P(
    TrickyTexts, SealExtraThenCheck,
    testing::Values(ExtraCase{"ShortHelp", "-h"}, ExtraCase{"Help", "--help"}, ExtraCase{"Version", "--version"},
                    ExtraCase{"Dashes", "--"}, ExtraCase{"Dash", "-"}, ExtraCase{"Output", "-o"},
                    ExtraCase{"Extra", "--extra=x"}, ExtraCase{"Json", "--format=json"},
                    ExtraCase{"Bundle", "-xtra"}, ExtraCase{"Negative", "-1"}, ExtraCase{"Empty", ""},
                    ExtraCase{"Blank", " "}, ExtraCase{"Equals", "="}, ExtraCase{"Quotes", "\"a b\" 'c'"},
                    ExtraCase{"Backslashes", "\\\\x\\"}, ExtraCase{"Star", "*"}, ExtraCase{"Long", std::string(300, '-')}),
    fwtest::CaseName());

// Random texts of printable characters (on Linux any byte but NUL), half of
// them beginning with '-', from a fixed seed.
TEST(SealExtraThenCheckRandom, Matches) {
  std::uint32_t state = 23;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int i = 0; i < 16; ++i) {
    std::string extra = next() % 2 == 0 ? "-" : "";
    for (std::uint32_t length = next() % 12; length > 0; --length) {
      extra += static_cast<char>(Tool().OnWindows() ? 0x20 + next() % 95 : 1 + next() % 255);
    }
    ExpectExtraSealedIsChecked(extra, i % 2 == 0 ? "crc" : "sum");
  }
}

// --- Pack, then libsurvey -------------------------------------------------

struct PackCase {
  const char* Name;
  std::vector<std::string> Args;  // after "pack", around plain.bin and packed.bin
  BinInfoPlace Place;
  std::size_t ImageSize = 300000;
  std::vector<std::string> ListOptions = {};  // libsurvey's, before packed.bin
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.Name; }

class PackThenList : public testing::TestWithParam<PackCase> {};

TEST_P(PackThenList, ListsTheSameRowsAsThePlainImage) {
  const PackCase& c = GetParam();
  fwtest::TempDir dir;
  const Bytes section = fwtest::BuildVersionSection(
      {{"libx", "1.00.000", "Jun 11 2024 12:34:56", 123}, {"Bcd", "2.0", "Jan  2 2024 08:00:00", std::nullopt}});
  const Bytes plain = fwtest::BuildPlainImage(c.ImageSize, c.Place, section, c.ImageSize * 2 / 3);
  fwtest::WriteFile(dir / "plain.bin", plain);
  std::vector<std::string> args = {"pack"};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  const ProcessResult packed = RunIn(Tool(), dir, args);
  ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
  EXPECT_EQ(packed.Out + packed.Err, "");
  EXPECT_EQ(fwtest::ReadFile(dir / "plain.bin"), plain);

  const ProcessResult fromPlain = RunIn(fwtest::Libsurvey(), dir, {"plain.bin"});
  std::vector<std::string> listArgs = c.ListOptions;
  listArgs.push_back("packed.bin");
  const ProcessResult fromPacked = RunIn(fwtest::Libsurvey(), dir, listArgs);
  EXPECT_EQ(fromPacked.Out, fromPlain.Out + "This firmware is compressed!\r\n");
  EXPECT_EQ(fromPacked.ExitCode, 0);
  EXPECT_NE(fromPlain.Out.find("libx.a"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PackThenList,
    testing::Values(PackCase{"Whole", {"whole", "plain.bin", "packed.bin"}, BinInfoPlace::At0},
                    PackCase{"Partial", {"partial", "plain.bin", "packed.bin", "1024"}, BinInfoPlace::At0},
                    PackCase{"PartialHexFirstPartAt1024", {"partial", "plain.bin", "packed.bin", "0x800"},
                             BinInfoPlace::At1024ByDram},
                    PackCase{"PartialNothingCompressed", {"partial", "plain.bin", "packed.bin", "300000"},
                             BinInfoPlace::At1024ByDsp},
                    PackCase{"OptionsEnded", {"--", "whole", "plain.bin", "packed.bin"}, BinInfoPlace::At0},
                    // The encoder's references reach 1 MiB back at most, so
                    // an image of any size that fwseal packs lists within a
                    // budget of 2 MiB: far below the 128 MiB of the default.
                    PackCase{"WholeOf48MiBListedWithin2MiB", {"--max-memory=2M", "whole", "plain.bin", "packed.bin"},
                             BinInfoPlace::At0, 48u << 20, {"--max-memory=2M"}},
                    PackCase{"PartialOf48MiBListedWithin2MiB",
                             {"partial", "plain.bin", "packed.bin", "4096", "--max-memory=2M"}, BinInfoPlace::At0,
                             48u << 20, {"--max-memory=2M"}}),
    fwtest::CaseName());

// --- What fwseal prints, and every refusal --------------------------------

struct CliCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Err;  // the whole of standard error; nothing goes to standard output
  int ExitCode;
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.Name; }

// Ends the message for a wrong command line. The rows under Failures go without it, because there
// the command line is well formed and a file, or a length measured against it, is the trouble.
const std::string kTry = "Try 'fwseal --help'.\n";

// fw.bin: an image of 301 bytes, its block at 0x50, not sealed; plain.bin: a
// plain firmware image with its bin-info area at 0; short.bin: 100 bytes.
class FwsealCli : public testing::TestWithParam<CliCase> {};

TEST_P(FwsealCli, PrintsAndChangesNothing) {
  const CliCase& c = GetParam();
  fwtest::TempDir dir;
  // With 301 bytes, sealing would pad the file to 304, so even a seal that wrote no other change
  // would show up in the comparison below.
  const Bytes image = fwtest::VersionInfoImage(301, 0x50).Data();
  const Bytes plain = fwtest::BuildPlainImage(5000, BinInfoPlace::At0, {}, 0);
  fwtest::WriteFile(dir / "fw.bin", image);
  fwtest::WriteFile(dir / "plain.bin", plain);
  fwtest::WriteFile(dir / "short.bin", Bytes(100, 0x11));
  fs::create_directory(dir / "folder");
  const ProcessResult r = RunIn(Tool(), dir, c.Args);
  EXPECT_EQ(r.Err, c.Err);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.ExitCode, c.ExitCode);
  EXPECT_EQ(fwtest::ReadFile(dir / "fw.bin"), image);
  EXPECT_EQ(fwtest::ReadFile(dir / "plain.bin"), plain);
  // Three files and the folder, so neither an output such as x.bin nor a temporary file may remain
  // after a refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, FwsealCli,
    testing::Values(
        CliCase{"NoCommand", {}, "fwseal: a command is needed: crc, sum or pack\n" + kTry, 255},
        CliCase{"UnknownCommand", {"seal", "fw.bin"},
                "fwseal: unknown command: seal; the commands are crc, sum and pack\n" + kTry, 255},
        CliCase{"UnknownOption", {"crc", "fw.bin", "0x50", "-x"}, "fwseal: unknown option: -x\n" + kTry, 255},
        CliCase{"MissingValue", {"crc", "fw.bin", "0x50", "--model"},
                "fwseal: option --model needs a value\n" + kTry, 255},
        CliCase{"GivenTwice", {"crc", "-o", "a.bin", "fw.bin", "0x50", "--output=b.bin"},
                "fwseal: option --output is given twice\n" + kTry, 255},
        CliCase{"TooFewOperands", {"sum", "fw.bin"}, "fwseal: sum takes FILE OFFSET [EXTRA]\n" + kTry, 255},
        CliCase{"TooManyOperands", {"crc", "fw.bin", "0x50", "X", "Y"},
                "fwseal: crc takes FILE OFFSET [EXTRA]\n" + kTry, 255},
        CliCase{"OffsetOutOfRange", {"crc", "fw.bin", "256"},
                "fwseal: invalid offset '256': 0 to 255, decimal or 0x hexadecimal\n" + kTry, 255},
        CliCase{"OffsetNotANumber", {"crc", "fw.bin", "0x5G"},
                "fwseal: invalid offset '0x5G': 0 to 255, decimal or 0x hexadecimal\n" + kTry, 255},
        CliCase{"TextTooLong", {"crc", "fw.bin", "0x50", "--date", "2026-12-17"},
                "fwseal: option --date takes at most 8 bytes: '2026-12-17' has 10\n" + kTry, 255},
        CliCase{"BinaryTagForSum", {"sum", "fw.bin", "0x50", "--binary-tag", "1"},
                "fwseal: option --binary-tag is for crc\n" + kTry, 255},
        CliCase{"BinaryTagNotANumber", {"crc", "fw.bin", "0x50", "--binary-tag", "-1"},
                "fwseal: invalid binary tag '-1': a 32-bit number, decimal or 0x hexadecimal\n" + kTry, 255},
        CliCase{"CheckIntoAFile", {"crc", "--check", "fw.bin", "0x50", "-o", "x.bin"},
                "fwseal: options --check and -o do not go together\n" + kTry, 255},
        CliCase{"SealOptionForPack", {"pack", "--model", "M", "whole", "plain.bin", "x.bin"},
                "fwseal: option --model is for crc and sum\n" + kTry, 255},
        CliCase{"PackWithoutForm", {"pack", "plain.bin", "x.bin"},
                "fwseal: pack takes whole IMAGE OUT, or partial IMAGE OUT FIRST\n" + kTry, 255},
        CliCase{"PartialWithoutFirst", {"pack", "partial", "plain.bin", "x.bin"},
                "fwseal: pack takes whole IMAGE OUT, or partial IMAGE OUT FIRST\n" + kTry, 255},
        CliCase{"FirstNotANumber", {"pack", "partial", "plain.bin", "x.bin", "1k"},
                "fwseal: invalid first part length '1k': a number, decimal or 0x hexadecimal\n" + kTry, 255},
        CliCase{"VersionNumberWithoutValue", {"crc", "fw.bin", "0x50", "--version-number"},
                "fwseal: option --version-number needs a value\n" + kTry, 255},
        CliCase{"ExtraTwice", {"crc", "--extra=A", "fw.bin", "0x50", "B"},
                "fwseal: the extra string is given twice: by --extra and as EXTRA\n" + kTry, 255},
        CliCase{"EmptyExtraBesideEXTRA", {"crc", "fw.bin", "0x50", "--", "-h", "--extra="},
                "fwseal: crc takes FILE OFFSET [EXTRA]\n" + kTry, 255},
        CliCase{"EmptyExtraAndEXTRA", {"--extra=", "crc", "fw.bin", "0x50", "B"},
                "fwseal: the extra string is given twice: by --extra and as EXTRA\n" + kTry, 255},
        CliCase{"ExtraOptionTwice", {"--extra=-h", "sum", "fw.bin", "0x50", "--extra", "--"},
                "fwseal: option --extra is given twice\n" + kTry, 255},
        CliCase{"ExtraWithoutValue", {"sum", "fw.bin", "0x50", "--extra"},
                "fwseal: option --extra needs a value\n" + kTry, 255},
        CliCase{"ExtraForPack", {"pack", "whole", "plain.bin", "x.bin", "--extra=X"},
                "fwseal: option --extra is for crc and sum\n" + kTry, 255},
        CliCase{"ExactModelWithoutCheck", {"crc", "--exact-model", "--model", "M", "fw.bin", "0x50"},
                "fwseal: option --exact-model goes with --check and --model\n" + kTry, 255},
        CliCase{"ExactModelWithoutModel", {"crc", "--check", "fw.bin", "0x50", "--exact-model"},
                "fwseal: option --exact-model goes with --check and --model\n" + kTry, 255},
        CliCase{"ExactModelTwice", {"crc", "--exact-model", "--check", "--exact-model", "fw.bin", "0x50"},
                "fwseal: option --exact-model is given twice\n" + kTry, 255},
        CliCase{"MaxMemoryForASeal", {"crc", "fw.bin", "0x50", "--max-memory=1G"},
                "fwseal: option --max-memory is for pack and --check --unpack\n" + kTry, 255},
        CliCase{"MaxMemoryNotASize", {"pack", "--max-memory=lots", "whole", "plain.bin", "x.bin"},
                "fwseal: invalid size 'lots' for --max-memory: a count of bytes, or of K, M or G (KiB, MiB, GiB), "
                "such as 512M or 2G\n" + kTry,
                255}),
    fwtest::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Failures, FwsealCli,
    testing::Values(
        CliCase{"NoSuchFile", {"crc", "none.bin", "0x50"}, "fwseal: none.bin: No such file or directory\n", 255},
        CliCase{"AFolder", {"sum", "folder", "0"}, "fwseal: folder: not a regular file\n", 255},
        CliCase{"ShorterThanTheBlock", {"crc", "short.bin", "0x50"},
                "fwseal: short.bin: 100 bytes, too short for the version info block at offset 80, which needs 128 "
                "bytes\n",
                255},
        CliCase{"BlockPastTheEnd", {"crc", "fw.bin", "0xFF"},
                "fwseal: fw.bin: 301 bytes, too short for the version info block at offset 255, which needs 303 "
                "bytes\n",
                255},
        CliCase{"NewFileInAMissingFolder", {"crc", "fw.bin", "0x50", "-o", "none/out.bin"},
                "fwseal: none/out.bin: No such file or directory\n", 255},
        CliCase{"PackNoBinInfo", {"pack", "partial", "fw.bin", "x.bin", "1024"},
                "fwseal: fw.bin: no bin-info area: neither \"DRAM\" at 192 or 1216 nor \"_DSP\" at 0\n", 255},
        CliCase{"PackFirstPartTooShort", {"pack", "partial", "plain.bin", "x.bin", "791"},
                "fwseal: a first part of 791 bytes is too short for plain.bin: it must hold at least 792 (the "
                "partial loading information at 780 to 791, and the bin-info flags and tag)\n",
                255},
        CliCase{"PackFirstPartPastTheEnd", {"pack", "partial", "plain.bin", "x.bin", "5001"},
                "fwseal: a first part of 5001 bytes is longer than plain.bin, which has 5000\n", 255},
        // The check by decoding needs a window as long as the image (here
        // shorter than the encoder's reach): past the budget, nothing is written.
        CliCase{"PackPastTheBudget", {"pack", "--max-memory=4K", "whole", "plain.bin", "x.bin"},
                "fwseal: plain.bin: checking the packed stream needs at least 1 MiB of memory, more than the budget "
                "of 4 KiB; --max-memory=SIZE raises it; nothing was written\n",
                255}),
    fwtest::CaseName());

// --check names each field that the seal it stands for would write, with
// the value that seal writes.
TEST(FwsealCheck, ListsEveryFieldASealWouldChange) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", fwtest::VersionInfoImage(301, 0x50).Data());
  // Both runs are built from the same arguments, so the values that --check computes can be
  // compared with what the seal really writes.
  const std::vector<std::string> seal = {"crc", "fw.bin", "0x50", "--model", "VT3"};
  std::vector<std::string> check = seal;
  check.push_back("--check");
  const ProcessResult r = RunIn(Tool(), dir, check);
  std::vector<std::string> into = seal;
  // The new file is needed because --check and -o exclude each other, and it leaves fw.bin
  // unsealed.
  into.insert(into.end(), {"-o", "sealed.bin"});
  ASSERT_EQ(RunIn(Tool(), dir, into).ExitCode, 0);
  const Bytes sealed = fwtest::ReadFile(dir / "sealed.bin");
  // Room for "0x", eight digits and the closing NUL.
  char crc[11];
  std::snprintf(crc, sizeof crc, "0x%08X", fwcommon::GetLE32(sealed.data() + 0x50 + fwtest::kCrcAt));
  // Fields that the seal would leave alone, such as the version number and the date, are absent.
  // The length goes from 301 (0x12D) to the padded 304 (0x130). LENGTH_CHECK follows it: in both
  // columns its XOR with Length is 0x5AA5C33C, for example 0x12D ^ 0x5AA5C33C = 0x5AA5C211. The
  // CRC is not written out here but taken from the sealed file.
  EXPECT_EQ(r.Out, "File size: stored 301, computed 304\n"
                   "Model Name: stored \"KR38215 \", computed \"VT3\"\n"
                   "Length: stored 0x0000012D, computed 0x00000130\n"
                   "CRC: stored 0x00000000, computed " + std::string(crc) + "\n"
                   "LENGTH_CHECK: stored 0x5AA5C211, computed 0x5AA5C20C\n"
                   "fw.bin: not sealed\n");
  EXPECT_EQ(r.Err, "");
  // Status 1 means that the check was made and found differences; 0 stands for sealed and 255 for
  // a mistake or failure, so a script can tell them apart.
  EXPECT_EQ(r.ExitCode, 1);
}

// --check --exact-model tests the model name as fwcheck --exact-model does,
// rather than the field's bytes that a seal with --model would write: the
// two tools agree on an image whose build padded its name with blanks.
TEST(FwsealCheck, ExactModelTakesTheNameAsFwcheckDoes) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", fwtest::VersionInfoImage(300, 0x50).Data());  // "KR38215 "
  ASSERT_EQ(RunIn(Tool(), dir, {"crc", "fw.bin", "0x50"}).ExitCode, 0);
  const Bytes sealed = fwtest::ReadFile(dir / "fw.bin");

  const ProcessResult bytes = RunIn(Tool(), dir, {"crc", "--check", "--model", "KR38215", "fw.bin", "0x50"});
  EXPECT_TRUE(bytes.Out.starts_with("Model Name: stored \"KR38215 \", computed \"KR38215\"\n")) << bytes.Out;
  EXPECT_EQ(bytes.ExitCode, 1);

  const ProcessResult same = RunIn(Tool(), dir, {"crc", "--check", "--exact-model", "--model", "KR38215", "fw.bin", "0x50"});
  EXPECT_EQ(same.Out, "fw.bin: sealed\n");
  EXPECT_EQ(same.ExitCode, 0);
  EXPECT_EQ(RunIn(fwtest::Fwcheck(), dir, {"--exact-model", "crc", "fw.bin", "0x50", "KR38215"}).ExitCode, 0);

  const ProcessResult longer =
      RunIn(Tool(), dir, {"crc", "--check", "--exact-model", "--model=KR38215X", "fw.bin", "0x50"});
  EXPECT_EQ(longer.Out, "Model Name: stored \"KR38215 \", computed \"KR38215X\"\nfw.bin: not sealed\n");
  EXPECT_EQ(longer.ExitCode, 1);
  EXPECT_EQ(RunIn(fwtest::Fwcheck(), dir, {"--exact-model", "crc", "fw.bin", "0x50", "KR38215X"}).ExitCode, 255);
  EXPECT_EQ(RunIn(fwtest::Fwcheck(), dir, {"crc", "fw.bin", "0x50", "KR38215X"}).ExitCode, 0);  // the legacy rule
  EXPECT_EQ(fwtest::ReadFile(dir / "fw.bin"), sealed);
}

TEST(FwsealHelp, ListsEveryOptionAndTellsTheVersion) {
  const ProcessResult r = Tool().Run({"--help"});
  EXPECT_TRUE(r.Out.starts_with("Usage: fwseal crc|sum [OPTION]... FILE OFFSET [EXTRA]\n")) << r.Out;
  EXPECT_TRUE(fwtest::IsHelp(r.Out, r.Out.substr(0, r.Out.find("Options:")),
                             {"-o, --output=OUT", "    --check", "    --exact-model", "    --model=NAME",
                              "    --version-number=TEXT", "    --date=TEXT", "    --binary-tag=N", "    --extra=TEXT",
                              "    --max-memory=SIZE", "    --input-format=FORMAT", "    --output-format=FORMAT",
                              "    --fill=BYTE", "    --base=ADDR", "    --block-symbol=NAME", "    --unpack", "-h, --help",
                              "    --version"},
                             "\n"));
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Tool().Run({"fw.bin", "-h"}).Out, r.Out);
  const ProcessResult version = Tool().Run({"--version"});
  EXPECT_EQ(version.Out, fwtest::ExpectedVersionLine("fwseal"));
  EXPECT_EQ(version.ExitCode, 0);
  // --version is the program's version wherever it stands, never a value.
  EXPECT_EQ(Tool().Run({"crc", "fw.bin", "0x50", "--version"}).Out, version.Out);
}

}  // namespace
