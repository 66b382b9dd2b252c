#include "fwcheck/integrity_sums.h"

#include <array>
#include <cstring>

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

std::uint32_t Crc32Slicing16(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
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

}  // namespace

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
  return Crc32Slicing16(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

std::uint32_t CalcCRC32(std::FILE* out, const std::uint8_t* data, std::size_t length) {
  const std::uint32_t crc_value = UpdateCRC32(data, length);
  std::fprintf(out, "#calculated crc_value: 0x%8X\n", crc_value);
  return crc_value;
}

// Sum over i of (word_i + i), modulo 2^32, split into parts that need no
// per-word index: sum of words = sum of low bytes + 256 * sum of high bytes,
// and 0 + 1 + ... + (n-1) = n(n-1)/2. Addition modulo 2^32 is associative, so
// the regrouped total is bit for bit the word-by-word one. The byte sums are
// held in 64 bits, which no image below 2^56 bytes can overflow.
std::uint32_t SumWordsWithIndex(const std::uint8_t* data, std::size_t length) {
  const std::size_t words = length / 2;
  std::uint64_t lowBytes = 0;
  std::uint64_t highBytes = 0;
  for (std::size_t i = 0; i < words; ++i) {
    lowBytes += data[2 * i];
    highBytes += data[2 * i + 1];
  }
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
