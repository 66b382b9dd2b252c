#include "fwcheck/integrity_sums.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FWCHECK_HAVE_CLMUL 1
#else
#define FWCHECK_HAVE_CLMUL 0
#endif

#include "fwcheck/version_info.h"

namespace fwcheck {
namespace {

constexpr std::uint32_t kCrcPolynomialReflected = 0xEDB88320u;

constexpr std::uint32_t CrcOfByte(std::uint32_t n) {
  std::uint32_t x = n;
  for (int bit = 0; bit < 8; ++bit) x = (x & 1u) ? (x >> 1) ^ kCrcPolynomialReflected : x >> 1;
  return x;
}

// Slicing-by-16. Table k maps a byte to the CRC contribution of that byte
// followed by k zero bytes: Table[k][n] = (Table[k-1][n] >> 8) ^ Table[0][Table[k-1][n] & 0xFF],
// which is one more step of the byte-at-a-time recurrence fed with a zero byte.
// Because the CRC is linear over GF(2), the register after 16 bytes is the XOR
// of the contributions of each of the 16 bytes (the first four XORed with the
// register) shifted by its distance to the end of the block: exactly what 16
// steps of the byte-at-a-time loop compute, in one round of 16 lookups.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) t[0][n] = CrcOfByte(n);
  for (std::size_t k = 1; k < 16; ++k) {
    for (std::size_t n = 0; n < 256; ++n) {
      t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    }
  }
  return t;
}

constexpr SliceTables kSlice = MakeSliceTables();

}  // namespace

