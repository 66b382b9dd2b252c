// The built program, run as a user runs it: exact output and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/lz_encoder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_section_builder.h"

namespace {

using fwtest::BinInfoPlace;
using fwtest::Bytes;
using fwtest::LibRecordFields;

const std::string kUsage =
    "Version:1.00.006\r\n"
    "Usage: libsurvey FILE\r\n"
    "Check all used library version info from FILE (firmware bin file).\r\n"
    "\r\n";
const std::string kRule = std::string(80, '*') + "\r\n";
const std::string kNotice = "This firmware is compressed!\r\n";

const Bytes kSection = fwtest::BuildVersionSection({
    LibRecordFields{"Bcd", "2.0", "Jan  2 2024 08:00:00", 42},
    LibRecordFields{"libx", "1.00.000", "Jun 11 2024 12:34:56", 123},
    LibRecordFields{"a_b", "0.9", "Mar  3 2023 23:59:59", std::nullopt},
});

const std::string kTable = kRule +
                           "a_b.a------------------------------- 000000:0.9           Mar  3 2023 23:59:59\r\n"
                           "Bcd.a                                000042:2.0           Jan  2 2024 08:00:00\r\n"
                           "libx.a------------------------------ 000123:1.00.000      Jun 11 2024 12:34:56\r\n" +
                           kRule;

Bytes PlainWithSection(const Bytes& section, BinInfoPlace place = BinInfoPlace::At0) {
  return fwtest::BuildPlainImage(64 * 1024, place, section, 40000);
}

Bytes Partial(const Bytes& section, std::optional<fwtest::PartialLoadInfo> info = std::nullopt,
              fwtest::BfcOptions options = {}) {
  Bytes image = fwtest::MakeImageBytes(64 * 1024, section, 40000);
  return fwtest::BuildPartiallyCompressedFile(image, 8192, BinInfoPlace::At1024ByDsp, options, info);
}

Bytes WhollyCompressed(const Bytes& image, std::optional<std::uint32_t> totalSize = std::nullopt) {
  fwtest::BfcOptions options;
  options.Marker = 0x00;
  options.TotalSize = totalSize;
  return fwtest::BuildWhollyCompressedFile(image, options);
}

struct CliCase {
  const char* Name;
  std::vector<std::string> Args;
  std::map<std::string, Bytes> Files;  // made in the working folder first
  std::string Out;
  int ExitCode;
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.Name; }

class LibSurveyCli : public testing::TestWithParam<CliCase> {};

TEST_P(LibSurveyCli, PrintsAndEnds) {
  const CliCase& c = GetParam();
  fwtest::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  for (const auto& [name, bytes] : c.Files) fwtest::WriteFile(dir / name, bytes);
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  options.CloseStdin = true;
  const fwtest::ProcessResult result = fwtest::RunProcess(LIBSURVEY_EXE, c.Args, options);
  EXPECT_EQ(result.Out, c.Out);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, c.ExitCode);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, LibSurveyCli,
    testing::Values(CliCase{"NoArgument", {}, {}, kUsage, 0},
                    CliCase{"TwoArguments", {"fw.bin", "fw.bin"}, {{"fw.bin", PlainWithSection(kSection)}}, kUsage, 0},
                    CliCase{"QuestionMark", {"?"}, {}, kUsage, 0},
                    CliCase{"SlashH", {"/h"}, {}, kUsage, 0},
                    CliCase{"SlashQuestionMark", {"/?"}, {}, kUsage, 0},
                    CliCase{"CapitalSlashHIsAFileName", {"/H"}, {}, "cannot open /H\r\n", 255},
                    CliCase{"DashHIsAFileName", {"-h"}, {}, "cannot open -h\r\n", 255},
                    CliCase{"MissingFile", {"missing.bin"}, {}, "cannot open missing.bin\r\n", 255},
                    CliCase{"MissingFileInFolder", {"./sub/../none.bin"}, {}, "cannot open ./sub/../none.bin\r\n", 255},
                    CliCase{"Folder", {"sub"}, {}, "cannot open sub\r\n", 255},
                    CliCase{"FolderWithSlash", {"./sub/"}, {}, "cannot open ./sub/\r\n", 255}));

