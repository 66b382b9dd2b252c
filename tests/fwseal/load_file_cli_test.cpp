// The image tools on load files, as a release script runs them: fwseal seals
// an ELF, HEX or S-record file in its own form or converts it with -o, and
// fwcheck accepts what it wrote; every broken or wrong input ends with its
// message and status 255, and leaves every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "firmware/intel_hex.h"
#include "firmware/motorola_srecord.h"
#include "tests/support/case_name.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/elf_builder.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_under_test.h"
#include "tests/support/version_info_image.h"

namespace {

using fwtest::Bytes;
using fwtest::ProcessResult;

// Lies above 64 KiB, so a HEX file for it has to open with an extended address record before its
// data, and S-records need 32-bit addresses. The expected messages below depend on it: an image of
// 1000 bytes ends at 0x80003E8.
constexpr std::uint64_t kStart = 0x08000000;

// The tool runs with the temporary folder as its working directory, so the cases can use bare
// names such as app.hex, and the messages they expect repeat those names without a path that
// changes from run to run.
ProcessResult RunIn(const fwtest::ToolUnderTest& tool, const fwtest::TempDir& dir,
                    const std::vector<std::string>& args) {
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  options.CloseStdin = true;
  return tool.Run(args, options);
}

// An unsealed image of 1000 bytes with its block at 0x50 (model KR38215).
Bytes Image() { return fwtest::VersionInfoImage(1000, 0x50).Data(); }

// Uses the firmware library's own writers and gathers their output in memory. A writer's failure
// is not reported here: the caller simply gets the bytes that reached the sink, so the arguments
// must be ones the writers accept.
Bytes Written(bool hex, const Bytes& bytes, std::uint64_t start) {
  fwtest::CollectingSink out;
  firmware::LoadFailure failure;
  if (hex) {
    firmware::WriteIntelHex(bytes, start, std::nullopt, {}, out, failure);
  } else {
    firmware::WriteSRecord(bytes, start, std::nullopt, {}, out, failure);
  }
  return out.bytes;
}

// The image as a HEX or S-record file with a gap of 100 bytes behind the
// block, which the flat image fills with zeros: its data lines of both
// parts, the end record of the second.
Bytes SparseTextFile(bool hex) {
  const Bytes image = Image();
  // The cut leaves bytes 600 to 699 out. The block starts at 80 and takes 128 bytes, so it ends at
  // 208, wholly within the first part, and stays readable at 0x50.
  const Bytes first(image.begin(), image.begin() + 600);
  const Bytes second(image.begin() + 700, image.end());
  std::vector<std::string> lines = fwtest::LinesOf(Written(hex, first, kStart));
  // The second part is written at its true address, kStart + 700. Its address therefore makes the
  // gap; written at kStart + 600, the two parts would join up without one.
  const std::vector<std::string> rest = fwtest::LinesOf(Written(hex, second, kStart + 700));
  // Without the first part's end (and count), and the second part's header.
  lines.resize(lines.size() - (hex ? 1 : 2));
  std::string text;
  for (const std::string& line : lines) text += line;
  for (std::size_t i = hex ? 0 : 1; i < rest.size(); ++i) {
    // The S5 record counts the data records of the second part alone, so it would be wrong for the
    // joined file.
    if (!hex && rest[i].rfind("S5", 0) == 0) continue;
    text += rest[i];
  }
  return fwtest::ToBytes(text);
}

// The image as an ELF file: its block in a section linked at 0x20000000 and
// loaded at kStart, named by the symbol fw_info.
Bytes ElfFile(std::size_t length = 1000) {
  // Resizing cuts the tail and leaves the block alone as long as the length is at least 208. The
  // default of 1000 bytes can be sealed in place; 997 needs padding bytes that the segment does
  // not hold, which one case below converts and another expects to be refused.
  Bytes image = Image();
  image.resize(length);
  // The symbol carries the linked address, not the loaded one: 0x20000050 less the section's
  // 0x20000000 gives offset 0x50. A tool that compared it with kStart directly would place it
  // outside the image.
  return fwtest::BuildElf({false, false, true, 0}, {{kStart, 0x20000000, image}}, {{"fw_info", 0x20000050}});
}

// One seal run followed by one check run. Input and Checked are the same name when the file is
// sealed in place, and differ when -o makes a new one.
struct SealCase {
  const char* Name;
  const char* Input;
  Bytes File;
  std::vector<std::string> Seal;   // fwseal's arguments
  const char* Checked;             // the file fwcheck checks
  std::vector<std::string> Check;  // fwcheck's options before the method
  // Counted from the start of the flat image, whatever address it loads at. It is not used when
  // Check finds the block by symbol, so that case leaves it at 0.
  std::size_t Offset;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const SealCase& c, std::ostream* os) { *os << c.Name; }

class SealedLoadFile : public testing::TestWithParam<SealCase> {};

TEST_P(SealedLoadFile, IsAcceptedByFwcheckInTheFormWritten) {
  const SealCase& c = GetParam();
  const fwtest::TempDir dir;
  fwtest::WriteFile(dir / c.Input, c.File);
  const ProcessResult sealed = RunIn(fwtest::Fwseal(), dir, c.Seal);
  // An ASSERT, because checking a file that was not sealed would only add misleading failures.
  ASSERT_EQ(sealed.ExitCode, 0) << sealed.Err;
  EXPECT_EQ(sealed.Out, "");
  std::vector<std::string> check = c.Check;
  check.insert(check.end(), {"crc", c.Checked});
  // With a symbol the offset argument is left out, so the model follows the file name directly.
  // The search matches the two-argument spelling; a case that wrote --block-symbol=fw_info in
  // Check would still get an offset added.
  if (std::find(c.Check.begin(), c.Check.end(), "--block-symbol") == c.Check.end()) {
    check.push_back(std::to_string(c.Offset));
  }
  check.push_back("KR38215");
  const ProcessResult checked = RunIn(fwtest::Fwcheck(), dir, check);
  EXPECT_EQ(checked.ExitCode, 0) << checked.Out << checked.Err;
  EXPECT_NE(checked.Out.find("CRC match!\n"), std::string::npos);
  EXPECT_EQ(checked.Err, "");
}

// The .txt name says nothing of its format, so both runs there are told it is srec. A raw binary
// has no addresses, so --base supplies one, yet the block stays at offset 0x50. The HEX file made
// from the ELF file is checked by offset, since HEX has no symbols.
INSTANTIATE_TEST_SUITE_P(
    LoadFiles, SealedLoadFile,
    testing::Values(
        SealCase{"hex_in_place", "app.hex", SparseTextFile(true), {"crc", "app.hex", "0x50"}, "app.hex", {}, 0x50},
        SealCase{"srec_in_place", "app.s37", SparseTextFile(false), {"crc", "app.s37", "0x50"}, "app.s37", {}, 0x50},
        SealCase{"elf_in_place_by_symbol", "app.elf", ElfFile(), {"crc", "--block-symbol", "fw_info", "app.elf"},
                 "app.elf", {"--block-symbol", "fw_info"}, 0},
        SealCase{"elf_into_hex", "app.elf", ElfFile(997), {"crc", "--block-symbol=fw_info", "app.elf", "-o", "app.hex"},
                 "app.hex", {}, 0x50},
        SealCase{"hex_into_srec_by_option", "app.hex", SparseTextFile(true),
                 {"crc", "app.hex", "0x50", "-o", "app.out.txt", "--output-format=srec"}, "app.out.txt",
                 {"--input-format=srec"}, 0x50},
        SealCase{"binary_into_hex", "app.bin", Image(), {"crc", "--base=0x8000", "app.bin", "0x50", "-o", "app.ihx"},
                 "app.ihx", {}, 0x50}),
    fwtest::CaseName());


// Tool is a function pointer, so the cases can choose among fwseal, fwcheck and libsurvey. Message
// needs to be just a part of the output, which lets long messages be given by their telling words.
struct RefusalCase {
  const char* Name;
  const fwtest::ToolUnderTest& (*Tool)();
  const char* Input;
  Bytes File;
  std::vector<std::string> Args;
  std::string Message;  // on standard error
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class RefusedLoadFile : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedLoadFile, SaysWhyAndChangesNothing) {
  const RefusalCase& c = GetParam();
  const fwtest::TempDir dir;
  fwtest::WriteFile(dir / c.Input, c.File);
  const ProcessResult run = RunIn(c.Tool(), dir, c.Args);
  EXPECT_EQ(run.ExitCode, 255);
  // libsurvey's table tells its failure on standard output, as it always has.
  EXPECT_NE((run.Out + run.Err).find(c.Message), std::string::npos) << run.Out << run.Err;
  EXPECT_EQ(fwtest::ReadFile(dir / c.Input), c.File);
  // No case makes out.hex itself, so finding it would mean that the refused run had written its
  // output.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.hex"));
}

// Works on a copy and leaves the record's checksum as it was. Index 12 is the last address digit
// of the first HEX line, :020000040800F2, which becomes 080F: the bytes 02, 04, 08 and 0F add up
// to 0x1D, so the record needs 0xE3 while it still says 0xF2.
Bytes Spoiled(Bytes text, std::size_t at, char byte) {
  text[at] = static_cast<std::uint8_t>(byte);
  return text;
}

Bytes Container() { return fwtest::BuildWhollyCompressedFile(fwtest::MakeImageBytes(2048)); }

INSTANTIATE_TEST_SUITE_P(
    LoadFiles, RefusedLoadFile,
    testing::Values(
        RefusalCase{"seal_bad_checksum", fwtest::Fwseal, "app.hex", Spoiled(SparseTextFile(true), 12, 'F'),
                    {"crc", "app.hex", "0x50", "-o", "out.hex"}, "fwseal: app.hex: line 1: checksum 0xF2, the record's bytes need 0xE3"},
        RefusalCase{"check_missing_end", fwtest::Fwcheck, "app.srec",
                    [] {
                      Bytes text = SparseTextFile(false);
                      std::vector<std::string> lines = fwtest::LinesOf(text);
                      std::string cut;
                      // Copies all lines but the last, the termination record. Writing the bound
                      // as i + 1 < size keeps an empty list from wrapping round to a huge count.
                      for (std::size_t i = 0; i + 1 < lines.size(); ++i) cut += lines[i];
                      return fwtest::ToBytes(cut);
                    }(),
                    {"crc", "app.srec", "0x50", "KR38215"}, "fwcheck: app.srec: no end record: the file is cut short"},
        RefusalCase{"survey_truncated_line", fwtest::Libsurvey, "app.hex", fwtest::ToBytes(":0400000001020304\n"),
                    {"app.hex"}, "the record is cut short of the length it gives"},
        RefusalCase{"seal_elf_named_binary", fwtest::Fwseal, "app.bin", ElfFile(), {"crc", "app.bin", "0x50"},
                    "app.bin: it is an ELF file by its content, but its name makes it a raw binary; "
                    "--input-format=elf"},
        RefusalCase{"seal_hex_named_binary", fwtest::Fwseal, "app.bin", SparseTextFile(true),
                    {"--check", "crc", "app.bin", "0x50"}, "it is an Intel HEX file by its content"},
        RefusalCase{"pack_a_container", fwtest::Fwseal, "packed.bin", Container(),
                    {"pack", "whole", "packed.bin", "out.hex"}, "packed.bin: it is a compressed container"},
        RefusalCase{"check_a_container_without_unpack", fwtest::Fwseal, "packed.bin", Container(),
                    {"--check", "crc", "packed.bin", "0x50"},
                    "fwseal: packed.bin: it is a compressed container, not a plain image; --check --unpack checks "
                    "the plain image inside it\n"},
        RefusalCase{"seal_elf_padding_past_segments", fwtest::Fwseal, "app.elf", ElfFile(997),
                    {"crc", "app.elf", "0x50"}, "which no segment of the ELF file holds; write the sealed image to "
                                                "a new file with -o"},
        RefusalCase{"seal_symbol_missing", fwtest::Fwseal, "app.elf", ElfFile(),
                    {"crc", "--block-symbol", "nowhere", "app.elf", "-o", "out.hex"},
                    "app.elf: no symbol 'nowhere' in its symbol table"},
        RefusalCase{"check_symbol_outside_image", fwtest::Fwcheck, "app.elf",
                    fwtest::BuildElf({}, {{kStart, kStart, Image()}}, {{"fw_info", kStart + 4000}}),
                    {"--block-symbol", "fw_info", "crc", "app.elf", "KR38215"},
                    "app.elf: symbol 'fw_info' at 0x8000FA0 lies outside the image (0x8000000 to 0x80003E8)"},
        RefusalCase{"check_symbol_past_255", fwtest::Fwcheck, "app.elf",
                    fwtest::BuildElf({}, {{kStart, kStart, Image()}}, {{"fw_info", kStart + 256}}),
                    {"--block-symbol", "fw_info", "crc", "app.elf", "KR38215"},
                    "lies 256 bytes into the image; the block's offset must be 0 to 255"},
        RefusalCase{"check_4_gib_span", fwtest::Fwcheck, "app.hex",
                    fwtest::ToBytes(":0100000001FE\n:02000004FFFFFC\n:01FFF000020E\n:00000001FF\n"),
                    {"crc", "app.hex", "0", "KR38215"}, "line 3: the data spans 2 GiB or more"},
        RefusalCase{"seal_flat_image_too_short", fwtest::Fwseal, "app.hex",
                    fwtest::ToBytes(":0400000001020304F2\n:00000001FF\n"), {"crc", "app.hex", "0x50"},
                    "fwseal: app.hex: its flat image of 4 bytes is too short for the version info block at offset "
                    "80, which needs 128 bytes\n"},
        RefusalCase{"seal_into_elf", fwtest::Fwseal, "app.hex", SparseTextFile(true),
                    {"crc", "app.hex", "0x50", "-o", "out.elf"}, "out.elf: fwseal writes no ELF files"}),
    fwtest::CaseName());

// A load file named as a raw binary is checked byte for byte as it always
// was, its legacy lines unchanged; one line on standard error says what it is.
TEST(LoadFileNamedBinary, KeepsTheLegacyCheckAndSaysWhatItIs) {
  const fwtest::TempDir dir;
  fwtest::WriteFile(dir / "app.bin", SparseTextFile(true));
  const ProcessResult named = RunIn(fwtest::Fwcheck(), dir, {"crc", "app.bin", "0x50", "KR38215"});
  // The same check with the format stated outright. It is the yardstick for the first run's
  // standard output, and as the user has chosen the format, the hint must be absent.
  const ProcessResult other = RunIn(fwtest::Fwcheck(), dir, {"--input-format=binary", "crc", "app.bin", "0x50", "KR38215"});
  EXPECT_EQ(named.ExitCode, 255);
  EXPECT_EQ(named.Out, other.Out);
  EXPECT_NE(named.Err.find("fwcheck: app.bin: it is an Intel HEX file by its content, and was checked as a raw "
                           "binary by its name; --input-format=ihex checks its flat image\n"),
            std::string::npos);
  EXPECT_EQ(other.Err.find("by its content"), std::string::npos);
}

}  // namespace

