// The version-info block that a firmware image carries at a user-given offset:
// its field layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace firmware {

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

}  // namespace firmware
