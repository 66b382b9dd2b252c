// The version-info block that a firmware image carries at a user-given offset:
// its field layout and the listing that the checker prints of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/byte_order.h"

namespace fwcheck {

using fwcommon::GetLE16;
using fwcommon::GetLE32;
using fwcommon::PutLE32;

// Field offsets from the first byte of the block.
inline constexpr std::size_t kModelNameOffset = 0;
inline constexpr std::size_t kVersionNumberOffset = 8;
inline constexpr std::size_t kReleaseDateOffset = 16;
inline constexpr std::size_t kLengthOffset = 24;
inline constexpr std::size_t kCrcOffset = 28;
inline constexpr std::size_t kChecksumOffset = 30;
inline constexpr std::size_t kLengthCheckOffset = 32;
inline constexpr std::size_t kBinaryTagOffset = 44;
inline constexpr std::size_t kTextFieldSize = 8;

// How many bytes of the block each method reads.
inline constexpr std::size_t kBlockExtentSum = 32;
inline constexpr std::size_t kBlockExtentCrc = 48;

inline constexpr std::size_t BlockExtent(bool crcMode) {
  return crcMode ? kBlockExtentCrc : kBlockExtentSum;
}

// Prints the block's fields: five lines for the SUM method, seven for CRC.
// Reads only the block's extent for the method; changes nothing.
void ShowVersionInfo(std::FILE* out, const std::uint8_t* block, bool crcMode);

}  // namespace fwcheck
