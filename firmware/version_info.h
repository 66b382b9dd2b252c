// The version-info block that a firmware image carries at a user-given offset:
// its field layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The model name that the 8-byte field holds, without its padding: up to its
// first NUL (or all 8 bytes), less the blanks at its end.
inline std::string_view UnpaddedModelName(const std::uint8_t* field) {
  std::size_t length = 0;
  while (length < kTextFieldSize && field[length] != 0) ++length;
  while (length > 0 && field[length - 1] == ' ') --length;
  return {reinterpret_cast<const char*>(field), length};
}

// The exact rule of the model-name test: the given name is the stored one,
// the field's padding aside (the legacy rule, CompareModelName, also passes a
// given name that only begins with the stored one).
inline bool IsExactlyTheModelName(const std::uint8_t* field, std::string_view given) {
  return UnpaddedModelName(field) == given;
}

}  // namespace firmware
