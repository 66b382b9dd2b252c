#include "firmware/integrity_sums.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FWFORMAT_HAVE_X86_KERNELS 1
#else
#define FWFORMAT_HAVE_X86_KERNELS 0
#endif

#if FWCHECK_HAVE_ISAL
#include <isa-l/crc.h>
#endif

#include "common/byte_order.h"
#include "common/processor_features.h"
#include "firmware/version_info.h"

namespace firmware {

using fwcommon::GetLE32;

namespace {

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
  MakeCRC32Table(t[0].data());
  for (std::size_t k = 1; k < 16; ++k) {
    for (std::size_t n = 0; n < 256; ++n) {
      t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    }
  }
  return t;
}

constexpr SliceTables kSlice = MakeSliceTables();

// The engines work on the raw register: the standard CRC inverts it before
// the first byte and after the last, so a CRC is continued by inverting it back.
constexpr std::uint32_t kInversion = 0xFFFFFFFFu;

std::uint32_t SliceRegister(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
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

#if FWFORMAT_HAVE_X86_KERNELS

// The kernels are compiled for AVX so that every SSE instruction gets its VEX
// encoding: legacy-encoded SSE code that runs after AVX-512 code has left the
// upper register halves dirty pays for a state transition on every
// instruction and runs at half speed.
#define FWFORMAT_FOLD_TARGET __attribute__((target("pclmul,avx")))
#define FWFORMAT_WIDE_FOLD_TARGET __attribute__((target("pclmul,avx,avx2,avx512f,avx512vl,vpclmulqdq")))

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
// tail behind it follows byte by byte.
//
// FoldConstant(n) is x^n mod P in that form: the low half of a block is
// multiplied by FoldConstant(D + 32), the high half by FoldConstant(D - 32).
constexpr std::uint64_t FoldConstant(unsigned n) {
  constexpr std::uint64_t kPolynomial = 0x104C11DB7ull;  // P with its x^32 term
  std::uint64_t remainder = 1;
  for (unsigned i = 0; i < n; ++i) {
    remainder <<= 1;
    if ((remainder >> 32) != 0) remainder ^= kPolynomial;
  }
  std::uint64_t reflected = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (((remainder >> bit) & 1u) != 0) reflected |= std::uint64_t{1} << (31 - bit);
  }
  return reflected << 1;
}

// The published constants of 128-bit folding, as a check of the derivation.
static_assert(FoldConstant(4 * 128 + 32) == 0x154442BD4);
static_assert(FoldConstant(4 * 128 - 32) == 0x1C6E41596);
static_assert(FoldConstant(128 + 32) == 0x1751997D0);
static_assert(FoldConstant(128 - 32) == 0x0CCAA009E);

template <unsigned Distance>
struct FoldBy {
  static constexpr auto kLow = static_cast<long long>(FoldConstant(Distance + 32));
  static constexpr auto kHigh = static_cast<long long>(FoldConstant(Distance - 32));
};

FWFORMAT_FOLD_TARGET inline __m128i FoldBlock(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

FWFORMAT_FOLD_TARGET inline __m128i LoadBlock(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Goes on from four blocks x0..x3 that stand on the 64 bytes before `p`.
FWFORMAT_FOLD_TARGET
std::uint32_t FoldOnward(__m128i x0, __m128i x1, __m128i x2, __m128i x3, const std::uint8_t* p,
                         std::size_t length) {
  const __m128i by512 = _mm_set_epi64x(FoldBy<512>::kHigh, FoldBy<512>::kLow);
  const __m128i by128 = _mm_set_epi64x(FoldBy<128>::kHigh, FoldBy<128>::kLow);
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
  return SliceRegister(SliceRegister(0, last, sizeof last), p, length);
}

FWFORMAT_FOLD_TARGET
std::uint32_t FoldRegister(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
  if (length < 64) return SliceRegister(crc, p, length);
  const __m128i x0 = _mm_xor_si128(LoadBlock(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  return FoldOnward(x0, LoadBlock(p + 16), LoadBlock(p + 32), LoadBlock(p + 48), p + 64, length - 64);
}

// The same folding four times as wide: each 512-bit register holds four
// blocks, and four registers (256 bytes) are folded 2048 bits at a time. Then
// each register is folded into the next, 512 bits on, and the four blocks of
// the last one stand exactly where the four blocks of the 128-bit form stand
// after the same bytes, which goes on from there.
FWFORMAT_WIDE_FOLD_TARGET inline __m512i FoldWide(__m512i x, __m512i k, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

FWFORMAT_WIDE_FOLD_TARGET inline __m512i LoadWide(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

FWFORMAT_WIDE_FOLD_TARGET
std::uint32_t WideFoldRegister(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
  if (length < 256) return FoldRegister(crc, p, length);
  const __m512i by2048 = _mm512_set_epi64(FoldBy<2048>::kHigh, FoldBy<2048>::kLow, FoldBy<2048>::kHigh,
                                          FoldBy<2048>::kLow, FoldBy<2048>::kHigh, FoldBy<2048>::kLow,
                                          FoldBy<2048>::kHigh, FoldBy<2048>::kLow);
  const __m512i by512 = _mm512_set_epi64(FoldBy<512>::kHigh, FoldBy<512>::kLow, FoldBy<512>::kHigh,
                                         FoldBy<512>::kLow, FoldBy<512>::kHigh, FoldBy<512>::kLow,
                                         FoldBy<512>::kHigh, FoldBy<512>::kLow);
  __m512i z0 = _mm512_xor_si512(LoadWide(p), _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                               static_cast<int>(crc)));
  __m512i z1 = LoadWide(p + 64);
  __m512i z2 = LoadWide(p + 128);
  __m512i z3 = LoadWide(p + 192);
  p += 256;
  length -= 256;
  for (; length >= 256; p += 256, length -= 256) {
    z0 = FoldWide(z0, by2048, LoadWide(p));
    z1 = FoldWide(z1, by2048, LoadWide(p + 64));
    z2 = FoldWide(z2, by2048, LoadWide(p + 128));
    z3 = FoldWide(z3, by2048, LoadWide(p + 192));
  }
  z1 = FoldWide(z0, by512, z1);
  z2 = FoldWide(z1, by512, z2);
  z3 = FoldWide(z2, by512, z3);
  alignas(64) std::uint8_t blocks[64];
  _mm512_store_si512(blocks, z3);
  return FoldOnward(LoadBlock(blocks), LoadBlock(blocks + 16), LoadBlock(blocks + 32), LoadBlock(blocks + 48), p,
                    length);
}

#endif

}  // namespace

namespace detail {

std::uint32_t Crc32BySlicing(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  return SliceRegister(crc ^ kInversion, data, length) ^ kInversion;
}

#if FWFORMAT_HAVE_X86_KERNELS

bool CarrylessFoldAvailable() {
  const fwcommon::ProcessorFeatures& cpu = fwcommon::ThisProcessor();
  return cpu.Pclmul && cpu.Avx;
}

std::uint32_t Crc32ByFolding(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  return FoldRegister(crc ^ kInversion, data, length) ^ kInversion;
}

bool WideFoldAvailable() {
  const fwcommon::ProcessorFeatures& cpu = fwcommon::ThisProcessor();
  return CarrylessFoldAvailable() && cpu.Avx512 && cpu.Vpclmulqdq;
}

std::uint32_t Crc32ByWideFolding(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  return WideFoldRegister(crc ^ kInversion, data, length) ^ kInversion;
}

#else

bool CarrylessFoldAvailable() { return false; }

std::uint32_t Crc32ByFolding(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  return Crc32BySlicing(crc, data, length);
}

bool WideFoldAvailable() { return false; }

std::uint32_t Crc32ByWideFolding(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  return Crc32BySlicing(crc, data, length);
}

#endif

std::uint32_t Crc32OwnEngine(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  if (WideFoldAvailable()) return Crc32ByWideFolding(crc, data, length);
  if (CarrylessFoldAvailable()) return Crc32ByFolding(crc, data, length);
  return Crc32BySlicing(crc, data, length);
}

#if FWCHECK_HAVE_ISAL
// crc32_gzip_refl keeps the same convention as zlib: it inverts on entry and exit.
std::uint32_t Crc32ByIsal(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  return crc32_gzip_refl(crc, data, length);
}
#endif

}  // namespace detail

std::uint32_t UpdateCRC32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  if (length == 0) return crc;
#if FWCHECK_HAVE_ISAL
  return detail::Crc32ByIsal(crc, data, length);
#else
  return detail::Crc32OwnEngine(crc, data, length);
#endif
}

void Crc32Sum::UpdateWithZeros(std::size_t count) {
  static constexpr std::uint8_t kZeros[64] = {};
  while (count > 0) {
    const std::size_t step = std::min(count, sizeof kZeros);
    Update(kZeros, step);
    count -= step;
  }
}

namespace {

constexpr std::uint32_t kXToThe0 = 1u << 31;  // the polynomial 1, bit-reflected

// The product of two polynomials modulo P, both held bit-reflected as the
// register holds them (bit 31 is the coefficient of x^0): `a` is taken term
// by term from x^0 up while `b` is multiplied by x, modulo P, for each term.
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t term = kXToThe0; term != 0; term >>= 1) {
    if ((a & term) != 0) product ^= b;
    b = (b & 1u) != 0 ? (b >> 1) ^ kCrcPolynomialReflected : b >> 1;
  }
  return product;
}

// Entry k is x^(2^k) modulo P, each the square of the one before; 67
// entries reach x^(8n) for every 64-bit n.
using PowersOfX = std::array<std::uint32_t, 67>;

constexpr PowersOfX MakePowersOfX() {
  PowersOfX powers{};
  powers[0] = kXToThe0 >> 1;  // x^1
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = MultiplyModP(powers[k - 1], powers[k - 1]);
  return powers;
}

constexpr PowersOfX kPowersOfX = MakePowersOfX();

// x^(8n) modulo P: the product of x^(2^k) over the set bits k of 8n, which
// are those of n moved up by 3.
std::uint32_t XToTheBitsOf(std::uint64_t byteCount) {
  std::uint32_t power = kXToThe0;
  for (std::size_t k = 3; byteCount != 0; byteCount >>= 1, ++k) {
    if ((byteCount & 1u) != 0) power = MultiplyModP(kPowersOfX[k], power);
  }
  return power;
}

}  // namespace

// Why this is exact. Let R(s, M) be the raw register after feeding the bytes
// M to a register s; the CRC is crc(M) = ~R(~0, M). The register is linear
// over GF(2) in s and M together, and feeding n zero bytes multiplies it by
// x^(8n) modulo P, so R(s, B) = s * x^(8|B|) + R(0, B). With s = R(~0, A) =
// ~crc(A) = crc(A) + ~0:
//   crc(AB) = ~(crc(A) * x^(8|B|) + ~0 * x^(8|B|) + R(0, B))
//           = crc(A) * x^(8|B|) + ~R(~0, B) = crc(A) * x^(8|B|) + crc(B).
// The same identity is zlib's crc32_combine; the tests hold the two side by side.
std::uint32_t CombineCRC32(std::uint32_t crcFirst, std::uint32_t crcSecond, std::uint64_t secondLength) {
  return MultiplyModP(XToTheBitsOf(secondLength), crcFirst) ^ crcSecond;
}

bool VerifyLengthCheck(const std::uint8_t* block, std::uint32_t imageLength) {
  return (GetLE32(block + kLengthCheckOffset) ^ GetLE32(block + kBinaryTagOffset)) == imageLength;
}

namespace detail {
namespace {

// The sum of the four 16-bit lanes of a 64-bit word.
std::uint64_t SumOfLanes(std::uint64_t lanes) {
  lanes = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
  return (lanes & 0xFFFFFFFFull) + (lanes >> 32);
}

}  // namespace

// Sums the low (even) and the high (odd) bytes of the 16-bit words; the
// words' sum is then low + 256 * high. On a little-endian machine eight bytes
// are taken at once: masking keeps the even bytes in four 16-bit lanes and
// shifting by 8 first keeps the odd ones. A lane gains at most 255 per step,
// so 256 steps cannot carry out of it before the lanes are added into the
// 64-bit totals.
std::uint32_t SumWordsPortable(const std::uint8_t* data, std::size_t words) {
  std::uint64_t lowBytes = 0;
  std::uint64_t highBytes = 0;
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
  return static_cast<std::uint32_t>(lowBytes + (highBytes << 8));
}

#if FWFORMAT_HAVE_X86_KERNELS

bool VectorWordSumAvailable() {
  return fwcommon::ThisProcessor().Avx2;
}

// The same split into all bytes and high bytes, 32 bytes at a time: the sum
// of absolute differences against zero adds eight bytes into each 64-bit
// lane, over the whole vector for every byte and over the vector shifted
// right by 8 within each word for the high bytes alone. Since
// word = low + 256 * high and all = low + high, the words add up to
// all + 255 * high. A 64-bit lane gains at most 8 * 255 a step, so it cannot
// overflow below 2^52 bytes.
__attribute__((target("avx2")))
std::uint32_t SumWordsByVector(const std::uint8_t* data, std::size_t words) {
  const std::size_t length = 2 * words;
  const __m256i zero = _mm256_setzero_si256();
  __m256i all0 = zero, all1 = zero, high0 = zero, high1 = zero;
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    all0 = _mm256_add_epi64(all0, _mm256_sad_epu8(a, zero));
    all1 = _mm256_add_epi64(all1, _mm256_sad_epu8(b, zero));
    high0 = _mm256_add_epi64(high0, _mm256_sad_epu8(_mm256_srli_epi16(a, 8), zero));
    high1 = _mm256_add_epi64(high1, _mm256_sad_epu8(_mm256_srli_epi16(b, 8), zero));
  }
  const __m256i all = _mm256_add_epi64(all0, all1);
  const __m256i high = _mm256_add_epi64(high0, high1);
  alignas(32) std::uint64_t allLanes[4];
  alignas(32) std::uint64_t highLanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(allLanes), all);
  _mm256_store_si256(reinterpret_cast<__m256i*>(highLanes), high);
  const std::uint64_t allSum = allLanes[0] + allLanes[1] + allLanes[2] + allLanes[3];
  const std::uint64_t highSum = highLanes[0] + highLanes[1] + highLanes[2] + highLanes[3];
  return static_cast<std::uint32_t>(allSum + 255 * highSum) + SumWordsPortable(data + i, (length - i) / 2);
}

#else

bool VectorWordSumAvailable() { return false; }

std::uint32_t SumWordsByVector(const std::uint8_t* data, std::size_t words) {
  return SumWordsPortable(data, words);
}

#endif

std::uint32_t SumWords(const std::uint8_t* data, std::size_t words) {
  return VectorWordSumAvailable() ? SumWordsByVector(data, words) : SumWordsPortable(data, words);
}

}  // namespace detail