namespace detail {

std::uint32_t Crc32BySlicing(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
  while (length >= 16) {
    crc ^= GetLE32(p);
    crc = kSlice[15][crc & 0xFFu] ^ kSlice[14][(crc >> 8) & 0xFFu] ^
          kSlice[13][(crc >> 16) & 0xFFu] ^ kSlice[12][crc >> 24] ^ kSlice[11][p[4]] ^
          kSlice[10][p[5]] ^ kSlice[9][p[6]] ^ kSlice[8][p[7]] ^ kSlice[7][p[8]] ^
          kSlice[6][p[9]] ^ kSlice[5][p[10]] ^ kSlice[4][p[11]] ^ kSlice[3][p[12]] ^
          kSlice[2][p[13]] ^ kSlice[1][p[14]] ^ kSlice[0][p[15]];
    p += 16;
    length -= 16;
  }
  while (length-- != 0) crc = (crc >> 8) ^ kSlice[0][(crc ^ *p++) & 0xFFu];
  return crc;
}

#if FWCHECK_HAVE_CLMUL

bool CarrylessFoldAvailable() {
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
}

// Folding with carry-less multiplication. The data, read as one polynomial
// over GF(2) with the register XORed into its first four bytes, has the same
// CRC as any polynomial congruent to it modulo the CRC polynomial P once both
// are multiplied by the same power of x. A 128-bit block B followed by D more
// bits contributes B * x^D; its two 64-bit halves are multiplied by
// x^(D+32) mod P and x^(D-32) mod P (bit-reflected and shifted left by one to
// line up with the reflected product), which leaves a 96-bit value that is
// congruent and stands D bits further on, where it is XORed into the block
// that stands there. Four blocks are folded 512 bits at a time, then into one
// 128 bits at a time. The last 128-bit value is then run through the
// byte-at-a-time table from a register of 0, which gives exactly the register
// that the byte-at-a-time loop would have reached over the same bytes; the
// tail behind it follows byte by byte. The constants are x^n mod P for
// n = 4*128 + 32, 4*128 - 32, 128 + 32 and 128 - 32.
__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldBlock(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i LoadBlock(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse4.1")))
std::uint32_t Crc32ByFolding(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
  if (length < 64) return Crc32BySlicing(crc, p, length);
  const __m128i by512 = _mm_set_epi64x(0x1C6E41596LL, 0x154442BD4LL);
  const __m128i by128 = _mm_set_epi64x(0x0CCAA009ELL, 0x1751997D0LL);
  __m128i x0 = _mm_xor_si128(LoadBlock(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = LoadBlock(p + 16);
  __m128i x2 = LoadBlock(p + 32);
  __m128i x3 = LoadBlock(p + 48);
  p += 64;
  length -= 64;
  for (; length >= 64; p += 64, length -= 64) {
    x0 = FoldBlock(x0, by512, LoadBlock(p));
    x1 = FoldBlock(x1, by512, LoadBlock(p + 16));
    x2 = FoldBlock(x2, by512, LoadBlock(p + 32));
    x3 = FoldBlock(x3, by512, LoadBlock(p + 48));
  }
  x1 = FoldBlock(x0, by128, x1);
  x2 = FoldBlock(x1, by128, x2);
  x3 = FoldBlock(x2, by128, x3);
  for (; length >= 16; p += 16, length -= 16) x3 = FoldBlock(x3, by128, LoadBlock(p));
  std::uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x3);
  return Crc32BySlicing(Crc32BySlicing(0, last, sizeof last), p, length);
}

#else

bool CarrylessFoldAvailable() { return false; }

std::uint32_t Crc32ByFolding(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
  return Crc32BySlicing(crc, p, length);
}

#endif

}  // namespace detail

std::size_t AppendPseudoString(std::uint8_t* buffer, std::size_t imageLength, const char* pseudo) {
  const std::size_t pseudoLength = std::strlen(pseudo);
  if (pseudoLength == 0) return imageLength;
  const std::size_t area = PseudoAreaSize(pseudoLength);
  std::memset(buffer + imageLength, 0, area);
  std::memcpy(buffer + imageLength, pseudo, pseudoLength);
  return imageLength + area;
}

bool VerifyLengthCheck(const std::uint8_t* block, std::uint32_t imageLength) {
  return (GetLE32(block + kLengthCheckOffset) ^ GetLE32(block + kBinaryTagOffset)) == imageLength;
}

void MakeCRC32Table(Crc32Table table) {
  for (std::uint32_t n = 0; n < 256; ++n) table[n] = CrcOfByte(n);
}

std::uint32_t UpdateCRC32(const std::uint8_t* data, std::size_t length) {
  if (length == 0) return 0;
  const std::uint32_t crc = detail::CarrylessFoldAvailable()
                                ? detail::Crc32ByFolding(0xFFFFFFFFu, data, length)
                                : detail::Crc32BySlicing(0xFFFFFFFFu, data, length);
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t CalcCRC32(std::FILE* out, const std::uint8_t* data, std::size_t length) {
  const std::uint32_t crc_value = UpdateCRC32(data, length);
  std::fprintf(out, "#calculated crc_value: 0x%8X\n", crc_value);
  return crc_value;
}

namespace {

// The sum of the four 16-bit lanes of a 64-bit word.
std::uint64_t SumOfLanes(std::uint64_t lanes) {
  lanes = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
  return (lanes & 0xFFFFFFFFull) + (lanes >> 32);
}

// Sums the low (even) and the high (odd) bytes of the 16-bit words. On a
// little-endian machine eight bytes are taken at once: masking keeps the even
// bytes in four 16-bit lanes and shifting by 8 first keeps the odd ones. A
// lane gains at most 255 per step, so 256 steps cannot carry out of it before
// the lanes are added into the 64-bit totals.
void SumWordBytes(const std::uint8_t* data, std::size_t words, std::uint64_t& lowBytes,
                  std::uint64_t& highBytes) {
  std::size_t done = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    constexpr std::size_t kStepsPerRound = 256;
    const std::size_t steps = words / 4;
    for (std::size_t step = 0; step < steps;) {
      const std::size_t roundEnd = std::min(steps, step + kStepsPerRound);
      std::uint64_t lowLanes = 0;
      std::uint64_t highLanes = 0;
      for (; step < roundEnd; ++step) {
        std::uint64_t eight;
        std::memcpy(&eight, data + 8 * step, sizeof eight);
        lowLanes += eight & kEvenBytes;
        highLanes += (eight >> 8) & kEvenBytes;
      }
      lowBytes += SumOfLanes(lowLanes);
      highBytes += SumOfLanes(highLanes);
    }
    done = steps * 4;
  }
  for (std::size_t i = done; i < words; ++i) {
    lowBytes += data[2 * i];
    highBytes += data[2 * i + 1];
  }
}

}  // namespace

// Sum over i of (word_i + i), modulo 2^32, split into parts that need no
// per-word index: sum of words = sum of low bytes + 256 * sum of high bytes,
// and 0 + 1 + ... + (n-1) = n(n-1)/2. Addition modulo 2^32 is associative, so
// the regrouped total is bit for bit the word-by-word one. The byte sums are
// held in 64 bits, which no image below 2^56 bytes can overflow.
std::uint32_t SumWordsWithIndex(const std::uint8_t* data, std::size_t length) {
  const std::size_t words = length / 2;
  std::uint64_t lowBytes = 0;
  std::uint64_t highBytes = 0;
  SumWordBytes(data, words, lowBytes, highBytes);
  const std::uint64_t n = words;
  const std::uint64_t indexSum = n == 0 ? 0 : (n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2));
  return static_cast<std::uint32_t>(lowBytes + (highBytes << 8) + indexSum);
}

std::uint16_t CalcChecksum16(std::FILE* out, const std::uint8_t* data, std::size_t length) {
  const std::uint32_t ui32BinDataSumValue = SumWordsWithIndex(data, length);
  std::fprintf(out, "##ui32BinDataSumValue: 0x%08X\n", ui32BinDataSumValue);
  const auto ui16Result = static_cast<std::uint16_t>((0x10000u - (ui32BinDataSumValue & 0xFFFFu)) & 0xFFFFu);
  std::fprintf(out, "#ui16Result: 0x%04X\n", static_cast<unsigned>(ui16Result));
  return ui16Result;
}

}  // namespace fwcheck
