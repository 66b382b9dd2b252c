// The CRC-32 engines side by side on the same buffers, and the checksum.
//
//   build/bench/sums_benchmark [benchmark flags]
//
// Each engine is its own family at 4 KiB (in the first-level cache), 1 MiB
// (in the second-level cache) and 256 MiB (from memory):
//   Crc32_OwnEngine  this project's own engine, what builds without ISA-L run
//   Crc32_Fwcheck    what fwcheck runs: ISA-L where the build has it
//   Crc32_Isal       ISA-L's crc32_gzip_refl, called directly
//   Crc32_Zlib       zlib's crc32
//   Crc32_Libdeflate libdeflate's libdeflate_crc32
// The families run in this order, our own first: code that uses the 512-bit
// registers (ISA-L, our widest folding) leaves the processor in a state where
// legacy-encoded SSE code runs at half speed. Our kernels are VEX- or
// EVEX-encoded and immune, but a fixed order keeps the comparison honest for
// any engine that is not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/integrity_sums.h"

#if BENCH_HAVE_ZLIB
#include <zlib.h>
#endif
#if BENCH_HAVE_ISAL
#include <isa-l/crc.h>
#endif
#if BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// One buffer of the largest size, filled once with a fast generator; every
// size reads its first bytes.
const std::vector<std::uint8_t>& Data() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> bytes(std::size_t{256} << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(bytes.data() + i, &x, 8);
    }
    return bytes;
  }();
  return data;
}

template <typename Sum>
void RunSum(benchmark::State& state, Sum sum) {
  const std::uint8_t* data = Data().data();
  const auto length = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::uint32_t value = sum(data, length);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Crc32_OwnEngine(benchmark::State& state) {
  RunSum(state, [](const std::uint8_t* p, std::size_t n) { return firmware::detail::Crc32OwnEngine(0, p, n); });
}

void Crc32_Fwcheck(benchmark::State& state) {
  RunSum(state, [](const std::uint8_t* p, std::size_t n) { return firmware::UpdateCRC32(0, p, n); });
}

#if BENCH_HAVE_ZLIB
void Crc32_Zlib(benchmark::State& state) {
  RunSum(state, [](const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32_z(0, p, n));
  });
}
#endif

#if BENCH_HAVE_LIBDEFLATE
void Crc32_Libdeflate(benchmark::State& state) {
  RunSum(state, [](const std::uint8_t* p, std::size_t n) { return libdeflate_crc32(0, p, n); });
}
#endif

#if BENCH_HAVE_ISAL
void Crc32_Isal(benchmark::State& state) {
  RunSum(state, [](const std::uint8_t* p, std::size_t n) { return crc32_gzip_refl(0, p, n); });
}
#endif

void Checksum_Portable(benchmark::State& state) {
  RunSum(state, [](const std::uint8_t* p, std::size_t n) { return firmware::detail::SumWordsPortable(p, n / 2); });
}

void Checksum_Fwcheck(benchmark::State& state) {
  RunSum(state, [](const std::uint8_t* p, std::size_t n) {
    firmware::WordIndexSum sum;
    sum.Update(p, n);
    return sum.Value();
  });
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(4 << 10)->Arg(1 << 20)->Arg(256 << 20);
}

BENCHMARK(Crc32_OwnEngine)->Apply(Sizes);
BENCHMARK(Crc32_Fwcheck)->Apply(Sizes);
#if BENCH_HAVE_ZLIB
BENCHMARK(Crc32_Zlib)->Apply(Sizes);
#endif
#if BENCH_HAVE_LIBDEFLATE
BENCHMARK(Crc32_Libdeflate)->Apply(Sizes);
#endif
#if BENCH_HAVE_ISAL
BENCHMARK(Crc32_Isal)->Apply(Sizes);
#endif
BENCHMARK(Checksum_Portable)->Apply(Sizes);
BENCHMARK(Checksum_Fwcheck)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
