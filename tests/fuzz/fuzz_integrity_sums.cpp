// fwcheck's own checksum engines on any bytes, at any alignment, cut anywhere.
// Each CRC-32 engine this processor can run (slicing, 128-bit folding,
// 512-bit folding, and whichever of them the dispatch picks) is called on its
// own, since builds with ISA-L never run them, and must give zlib's crc32
// from any starting CRC, in one piece and continued across the cut. The
// index-weighted word sum, fed in the same two pieces, and each engine of its
// word sum must give what a plain loop over the words gives.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "firmware/integrity_sums.h"

namespace {

namespace detail = firmware::detail;

// The input: one byte of misalignment (against a 64-byte boundary, the width
// of the widest load), four of the starting CRC, one placing the cut, then
// the data.
struct SumsInput {
  std::size_t Misalignment = 0;
  std::uint32_t StartCrc = 0;
  std::size_t Cut = 0;
  const std::uint8_t* Data = nullptr;
  std::size_t Length = 0;
};

constexpr std::size_t kHeaderLength = 6;

SumsInput ReadInput(const std::uint8_t* bytes, std::size_t size) {
  SumsInput input;
  input.Misalignment = bytes[0] % 64;
  input.StartCrc = bytes[1] | (bytes[2] << 8) | (bytes[3] << 16) | (static_cast<std::uint32_t>(bytes[4]) << 24);
  input.Data = bytes + kHeaderLength;
  input.Length = size - kHeaderLength;
  input.Cut = input.Length * bytes[5] / 255;
  return input;
}

// The data where the input says, and ending where its allocation ends, so
// that the sanitizer catches a load that runs one byte past it.
class PlacedData {
 public:
  explicit PlacedData(const SumsInput& input) {
    void* block = nullptr;
    if (posix_memalign(&block, 64, input.Misalignment + input.Length + (input.Misalignment + input.Length == 0))) {
      std::abort();
    }
    block_ = static_cast<std::uint8_t*>(block);
    if (input.Length != 0) std::memcpy(block_ + input.Misalignment, input.Data, input.Length);
    data_ = block_ + input.Misalignment;
  }
  ~PlacedData() { std::free(block_); }
  PlacedData(const PlacedData&) = delete;
  PlacedData& operator=(const PlacedData&) = delete;

  const std::uint8_t* Data() const { return data_; }

 private:
  std::uint8_t* block_ = nullptr;
  const std::uint8_t* data_ = nullptr;
};

using CrcEngine = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

void CheckCrcEngine(CrcEngine engine, const SumsInput& input, const std::uint8_t* data, std::uint32_t expected) {
  if (engine(input.StartCrc, data, input.Length) != expected) __builtin_trap();
  const std::uint32_t first = engine(input.StartCrc, data, input.Cut);
  if (engine(first, data + input.Cut, input.Length - input.Cut) != expected) __builtin_trap();
}

void CheckCrcEngines(const SumsInput& input, const std::uint8_t* data) {
  const auto expected = static_cast<std::uint32_t>(crc32_z(input.StartCrc, data, input.Length));
  CheckCrcEngine(detail::Crc32BySlicing, input, data, expected);
  if (detail::CarrylessFoldAvailable()) CheckCrcEngine(detail::Crc32ByFolding, input, data, expected);
  if (detail::WideFoldAvailable()) CheckCrcEngine(detail::Crc32ByWideFolding, input, data, expected);
  CheckCrcEngine(detail::Crc32OwnEngine, input, data, expected);
  CheckCrcEngine(firmware::UpdateCRC32, input, data, expected);
}

// The plain forms: the little-endian words one by one, and each plus its index.
std::uint32_t PlainWordSum(const std::uint8_t* data, std::size_t words) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < words; ++i) sum += static_cast<std::uint32_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return sum;
}

std::uint32_t PlainWordIndexSum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length / 2; ++i) {
    sum += static_cast<std::uint32_t>(data[2 * i] | (data[2 * i + 1] << 8)) + static_cast<std::uint32_t>(i);
  }
  return sum;
}

void CheckWordSums(const SumsInput& input, const std::uint8_t* data) {
  const std::size_t words = input.Length / 2;
  const std::uint32_t plain = PlainWordSum(data, words);
  if (detail::SumWordsPortable(data, words) != plain) __builtin_trap();
  if (detail::VectorWordSumAvailable() && detail::SumWordsByVector(data, words) != plain) __builtin_trap();
  firmware::WordIndexSum pieces;
  pieces.Update(data, input.Cut);
  pieces.Update(data + input.Cut, input.Length - input.Cut);
  if (pieces.Value() != PlainWordIndexSum(data, input.Length)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < kHeaderLength) return 0;
  const SumsInput input = ReadInput(bytes, size);
  const PlacedData placed(input);
  CheckCrcEngines(input, placed.Data());
  CheckWordSums(input, placed.Data());
  return 0;
}