void WordIndexSum::Update(const std::uint8_t* data, std::size_t length) {
  if (length == 0) return;
  if (holdsLowByte_) {
    wordSum_ += static_cast<std::uint32_t>(lowByte_ | (data[0] << 8));
    ++words_;
    holdsLowByte_ = false;
    ++data;
    --length;
  }
  const std::size_t words = length / 2;
  wordSum_ += detail::SumWords(data, words);
  words_ += words;
  if (length % 2 != 0) {
    holdsLowByte_ = true;
    lowByte_ = data[length - 1];
  }
}

// The indices of `later` count on from this sum's words: its word sum adds
// on, its words add to the count, and Value() takes the index sum over the
// whole count, so the joined value is bit for bit that of one pass.
void WordIndexSum::Append(const WordIndexSum& later) {
  wordSum_ += later.wordSum_;
  words_ += later.words_;
  holdsLowByte_ = later.holdsLowByte_;
  lowByte_ = later.lowByte_;
}

// Sum over i of (word_i + i), modulo 2^32, split into parts that need no
// per-word index: the sum of the words, and 0 + 1 + ... + (n-1) = n(n-1)/2.
// Addition modulo 2^32 is associative, so the regrouped total is bit for bit
// the word-by-word one. The index sum is taken modulo 2^64, which keeps it
// exact modulo 2^32.
std::uint32_t WordIndexSum::Value() const {
  const std::uint64_t n = words_;
  const std::uint64_t indexSum = n == 0 ? 0 : (n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2));
  return wordSum_ + static_cast<std::uint32_t>(indexSum);
}

}  // namespace firmware
