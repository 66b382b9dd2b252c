// The flat image held to the tools that firmware engineers trust: for random
// sparse images that srec_cat and objcopy write as HEX and S-record files,
// ours equals `objcopy -O binary --gap-fill=N` byte for byte; what our
// writers write, objcopy reads back to our image; and ELF files that the
// cross compiler and the host compiler link flatten as `objcopy -O binary`
// flattens them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "firmware/elf_image.h"
#include "firmware/intel_hex.h"
#include "firmware/load_file.h"
#include "firmware/motorola_srecord.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/elf_builder.h"
#include "tests/support/flat_image_reading.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using firmware::LoadFileFormat;
using fwtest::Bytes;

void RunTool(const std::string& program, const std::vector<std::string>& args,
         const std::vector<std::pair<std::string, std::string>>& env = {}) {
  fwtest::ProcessOptions options;
  options.Env = env;
  const fwtest::ProcessResult result = fwtest::RunProcess(program, args, options);
  ASSERT_EQ(result.ExitCode, 0) << program << ": " << result.Err;
}

// objcopy's flat image of `file`.
Bytes ObjcopyBinary(const std::string& objcopy, const std::vector<std::string>& options, const fs::path& file,
                    const fs::path& out) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {"-O", "binary", file.string(), out.string()});
  RunTool(objcopy, args);
  return fwtest::ReadFile(out);
}

struct SparseImage {
  std::vector<std::pair<std::uint64_t, Bytes>> Pieces;  // in address order, never touching
};

// Up to six runs of random bytes, some crossing 64 KiB boundaries, within a
// megabyte from a start that needs 16, 20 or 32 bits.
SparseImage MakeSparseImage(std::mt19937& random, std::uint64_t start) {
  SparseImage image;
  std::uint64_t at = start;
  const int pieces = std::uniform_int_distribution<int>(1, 6)(random);
  for (int i = 0; i < pieces; ++i) {
    at += std::uniform_int_distribution<std::uint64_t>(i == 0 ? 0 : 1, 0x18000)(random);
    Bytes bytes(std::uniform_int_distribution<std::size_t>(1, 3000)(random));
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    image.Pieces.emplace_back(at, bytes);
    at += bytes.size();
  }
  return image;
}

class LoadFileOracle : public testing::Test {
 protected:
  fwtest::TempDir dir_;
};

TEST_F(LoadFileOracle, SparseHexAndSRecordFilesFlattenAsObjcopyFlattensThem) {
  std::mt19937 random(2025);
  int round = 0;
  for (const std::uint64_t start : {0x0ull, 0x1FF00ull, 0x08000000ull, 0xFFE00000ull}) {
    for (int i = 0; i < 3; ++i, ++round) {
      const SparseImage image = MakeSparseImage(random, start);
      std::vector<std::string> inputs;
      for (std::size_t p = 0; p < image.Pieces.size(); ++p) {
        const fs::path piece = dir_ / ("piece" + std::to_string(p) + ".bin");
        fwtest::WriteFile(piece, image.Pieces[p].second);
        inputs.insert(inputs.end(), {piece.string(), "-binary", "-offset", std::to_string(image.Pieces[p].first)});
      }
      const std::string recordLength = std::to_string(std::uniform_int_distribution<int>(1, 64)(random));
      const fs::path hex = dir_ / "srec_cat.hex";
      const fs::path srec = dir_ / "srec_cat.srec";
      auto args = inputs;
      args.insert(args.end(), {"-o", hex.string(), "-intel", "-obs=" + recordLength});
      RunTool(SREC_CAT, args);
      args = inputs;
      args.insert(args.end(), {"-o", srec.string(), "-motorola", "-obs=" + recordLength});
      RunTool(SREC_CAT, args);
      // objcopy writes extended segment records below 1 MiB, and S3 records.
      const fs::path objcopyHex = dir_ / "objcopy.hex";
      const fs::path objcopySrec = dir_ / "objcopy.srec";
      RunTool(OBJCOPY, {"-I", "srec", "-O", "ihex", srec.string(), objcopyHex.string()});
      RunTool(OBJCOPY, {"-I", "ihex", "-O", "srec", "--srec-forceS3", hex.string(), objcopySrec.string()});

      const std::uint8_t fill = round % 2 ? 0xFF : static_cast<std::uint8_t>(random());
      const std::string gapFill = "--gap-fill=" + std::to_string(fill);
      const Bytes expected = ObjcopyBinary(OBJCOPY, {"-I", "ihex", gapFill}, hex, dir_ / "expected.bin");
      for (const auto& [file, format] : {std::pair{hex, LoadFileFormat::IntelHex},
                                         std::pair{srec, LoadFileFormat::SRecord},
                                         std::pair{objcopyHex, LoadFileFormat::IntelHex},
                                         std::pair{objcopySrec, LoadFileFormat::SRecord}}) {
        const fwtest::LoadedImage loaded = fwtest::LoadFlat(format, fwtest::ReadFile(file), {fill, std::nullopt});
        ASSERT_TRUE(loaded.Ok) << file << ": " << loaded.Message();
        EXPECT_EQ(loaded.Image.StartAddress(), image.Pieces.front().first) << file;
        EXPECT_TRUE(loaded.Flat == expected) << file << " differs from objcopy's flat image, round " << round;
      }

      // Our own output, fresh, read back by objcopy.
      const fwtest::LoadedImage ours = fwtest::LoadFlat(LoadFileFormat::IntelHex, fwtest::ReadFile(hex),
                                                        {fill, std::nullopt});
      ASSERT_TRUE(ours.Ok);
      for (const LoadFileFormat format : {LoadFileFormat::IntelHex, LoadFileFormat::SRecord}) {
        fwtest::CollectingSink out;
        firmware::LoadFailure failure;
        const firmware::TextLayout layout;
        ASSERT_TRUE(format == LoadFileFormat::IntelHex
                        ? firmware::WriteIntelHex(ours.Flat, ours.Image.StartAddress(), std::nullopt, layout, out,
                                                  failure)
                        : firmware::WriteSRecord(ours.Flat, ours.Image.StartAddress(), std::nullopt, layout, out,
                                                 failure));
        const fs::path written = dir_ / (format == LoadFileFormat::IntelHex ? "ours.hex" : "ours.srec");
        fwtest::WriteFile(written, out.bytes);
        const Bytes back = ObjcopyBinary(
            OBJCOPY, {"-I", format == LoadFileFormat::IntelHex ? "ihex" : "srec"}, written, dir_ / "back.bin");
        EXPECT_TRUE(back == ours.Flat) << written << " does not read back through objcopy, round " << round;
      }
    }
  }
}

