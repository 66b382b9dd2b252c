// How long listing a large firmware image takes next to merely reading it.
// Built only where Google Benchmark is installed; not part of the test run.
//
//   build/tests/libsurvey_benchmark [--image-mib=N] [benchmark flags]
//   build/tests/libsurvey_benchmark [--image-mib=N] --write-images=DIR
//   build/tests/libsurvey_benchmark --write-hostile=DIR
//
// The second form only writes plain.bin, compressed.bin and partial.bin into
// DIR, for timing the program itself against reading the same files. The
// third writes the small files that ask for much (hostile-18.bin: a header
// claiming 4 GiB; hostile-32.bin: back-references of 4 GiB; hostile-128.bin:
// one record repeated over 1 GiB; records-16m.bin and records-1m.bin: the
// same over 16 MiB and 1 MiB, small enough to list in every format;
// records-64.bin: a plain 64 MiB image of nothing but records; far-1g.bin and
// far-1.75g.bin: an image held 1 GiB and 1.75 GiB deep by one back-reference;
// repeat-2g.bin: 72 bytes that expand to nearly 2 GiB, all of which a pipe
// keeps), for measuring the program's memory and time on them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/firmware_input.h"
#include "libsurvey/lister_driver.h"
#include "firmware/lz_decoder.h"
#include "firmware/version_section.h"
#include "tests/support/ample_budget.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/hostile_firmware_builder.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_section_builder.h"

namespace {

using fwtest::Bytes;

std::size_t gImageMiB = 256;

// The section near the end, so that every scan crosses the whole image.
Bytes MakeLargeImage() { return fwtest::BuildLargeSurveyImage(gImageMiB << 20); }

struct Fixture {
  fwtest::TempDir Dir;
  std::string PlainPath;
  std::string CompressedPath;
  std::string PartialPath;
  Bytes Stream;
  std::size_t ImageSize = 0;
};

Fixture& Files() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    Bytes image = MakeLargeImage();
    f->ImageSize = image.size();
    f->PlainPath = (f->Dir / "plain.bin").string();
    fwtest::WriteFile(f->PlainPath, image);
    const Bytes compressed = fwtest::BuildWhollyCompressedFile(image);
    f->Stream.assign(compressed.begin() + 16, compressed.end());
    f->CompressedPath = (f->Dir / "compressed.bin").string();
    fwtest::WriteFile(f->CompressedPath, compressed);
    f->PartialPath = (f->Dir / "partial.bin").string();
    fwtest::WriteFile(f->PartialPath, fwtest::BuildPartiallyCompressedFile(image, 64 * 1024, fwtest::BinInfoPlace::At0));
    return f;
  }();
  return *fixture;
}

// The plain image read to its end as libsurvey reads it, and nothing more.
void BM_ReadFile(benchmark::State& state) {
  const std::string& path = Files().PlainPath;
  for (auto _ : state) {
    fwcommon::FileSource file(path.c_str());
    firmware::FirmwareReader reader(file);
    if (!file.Open() || !reader.Start()) state.SkipWithError("read");
    reader.DrainToEnd();
    if (reader.Offset() != Files().ImageSize) state.SkipWithError("read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Files().ImageSize));
}

void RunLister(benchmark::State& state, const std::string& path) {
  std::FILE* sink = std::fopen("/dev/null", "wb");
  const char* argv[] = {"libsurvey", path.c_str()};
  for (auto _ : state) {
    if (libsurvey::RunLibSurvey(2, argv, sink, stderr) != 0) state.SkipWithError("listing failed");
  }
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Files().ImageSize));
}

void BM_ListPlainFile(benchmark::State& state) { RunLister(state, Files().PlainPath); }
void BM_ListCompressedFile(benchmark::State& state) { RunLister(state, Files().CompressedPath); }
void BM_ListPartialFile(benchmark::State& state) { RunLister(state, Files().PartialPath); }

