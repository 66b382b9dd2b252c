// Writes the seed inputs of every fuzzing harness, made by the tests' own
// builders, so that each campaign starts from inputs that reach deep into
// its program rather than from nothing:
//
//   make_fuzz_corpus DIR
//
// makes DIR/<harness>/<seed> for the harnesses fwcheck_run, markarc_dialogue,
// firmware_file, lz_stream and archive_scan.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/hostile_firmware_builder.h"
#include "tests/support/lz_encoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"
#include "tests/support/version_section_builder.h"

namespace {

namespace fs = std::filesystem;
using fwtest::Bytes;

class SeedFolder {
 public:
  SeedFolder(const fs::path& root, const std::string& harness) : folder_(root / harness) {
    fs::create_directories(folder_);
  }
  void Add(const std::string& name, const Bytes& bytes) const { fwtest::WriteFile(folder_ / name, bytes); }

 private:
  fs::path folder_;
};

void Append(Bytes& to, std::string_view text) { to.insert(to.end(), text.begin(), text.end()); }

// The harness's input: the words of the command line each ended by a NUL,
// the extra string behind '+', two bytes of read-buffer size, the image.
Bytes FwcheckInput(std::string_view method, std::string_view offset, std::string_view model,
                   const char* pseudo, std::uint16_t bufferSize, const Bytes& image) {
  Bytes input;
  for (std::string_view word : {method, offset, model}) {
    Append(input, word);
    input.push_back(0);
  }
  if (pseudo != nullptr) {
    input.push_back('+');
    Append(input, pseudo);
  }
  input.push_back(0);
  input.push_back(static_cast<std::uint8_t>(bufferSize));
  input.push_back(static_cast<std::uint8_t>(bufferSize >> 8));
  input.insert(input.end(), image.begin(), image.end());
  return input;
}

void WriteFwcheckSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "fwcheck_run");
  fwtest::VersionInfoImage crc(512, 0x50);
  crc.SealCrc();
  seeds.Add("crc_match", FwcheckInput("crc", "0x50", "KR38215", nullptr, 100, crc.Data()));
  fwtest::VersionInfoImage crcPseudo(256, 0x11);
  crcPseudo.SealCrc("PSEUDOSTR");
  seeds.Add("crc_pseudo", FwcheckInput("CRC", "17", "KR38215X", "PSEUDOSTR", 7, crcPseudo.Data()));
  fwtest::VersionInfoImage sum(400, 0);
  sum.SealSum();
  seeds.Add("sum_match", FwcheckInput("sum", "0", "KR38215", nullptr, 3, sum.Data()));
  fwtest::VersionInfoImage sumPseudo(256, 0x7F);
  sumPseudo.SealSum("abcde", 240);  // the block is odd-placed, its Checksum field no word
  seeds.Add("sum_pseudo", FwcheckInput("Sum", "0x7F", "KR38215", "abcde", 4095, sumPseudo.Data()));
  fwtest::VersionInfoFields wrong;
  wrong.Length = 12;
  seeds.Add("wrong_length", FwcheckInput("crc", "0x50", "KR38215", nullptr, 64, fwtest::VersionInfoImage(256, 0x50, wrong).Data()));
  seeds.Add("short_file", FwcheckInput("crc", "255", "KR", nullptr, 1, Bytes(260, 0x41)));
  seeds.Add("bad_offset", FwcheckInput("sum", "0x5O", "KR38215", "", 0, Bytes(64, 0)));
}

void WriteMarkarcSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "markarc_dialogue");
  const std::pair<const char*, const char*> inputs[] = {
      {"answered", "42\ny\n"},
      {"retyped", "abc\n42\nx\nn\n7\ny\n"},
      {"negative", "  -7\nY"},
      {"trailing_letters", "12abc\ny\n"},
      {"out_of_range", "2147483648\n-2147483648\ny\n"},
      {"no_answer", "5\n"},
      {"empty_lines", "\n\n\r\n9\n\nq\ny\n"},
  };
  for (const auto& [name, text] : inputs) seeds.Add(name, fwtest::ToBytes(text));
}

Bytes SectionOfThreeRecords() {
  return fwtest::BuildVersionSection({
      {"libx", "1.00.000", "Jun 11 2024 12:34:56", 123},
      {"Bcd", "2.0", "Jan  2 2024 08:00:00", std::nullopt},
      {"a_b", "0.9", "Mar  3 2023 23:59:59", 256, false},
  });
}

void WriteFirmwareSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "firmware_file");
  const Bytes section = SectionOfThreeRecords();
  const Bytes plain = fwtest::BuildPlainImage(4096, fwtest::BinInfoPlace::At0, section, 2048);
  seeds.Add("plain", plain);
  seeds.Add("plain_dsp", fwtest::BuildPlainImage(4096, fwtest::BinInfoPlace::At1024ByDsp, section, 3000));
  seeds.Add("wholly_compressed", fwtest::BuildWhollyCompressedFile(fwtest::MakeImageBytes(8192, section, 5000)));
  Bytes partialImage = fwtest::MakeImageBytes(8192, section, 6000);
  seeds.Add("partially_compressed",
            fwtest::BuildPartiallyCompressedFile(partialImage, 2048, fwtest::BinInfoPlace::At1024ByDram));
  seeds.Add("huge_claim", fwtest::OneLiteralClaimingImageOf(0xFFFFFFFFu));
  seeds.Add("repeated_record", fwtest::RecordRepeatedByBackReference(1u << 16));
  seeds.Add("short_records", fwtest::PlainImageOfShortRecords(2048));
}

// The harness's input: three bytes of output capacity (20 bits used), one of piece size, the stream.
Bytes LzInput(std::size_t capacity, std::uint8_t pieceSize, const Bytes& stream) {
  Bytes input = {static_cast<std::uint8_t>(capacity), static_cast<std::uint8_t>(capacity >> 8),
                 static_cast<std::uint8_t>(capacity >> 16), pieceSize};
  input.insert(input.end(), stream.begin(), stream.end());
  return input;
}

void WriteLzSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "lz_stream");
  const Bytes image = fwtest::MakeImageBytes(48 * 1024, SectionOfThreeRecords(), 30000);
  seeds.Add("image", LzInput(image.size(), 13, fwtest::EncodeLz(image, 0xAA)));
  seeds.Add("image_cut_short", LzInput(20000, 255, fwtest::EncodeLz(image, 0x00)));
  Bytes text;
  for (int i = 0; i < 2000; ++i) Append(text, "lib#1.0_Dec 17 2026 12:34:56_,REV");
  seeds.Add("repeats", LzInput(text.size(), 0, fwtest::EncodeLz(text, 0x5F)));
  fwtest::LzStreamWriter writer(0x01);
  writer.Byte('a').Byte('b').BackReference(40000, 2, 3, 2).Byte(0x01).BackReference(0, 1, 2, 1);
  seeds.Add("long_run", LzInput(64 * 1024, 2, writer.Stream()));
}

void WriteArchiveSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "archive_scan");
  seeds.Add("unstamped", fwtest::BuildLibraryArchive().Data);
  fwtest::LibVersionRecordText stamped;
  stamped.RevisionField = fwtest::RevisionFieldBytes(258);
  seeds.Add("stamped", fwtest::BuildLibraryArchive(stamped).Data);
  seeds.Add("bare_pattern", fwtest::ToBytes(" 12:34:56_,REV------------"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  WriteFwcheckSeeds(root);
  WriteMarkarcSeeds(root);
  WriteFirmwareSeeds(root);
  WriteLzSeeds(root);
  WriteArchiveSeeds(root);
  return 0;
}