namespace {

// The packed file that goes to the device is checked by what it holds: its
// seal, its length and its model; without --unpack it keeps its legacy
// check, and a line suggests --unpack.
TEST(UnpackedContainer, IsCheckedByThePlainImageInside) {
  const fwtest::TempDir dir;
  fwtest::VersionInfoImage image(1000, 0x50);
  // The seal has to be set before packing, as the container is built from the image's bytes at
  // that moment.
  image.SealCrc();
  fwtest::WriteFile(dir / "packed.bin", fwtest::BuildWhollyCompressedFile(image.Data()));
  // One repeated byte, neither a container nor a plain image, for the case where --unpack finds
  // nothing to check.
  fwtest::WriteFile(dir / "noise.bin", Bytes(2000, 0x5A));
  const ProcessResult stored = RunIn(fwtest::Fwcheck(), dir, {"crc", "packed.bin", "0x50", "KR38215"});
  EXPECT_EQ(stored.ExitCode, 255);
  EXPECT_NE(stored.Err.find("fwcheck: packed.bin: it is a compressed container, checked as it is stored; --unpack "
                            "checks the plain image inside it\n"),
            std::string::npos)
      << stored.Err;
  const ProcessResult unpacked = RunIn(fwtest::Fwcheck(), dir, {"--unpack", "crc", "packed.bin", "0x50", "KR38215"});
  EXPECT_EQ(unpacked.ExitCode, 0) << unpacked.Out << unpacked.Err;
  // 1000 is the length of the image inside, which shows that the check ran on the unpacked bytes
  // and not on the file as stored.
  EXPECT_NE(unpacked.Out.find("File size = 1000\n"), std::string::npos);
  const ProcessResult checked = RunIn(fwtest::Fwseal(), dir, {"--check", "--unpack", "crc", "packed.bin", "0x50"});
  EXPECT_EQ(checked.ExitCode, 0) << checked.Err;
  EXPECT_EQ(checked.Out, "packed.bin: sealed\n");
  const ProcessResult noise = RunIn(fwtest::Fwcheck(), dir, {"--unpack", "crc", "noise.bin", "0x50", "KR38215"});
  EXPECT_EQ(noise.ExitCode, 255);
  EXPECT_NE(noise.Err.find("noise.bin: --unpack: no container and no plain image: no bin-info tag"), std::string::npos)
      << noise.Err;
  // Without --check, fwseal would have to seal the image inside the container; --unpack is refused
  // there.
  EXPECT_EQ(RunIn(fwtest::Fwseal(), dir, {"--unpack", "crc", "packed.bin", "0x50"}).ExitCode, 255);
}

}  // namespace