// The decoder through a window of `windowSize` bytes, made anew as the
// container makes it for each image, fed 128 KiB of stream at a time.
void DecodeThroughWindowOf(benchmark::State& state, std::size_t windowSize) {
  const Bytes& stream = Files().Stream;
  constexpr std::size_t kPiece = 128 * 1024;
  for (auto _ : state) {
    firmware::LzWindow window(windowSize, [](void*, const std::uint8_t*, std::size_t) {}, nullptr,
                              fwtest::AmpleBudget());
    firmware::LzStreamDecoder decoder(&window, Files().ImageSize, Files().ImageSize);
    for (std::size_t at = 0; at < stream.size(); at += kPiece) {
      decoder.Feed(stream.data() + at, std::min(kPiece, stream.size() - at));
    }
    benchmark::DoNotOptimize(decoder.Produced());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Files().ImageSize));
}

// Into memory as large as the whole image, against a 16 MiB window.
void BM_DecodeIntoWholeImage(benchmark::State& state) { DecodeThroughWindowOf(state, Files().ImageSize); }
void BM_DecodeThroughWindow(benchmark::State& state) { DecodeThroughWindowOf(state, 16u << 20); }

void BM_FindVersionTag(benchmark::State& state) {
  Bytes image(Files().ImageSize, 'v');  // dense with the tag's first letter
  for (auto _ : state) {
    benchmark::DoNotOptimize(firmware::FindVersionTag(image.data(), image.data() + image.size() - 18,
                                                       "version_info_begin"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListPlainFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListCompressedFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListPartialFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeIntoWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeThroughWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindVersionTag)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

void WriteImages(const std::string& dir) {
  Bytes image = MakeLargeImage();
  fwtest::WriteFile(dir + "/plain.bin", image);
  fwtest::WriteFile(dir + "/compressed.bin", fwtest::BuildWhollyCompressedFile(image));
  fwtest::WriteFile(dir + "/partial.bin",
                    fwtest::BuildPartiallyCompressedFile(image, 64 * 1024, fwtest::BinInfoPlace::At0));
}

void WriteHostileFiles(const std::string& dir) {
  fwtest::WriteFile(dir + "/hostile-18.bin", fwtest::OneLiteralClaimingImageOf(0xFFFFFFFFu));
  fwtest::WriteFile(dir + "/hostile-32.bin", fwtest::BackReferencesOf4GiB(0xFFFFFFFFu));
  fwtest::WriteFile(dir + "/hostile-128.bin", fwtest::RecordRepeatedByBackReference(1u << 30));
  fwtest::WriteFile(dir + "/far-1g.bin", fwtest::BackReferenceFrom(1u << 30));
  fwtest::WriteFile(dir + "/far-1.75g.bin", fwtest::BackReferenceFrom(7u << 28));
  fwtest::WriteFile(dir + "/repeat-2g.bin", fwtest::OneByteRepeatedTo2GiB());
  fwtest::WriteFile(dir + "/records-16m.bin", fwtest::RecordRepeatedByBackReference(16u << 20));
  fwtest::WriteFile(dir + "/records-1m.bin", fwtest::RecordRepeatedByBackReference(1u << 20));
  fwtest::WriteFile(dir + "/records-64.bin", fwtest::PlainImageOfShortRecords(64u << 20));
}

int main(int argc, char** argv) {
  std::vector<char*> rest;
  std::string writeDir;
  std::string hostileDir;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--image-mib=", 12) == 0) {
      gImageMiB = std::strtoul(argv[i] + 12, nullptr, 10);
    } else if (std::strncmp(argv[i], "--write-images=", 15) == 0) {
      writeDir = argv[i] + 15;
    } else if (std::strncmp(argv[i], "--write-hostile=", 16) == 0) {
      hostileDir = argv[i] + 16;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!writeDir.empty()) WriteImages(writeDir);
  if (!hostileDir.empty()) WriteHostileFiles(hostileDir);
  if (!writeDir.empty() || !hostileDir.empty()) return 0;
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
