// Straightforward reference forms of the image sums, written independently of
// the programs' fast versions: a bit-at-a-time CRC-32 and the word-by-word
// index-weighted checksum. Fixtures are sealed with these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwtest {

// CRC-32 (reflected 0xEDB88320, initial and final all ones), one bit at a time.
std::uint32_t ReferenceCrc32(const std::uint8_t* data, std::size_t length);

// The 32-bit sum of every little-endian 16-bit word plus its index.
std::uint32_t ReferenceWordIndexSum(const std::uint8_t* data, std::size_t length);

}  // namespace fwtest