// The sample firmware and a small hosted-style program (its first segment
// carrying the ELF headers and a build-id note, its data followed by .bss),
// built by each compiler.
class ElfOracle : public testing::Test {
 protected:
  struct Toolchain {
    std::string Name, Cc, Ar, Objcopy, Flags;
  };

  void FlattensAsObjcopy(const Toolchain& tools) {
    const fs::path sdk = dir_ / (tools.Name + "-sdk");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"CC", tools.Cc}, {"AR", tools.Ar}, {"OBJCOPY", tools.Objcopy}, {"SAMPLE_CFLAGS", tools.Flags}};
    RunTool("/bin/bash", {BUILD_SAMPLE_SCRIPT, "archives", sdk.string()}, env);
    const fs::path sample = dir_ / (tools.Name + "-sample.elf");
    RunTool("/bin/bash", {BUILD_SAMPLE_SCRIPT, "firmware", sdk.string(), (dir_ / "raw.bin").string(), sample.string()},
        env);
    const fs::path program = dir_ / (tools.Name + "-program.elf");
    const fs::path source = dir_ / "program.c";
    fwtest::WriteFile(source, "const char text[] = \"read only\";\nint counter = 5;\nint zeroes[64];\n"
                              "void _start(void) { for (;;) counter += zeroes[counter & 63]; }\n");
    std::vector<std::string> args = {"-O2", "-nostdlib", "-static", "-Wl,--build-id", source.string(), "-o",
                                     program.string()};
    if (!tools.Flags.empty()) args.insert(args.begin(), tools.Flags);
    RunTool(tools.Cc, args);
    for (const fs::path& elf : {sample, program}) {
      const Bytes expected = ObjcopyBinary(tools.Objcopy, {}, elf, dir_ / "expected.bin");
      const fwtest::LoadedImage loaded = fwtest::LoadFlat(LoadFileFormat::Elf, fwtest::ReadFile(elf));
      ASSERT_TRUE(loaded.Ok) << elf << ": " << loaded.Message();
      EXPECT_TRUE(loaded.Flat == expected) << elf << " differs from objcopy's flat image";
    }
    // The sample names its block, 0x50 bytes into the image.
    const Bytes bytes = fwtest::ReadFile(sample);
    fwtest::SeekableMemorySource again(bytes);
    firmware::LoadFailure failure;
    EXPECT_EQ(firmware::FindElfSymbol(again, "fw_info", failure), 0x80000050u);
  }

  fwtest::TempDir dir_;
};

TEST_F(ElfOracle, HostCompilerElf64) { FlattensAsObjcopy({"host", HOST_CC, HOST_AR, OBJCOPY, ""}); }
TEST_F(ElfOracle, CrossCompilerElf32Little) {
  FlattensAsObjcopy({"arm", ARM_GCC, ARM_AR, ARM_OBJCOPY, ""});
}
TEST_F(ElfOracle, CrossCompilerElf32Big) {
  FlattensAsObjcopy({"armeb", ARM_GCC, ARM_AR, ARM_OBJCOPY, "-mbig-endian"});
}

// No compiler here makes 64-bit big-endian files: the tests' own builder
// does, and objcopy reads it as the generic elf64-big.
TEST_F(ElfOracle, BuiltElf64Big) {
  const Bytes elf = fwtest::BuildElf({true, true, true, 0x20},
                                     {{0x20, 0x20, Bytes(300, 0x11)}, {0x400, 0x9000, Bytes(40, 0x22), 400}});
  const fs::path file = dir_ / "built.elf";
  fwtest::WriteFile(file, elf);
  const Bytes expected = ObjcopyBinary(OBJCOPY, {"-I", "elf64-big", "--gap-fill=0x5A"}, file, dir_ / "e.bin");
  const fwtest::LoadedImage loaded = fwtest::LoadFlat(LoadFileFormat::Elf, elf, {0x5A, std::nullopt});
  ASSERT_TRUE(loaded.Ok) << loaded.Message();
  EXPECT_TRUE(loaded.Flat == expected);
}

}  // namespace
