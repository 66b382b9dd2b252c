/*
 * Computes a CRC-32 and an index-weighted word sum with plain loops that keep no tables or state.
 */
#include "tests/support/reference_crc.h"

namespace fwtest {

std::uint32_t ReferenceCrc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only for a set bit.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t ReferenceWordIndexSum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  // An odd last byte is left out: 5 bytes make two words.
  for (std::size_t i = 0; i < length / 2; ++i) {
    const std::uint32_t word = data[2 * i] | (static_cast<std::uint32_t>(data[2 * i + 1]) << 8);
    sum += word + static_cast<std::uint32_t>(i);
  }
  return sum;
}

}  // namespace fwtest
