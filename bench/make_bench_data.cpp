// Writes the data that compare.sh times the programs on, with the builders
// that make the tests' fixtures:
//
//   make_bench_data fwcheck-image PATH MIB crc|sum   sealed image with its block at 0x50
//   make_bench_data survey-plain PATH MIB            plain image, version section near its end
//   make_bench_data survey-compressed PATH MIB       the same image wholly compressed
//   make_bench_data survey-far PATH MIB              the same image compressed as another
//       encoder may write it: long matches whose sources reach up to 16 MiB back
//   make_bench_data archive-tree DIR GROUPS FOLDERS FILES
//       GROUPS folders of FOLDERS folders each; every one of those holds one
//       library archive with a revision placeholder and FILES - 1 other files
//   make_bench_data archive-folder DIR COUNT         COUNT archives in one folder
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/lz_encoder.h"

#include "tests/support/archive_builder.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"
#include "tests/support/version_section_builder.h"

namespace {

using fwtest::Bytes;

std::size_t Number(const char* text) { return static_cast<std::size_t>(std::strtoull(text, nullptr, 10)); }

int WriteFwcheckImage(const std::string& path, std::size_t mib, const std::string& method) {
  fwtest::VersionInfoImage image(mib << 20, 0x50);
  if (method == "crc") {
    image.SealCrc();
  } else {
    image.SealSum();
  }
  fwtest::WriteFile(path, image.Data());
  return 0;
}

Bytes SurveyImage(std::size_t mib) { return fwtest::BuildLargeSurveyImage(mib << 20); }

// An encoder other than ours: each hash of four bytes keeps the first
// position that had it until that lies 16 MiB back, so that repeats are
// taken from as far back as the stream allows them, and a match is taken
// only from 64 bytes on and runs as long as it lasts. libsurvey then needs a
// 16 MiB window, larger than the processor's second-level cache, and
// copies from far back.
Bytes EncodeReachingFarBack(const Bytes& data, std::uint8_t marker) {
  constexpr std::size_t kReach = std::size_t{16} << 20;
  constexpr std::size_t kShortest = 64;
  constexpr unsigned kBits = 20;
  std::vector<std::uint32_t> first(std::size_t{1} << kBits, UINT32_MAX);
  fwtest::LzStreamWriter out(marker);
  const auto hashAt = [&](std::size_t pos) {
    std::uint32_t word;
    std::memcpy(&word, data.data() + pos, sizeof word);
    return (word * 2654435761u) >> (32 - kBits);
  };
  std::size_t pos = 0;
  while (pos + kShortest <= data.size()) {
    std::uint32_t& entry = first[hashAt(pos)];
    if (entry != UINT32_MAX && pos - entry <= kReach) {
      std::size_t length = 0;
      const std::size_t limit = std::min<std::size_t>(data.size() - pos, UINT32_MAX >> 4);
      while (length < limit && data[entry + length] == data[pos + length]) ++length;
      if (length >= kShortest) {
        out.BackReference(static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(pos - entry));
        pos += length;
        continue;
      }
    } else {
      entry = static_cast<std::uint32_t>(pos);
    }
    out.Byte(data[pos++]);
  }
  while (pos < data.size()) out.Byte(data[pos++]);
  return out.Stream();
}

void WriteArchive(const std::filesystem::path& path, std::size_t n) {
  fwtest::LibVersionRecordText record;
  record.LibName = "lib" + std::to_string(n);
  fwtest::WriteFile(path, fwtest::BuildLibraryArchive(record).Data);
}

// Sources, headers and objects of a few hundred bytes to a few KiB beside the archive.
void WriteOtherFile(const std::filesystem::path& folder, std::size_t n) {
  static const char* const kExtensions[] = {".c", ".h", ".o", ".txt"};
  const std::string name = "file" + std::to_string(n) + kExtensions[n % 4];
  fwtest::WriteFile(folder / name, std::string(300 + (n * 2654435761u) % 4000, static_cast<char>('a' + n % 26)));
}

int WriteArchiveTree(const std::filesystem::path& root, std::size_t groups, std::size_t folders,
                     std::size_t files) {
  std::size_t n = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    for (std::size_t f = 0; f < folders; ++f) {
      const std::filesystem::path folder = root / ("group" + std::to_string(g)) / ("lib" + std::to_string(f));
      std::filesystem::create_directories(folder);
      WriteArchive(folder / ("lib" + std::to_string(n) + ".a"), n);
      for (std::size_t i = 1; i < files; ++i) WriteOtherFile(folder, n * files + i);
      ++n;
    }
  }
  return 0;
}

int WriteArchiveFolder(const std::filesystem::path& folder, std::size_t count) {
  std::filesystem::create_directories(folder);
  for (std::size_t n = 0; n < count; ++n) WriteArchive(folder / ("lib" + std::to_string(n) + ".a"), n);
  return 0;
}

int Usage() {
  std::fputs("usage: make_bench_data fwcheck-image PATH MIB crc|sum\n"
             "       make_bench_data survey-plain|survey-compressed|survey-far PATH MIB\n"
             "       make_bench_data archive-tree DIR GROUPS FOLDERS FILES\n"
             "       make_bench_data archive-folder DIR COUNT\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "fwcheck-image" && (args[3] == "crc" || args[3] == "sum")) {
    return WriteFwcheckImage(args[1], Number(args[2].c_str()), args[3]);
  }
  if (args.size() == 3 && args[0] == "survey-plain") {
    fwtest::WriteFile(args[1], SurveyImage(Number(args[2].c_str())));
    return 0;
  }
  if (args.size() == 3 && args[0] == "survey-compressed") {
    fwtest::WriteFile(args[1], fwtest::BuildWhollyCompressedFile(SurveyImage(Number(args[2].c_str()))));
    return 0;
  }
  if (args.size() == 3 && args[0] == "survey-far") {
    const Bytes image = SurveyImage(Number(args[2].c_str()));
    fwtest::BfcOptions options;
    options.Marker = firmware::ChooseLzMarker(image);
    options.Stream = EncodeReachingFarBack(image, options.Marker);
    fwtest::WriteFile(args[1], fwtest::BuildWhollyCompressedFile(image, options));
    return 0;
  }
  if (args.size() == 5 && args[0] == "archive-tree") {
    return WriteArchiveTree(args[1], Number(args[2].c_str()), Number(args[3].c_str()), Number(args[4].c_str()));
  }
  if (args.size() == 3 && args[0] == "archive-folder") return WriteArchiveFolder(args[1], Number(args[2].c_str()));
  return Usage();
}