INSTANTIATE_TEST_SUITE_P(
    Listing, LibSurveyCli,
    testing::Values(
        CliCase{"PlainImage", {"fw.bin"}, {{"fw.bin", PlainWithSection(kSection)}}, kTable, 0},
        CliCase{"PlainImageBinInfoAt1024", {"sub/fw.bin"},
                {{"sub/fw.bin", PlainWithSection(kSection, BinInfoPlace::At1024ByDram)}}, kTable, 0},
        CliCase{"WhollyCompressed", {"fw.bin"},
                {{"fw.bin", WhollyCompressed(fwtest::MakeImageBytes(64 * 1024, kSection, 30000))}}, kTable + kNotice,
                0},
        CliCase{"PartiallyCompressed", {"fw.bin"}, {{"fw.bin", Partial(kSection)}}, kTable + kNotice, 0},
        CliCase{"EmptyTableCompressed", {"fw.bin"},
                {{"fw.bin", Partial(fwtest::VersionSectionBuilder().BeginTag().Nuls(3).EndTag().Section())}},
                kRule + kRule + kNotice, 0},
        // Only the bytes the stream produced hold the section; the rest up to
        // the header's size is zero.
        CliCase{"WhollyCompressedLargerThanStream", {"fw.bin"},
                {{"fw.bin", WhollyCompressed(fwtest::MakeImageBytes(9000, kSection, 8000), 200000)}},
                kTable + kNotice, 0}));

INSTANTIATE_TEST_SUITE_P(
    Failures, LibSurveyCli,
    testing::Values(
        CliCase{"NoBinInfoTag", {"fw.bin"}, {{"fw.bin", fwtest::MakeImageBytes(4096, kSection, 100)}},
                "cannot find bin info tag.\r\n", 255},
        CliCase{"EmptyFile", {"fw.bin"}, {{"fw.bin", {}}}, "cannot find bin info tag.\r\n", 255},
        CliCase{"NoBfcTag", {"fw.bin"},
                {{"fw.bin", fwtest::BuildPlainImage(8192, BinInfoPlace::At0, kSection, 4000, 1)}},
                "cannot find the BFC tag.\r\n", 255},
        CliCase{"PartialLoadInfoMismatch", {"fw.bin"},
                {{"fw.bin", Partial(kSection, fwtest::PartialLoadInfo{8192, 0x80002000u, 100})}},
                "error of partial loading info, ideal total:65536 vs. part[1]+size[1]=8292 \r\n"
                "might your lds section exceed 2 sections",
                255},
        CliCase{"DecodeShortfall", {"fw.bin"},
                {{"fw.bin", [] {
                    fwtest::BfcOptions options;
                    options.Stream = fwtest::LzStreamWriter(0x11).Data({1, 2, 3}).BackReference(5000, 2).Stream();
                    return Partial(kSection, std::nullopt, options);
                  }()}},
                "fail to decode, ideal total:65536 vs. decoded:13195 \r\n", 255},
        CliCase{"NoBeginTag", {"fw.bin"}, {{"fw.bin", PlainWithSection(fwtest::ToBytes("libx#1_2_3"))}},
                "cannot find the valid tag of begin.\r\n", 255},
        CliCase{"NoEndTag", {"fw.bin"},
                {{"fw.bin", PlainWithSection(fwtest::VersionSectionBuilder().BeginTag().Record({"a", "1", "2", std::nullopt}).Section())}},
                "cannot find the valid tag of end.\r\n", 255},
        CliCase{"NoBeginTagCompressed", {"fw.bin"}, {{"fw.bin", WhollyCompressed(fwtest::ToBytes("version_info_begi"))}},
                "cannot find the valid tag of begin.\r\n", 255}));

TEST(LibSurveyCli, StreamPastFileEndNamesWhere) {
  fwtest::TempDir dir;
  Bytes file = Partial(kSection);
  file.resize(file.size() - 1);
  fwtest::WriteFile(dir / "fw.bin", file);
  const fwtest::ProcessResult result = fwtest::RunProcess(LIBSURVEY_EXE, {(dir / "fw.bin").string()});
  const std::uint32_t streamSize = fwcommon::GetBE32(file.data() + 8192 + 12);
  EXPECT_EQ(result.Out, "the compressed stream at file offset 8208 (" + std::to_string(streamSize) +
                            " bytes) runs past the end of the file.\r\n");
  EXPECT_EQ(result.ExitCode, 255);
}

#ifndef FWTOOLS_SANITIZED
// Address-space limits and the sanitizer's shadow memory do not mix.
TEST(LibSurveyCli, DecodeBufferThatCannotBeHadEndsWithMessage) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "fw.bin", WhollyCompressed(fwtest::MakeImageBytes(4096, kSection, 100), 0x40000000u));
  fwtest::ProcessOptions options;
  options.AddressSpaceLimit = 512L * 1024 * 1024;
  const fwtest::ProcessResult result = fwtest::RunProcess(LIBSURVEY_EXE, {(dir / "fw.bin").string()}, options);
  EXPECT_EQ(result.Out, "cannot allocate 2147483648 bytes to unpack an image of 1073741824 bytes.\r\n");
  EXPECT_EQ(result.ExitCode, 255);
}
#endif

}  // namespace
