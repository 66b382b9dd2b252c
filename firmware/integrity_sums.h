// The two integrity methods of a firmware image: CRC-32 with a separate
// length check, and the 16-bit index-weighted checksum. Both run over the
// check data: the image from its first byte, optionally followed by an extra
// string zero-filled to a multiple of 4 bytes. Both are kept as running sums
// so that the check data can be fed in pieces of any size as it is read; the
// result never depends on where the pieces were cut.
#pragma once

#include <cstddef>
#include <cstdint>

namespace firmware {

using Crc32Table = std::uint32_t[256];

// The room the extra string takes behind the image: its length rounded up to 4.
constexpr std::size_t PseudoAreaSize(std::size_t pseudoLength) {
  return (pseudoLength + 3) & ~std::size_t{3};
}

// True when LENGTH_CHECK XOR BINARY_TAG of the block equals the image length.
bool VerifyLengthCheck(const std::uint8_t* block, std::uint32_t imageLength);

// The CRC-32 polynomial P = 0x04C11DB7, bit-reflected as the register holds it.
inline constexpr std::uint32_t kCrcPolynomialReflected = 0xEDB88320u;

// The byte-at-a-time CRC-32 table of the reflected polynomial:
// entry n is the register after feeding the byte n into a register of 0. The
// sliced CRC builds its first table with this very function.
constexpr void MakeCRC32Table(Crc32Table table) {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t x = n;
    for (int bit = 0; bit < 8; ++bit) x = (x & 1u) ? (x >> 1) ^ kCrcPolynomialReflected : x >> 1;
    table[n] = x;
  }
}

// Continues a CRC-32 (ISO-HDLC / IEEE 802.3, as zlib and PNG use it) over
// `length` more bytes: `crc` is the CRC of the bytes before, 0 for none, the
// same convention as zlib's crc32(). Uses the fastest engine of the build.
std::uint32_t UpdateCRC32(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

// The CRC-32 of bytes A followed by bytes B, from the CRC-32 of each and
// the length of B, without the bytes themselves.
std::uint32_t CombineCRC32(std::uint32_t crcFirst, std::uint32_t crcSecond, std::uint64_t secondLength);

// The CRC-32 of the check data fed so far.
class Crc32Sum {
 public:
  void Update(const std::uint8_t* data, std::size_t length) {
    crc_ = UpdateCRC32(crc_, data, length);
    length_ += length;
  }
  // Feeds `count` zero bytes.
  void UpdateWithZeros(std::size_t count);
  // Continues with the bytes that `later` was fed, as if they had been fed here.
  void Append(const Crc32Sum& later) {
    crc_ = CombineCRC32(crc_, later.crc_, later.length_);
    length_ += later.length_;
  }
  std::uint32_t Value() const { return crc_; }

 private:
  std::uint32_t crc_ = 0;
  std::uint64_t length_ = 0;
};

// The 32-bit sum (wrapping) of every little-endian 16-bit word of the check
// data plus its index. The index counts on across pieces, and a piece may end
// in the middle of a word: its first byte is held until the next piece brings
// the second. A last odd byte never takes part, like the tail of a one-shot sum.
class WordIndexSum {
 public:
  void Update(const std::uint8_t* data, std::size_t length);
  // Continues with the words that `later` was fed, whose indices count on
  // from this sum's. This sum must have been fed an even count of bytes, so
  // that no word is cut in two between them.
  void Append(const WordIndexSum& later);
  std::uint32_t Value() const;

 private:
  std::uint32_t wordSum_ = 0;  // wraps modulo 2^32, as the total does
  std::uint64_t words_ = 0;
  bool holdsLowByte_ = false;
  std::uint8_t lowByte_ = 0;
};

// The checksum of the check data: the two's complement of its word sum cut
// to 16 bits. 0 means the image matches.
constexpr std::uint16_t Checksum16(std::uint32_t wordSum) {
  return static_cast<std::uint16_t>((0x10000u - (wordSum & 0xFFFFu)) & 0xFFFFu);
}

// The engines behind UpdateCRC32, each continuing a CRC the way UpdateCRC32
// does; open to the tests so that each is proved against the standard CRC on
// every machine that can run it. The slicing and folding forms are this
// project's own and are always built; the ISA-L form exists only in builds
// that found the library, and there UpdateCRC32 always runs it.
namespace detail {
std::uint32_t Crc32BySlicing(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
bool CarrylessFoldAvailable();
std::uint32_t Crc32ByFolding(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
// The folding with 512-bit registers (AVX-512 and VPCLMULQDQ).
bool WideFoldAvailable();
std::uint32_t Crc32ByWideFolding(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
// The widest folding the processor can run, slicing where it has none: what
// builds without ISA-L run.
std::uint32_t Crc32OwnEngine(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
// ISA-L's crc32_gzip_refl. Defined only in builds with ISA-L: a build without
// it has no stand-in of this name.
std::uint32_t Crc32ByIsal(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

// The sum of the little-endian 16-bit words of `2 * words` bytes, wrapping
// modulo 2^32: the vector form where the processor has AVX2, the portable one
// otherwise and in the tests.
std::uint32_t SumWords(const std::uint8_t* data, std::size_t words);
std::uint32_t SumWordsPortable(const std::uint8_t* data, std::size_t words);
bool VectorWordSumAvailable();
std::uint32_t SumWordsByVector(const std::uint8_t* data, std::size_t words);
}  // namespace detail

}  // namespace firmware
