// The LZ decoder on three kinds of data, against memcpy of the same output,
// which is as fast as producing those bytes can be; and the encoder that
// fwseal packs with, on the same data, with the stream's size as a share of
// the data ("ratio"). The decoder runs as
// libsurvey runs it: the stream fed in the reader's pieces, the output through
// a window as long as the container would make it, which hands each byte on
// (here into one area, so that the output can be checked).
//
//   build/bench/lz_decoder_benchmark [benchmark flags]
//
// Every data set is encoded by fwseal's encoder. Literals: random bytes, which
// it leaves as literals (the marker, where it occurs, is escaped) since it
// takes only matches that make the stream shorter. Matches:
// text of repeated words, mostly short back-references with a few literals
// between them. Runs: long runs of one byte, a few back-references of offset 1
// that each copy thousands of bytes onto themselves. Mixed: slices of 4 KiB of
// the three kinds of data in turn, as an image of code, text and padding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/firmware_input.h"
#include "firmware/lz_decoder.h"
#include "firmware/lz_encoder.h"
#include "tests/support/ample_budget.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/lz_whole_decoder.h"

namespace {

using fwtest::Bytes;

constexpr std::size_t kOutputSize = std::size_t{16} << 20;
constexpr std::uint8_t kMarker = 0xAA;

Bytes LiteralHeavy() {
  Bytes bytes(kOutputSize);
  std::uint64_t x = 0x243F6A8885A308D3ull;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

Bytes MatchHeavy() {
  static const char* const kWords[] = {"firmware ", "version ", "library ", "build ", "image ", "stream ",
                                       "offset ",   "length ",  "marker ",  "record ", "section ", "archive "};
  Bytes bytes;
  bytes.reserve(kOutputSize);
  std::uint32_t x = 12345;
  while (bytes.size() < kOutputSize) {
    x = x * 1103515245u + 12345u;
    const char* word = kWords[(x >> 16) % 12];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
    if ((x >> 8) % 16 == 0) bytes.push_back(static_cast<std::uint8_t>('0' + (x >> 20) % 10));
  }
  bytes.resize(kOutputSize);
  return bytes;
}

Bytes LongRuns() {
  Bytes bytes;
  bytes.reserve(kOutputSize);
  std::uint32_t x = 777;
  while (bytes.size() < kOutputSize) {
    x = x * 1103515245u + 12345u;
    bytes.insert(bytes.end(), 4096 + (x >> 16) % 60000, static_cast<std::uint8_t>(x >> 24));
  }
  bytes.resize(kOutputSize);
  return bytes;
}

// Every 4 KiB, the next kind of data in turn.
Bytes Mixed() {
  const Bytes kinds[] = {LiteralHeavy(), MatchHeavy(), LongRuns()};
  constexpr std::size_t kSlice = 4096;
  Bytes bytes(kOutputSize);
  for (std::size_t at = 0; at < kOutputSize; at += kSlice) {
    const Bytes& from = kinds[at / kSlice % 3];
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), kSlice, bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return bytes;
}

struct Workload {
  Bytes Plain;
  Bytes Stream;
  std::size_t WindowSize = 0;
};

// The container's window: as long as the longest back-reference, and at
// least 1 MiB.
std::size_t WindowFor(const Bytes& stream, std::size_t outputSize) {
  firmware::LzStreamDecoder measure(nullptr, outputSize, outputSize);
  measure.Feed(stream.data(), stream.size());
  return std::max<std::size_t>(measure.LongestStoredDistance(), std::size_t{1} << 20);
}

Workload Encode(Bytes plain) {
  Workload w;
  w.Stream = fwtest::EncodeLz(plain, kMarker);
  w.WindowSize = WindowFor(w.Stream, plain.size());
  w.Plain = std::move(plain);
  return w;
}

enum Kind { kLiterals, kMatches, kRuns, kMixed };

// Made on first use, so that a filtered run encodes only what it times.
const Workload& Load(Kind kind) {
  switch (kind) {
    case kLiterals: {
      static const Workload w = Encode(LiteralHeavy());
      return w;
    }
    case kMixed: {
      static const Workload w = Encode(Mixed());
      return w;
    }
    case kMatches: {
      static const Workload w = Encode(MatchHeavy());
      return w;
    }
    case kRuns:
      break;
  }
  static const Workload w = Encode(LongRuns());
  return w;
}

// Output bytes a second, also in decimal GB (shown as GB/s) as the figures
// elsewhere are.
void ReportSpeed(benchmark::State& state, std::size_t outputSize) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputSize));
  state.counters["GB"] =
      benchmark::Counter(static_cast<double>(outputSize) / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

void LzDecode(benchmark::State& state, Kind kind) {
  const Workload& w = Load(kind);
  constexpr std::size_t kPiece = firmware::FirmwareReader::kPieceSize;
  Bytes output(w.Plain.size());
  for (auto _ : state) {
    fwtest::LzAreaFill fill{output.data()};
    firmware::LzWindow window(w.WindowSize, fwtest::LzAreaFill::Drain, &fill, fwtest::AmpleBudget());
    firmware::LzStreamDecoder decoder(&window, output.size(), output.size());
    for (std::size_t at = 0; at < w.Stream.size(); at += kPiece) {
      decoder.Feed(w.Stream.data() + at, std::min(kPiece, w.Stream.size() - at));
      window.Flush();
    }
    benchmark::DoNotOptimize(decoder.Produced());
    if (decoder.Produced() != w.Plain.size()) state.SkipWithError("the stream did not decode to its data");
  }
  if (output != w.Plain) state.SkipWithError("the decoded data differs");
  ReportSpeed(state, w.Plain.size());
  state.counters["ratio"] = static_cast<double>(w.Stream.size()) / static_cast<double>(w.Plain.size());
}

void MemcpyOfTheOutput(benchmark::State& state, Kind kind) {
  const Workload& w = Load(kind);
  Bytes output(w.Plain.size());
  for (auto _ : state) {
    std::memcpy(output.data(), w.Plain.data(), w.Plain.size());
    benchmark::ClobberMemory();
  }
  ReportSpeed(state, w.Plain.size());
}

// The encoder as fwseal runs it: the rarest byte chosen as marker, the
// stream handed on in pieces (here only counted).
void LzEncode(benchmark::State& state, Kind kind) {
  const Workload& w = Load(kind);
  struct Count final : firmware::LzStreamSink {
    std::size_t Bytes = 0;
    bool Take(const std::uint8_t*, std::size_t count) override {
      Bytes += count;
      return true;
    }
  };
  std::size_t streamSize = 0;
  for (auto _ : state) {
    Count count;
    if (firmware::EncodeLz(w.Plain, firmware::ChooseLzMarker(w.Plain), count) != firmware::LzEncodeOutcome::Done) {
      state.SkipWithError("the encoder failed");
    }
    streamSize = count.Bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.Plain.size()));
  state.counters["ratio"] = static_cast<double>(streamSize) / static_cast<double>(w.Plain.size());
}

BENCHMARK_CAPTURE(LzEncode, Literals, kLiterals)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LzEncode, Matches, kMatches)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LzEncode, Runs, kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LzDecode, Literals, kLiterals)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemcpyOfTheOutput, Literals, kLiterals)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LzDecode, Matches, kMatches)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemcpyOfTheOutput, Matches, kMatches)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LzDecode, Runs, kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemcpyOfTheOutput, Runs, kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LzDecode, Mixed, kMixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemcpyOfTheOutput, Mixed, kMixed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
