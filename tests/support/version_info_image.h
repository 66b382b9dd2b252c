// Builds firmware images that carry a version-info block, for the checker's
// tests, with the tests' own reference sums: the block at any offset, right
// or wrong Length, a CRC sealed over the image (and an extra string), the
// length check pair, or a compensation word that makes the 16-bit checksum
// come out at 0, at any aligned word; and images that fwseal would refuse
// to make, or make otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace fwtest {

// Offsets inside the block.
inline constexpr std::size_t kModelNameAt = 0;
inline constexpr std::size_t kVersionNumberAt = 8;
inline constexpr std::size_t kReleaseDateAt = 16;
inline constexpr std::size_t kLengthAt = 24;
inline constexpr std::size_t kCrcAt = 28;
inline constexpr std::size_t kChecksumAt = 30;
inline constexpr std::size_t kLengthCheckAt = 32;
inline constexpr std::size_t kBinaryTagAt = 44;
inline constexpr std::size_t kBlockSizeSum = 32;
inline constexpr std::size_t kBlockSizeCrc = 48;

struct VersionInfoFields {
  // Raw field bytes, at most 8 each; shorter texts are NUL-filled.
  std::string ModelName = "KR38215 ";
  std::string VersionNumber = "1.21";
  std::string ReleaseDate = "20110801";
  std::optional<std::uint32_t> Length;       // unset: the image's length
  std::uint32_t BinaryTag = 0x5AA5C33Cu;
  std::optional<std::uint32_t> LengthCheck;  // unset: Length XOR BinaryTag
};

class VersionInfoImage {
 public:
  // The image is filled with a fixed pseudo-random pattern, then the block is laid.
  VersionInfoImage(std::size_t imageSize, std::size_t blockOffset,
                   const VersionInfoFields& fields = {});
  // Lays the block at the offset of an existing image.
  VersionInfoImage(Bytes image, std::size_t blockOffset, const VersionInfoFields& fields = {});

  Bytes& Data() { return bytes_; }
  const Bytes& Data() const { return bytes_; }
  std::uint8_t* Block() { return bytes_.data() + blockOffset_; }

  // Stores the CRC-32 of the image (CRC field zeroed) followed by the extra string.
  std::uint32_t SealCrc(std::string_view pseudo = {});
  // Writes a 16-bit word at `wordOffset` (default: the block's Checksum field) that
  // makes the checksum over the image and the extra string come out as 0.
  std::uint16_t SealSum(std::string_view pseudo = {},
                        std::optional<std::size_t> wordOffset = std::nullopt);

 private:
  void LayBlock(const VersionInfoFields& fields);
  Bytes CheckData(std::string_view pseudo) const;

  Bytes bytes_;
  std::size_t blockOffset_ = 0;
};

// The check data the sums cover: the image, then the extra string zero-filled to 4 bytes.
Bytes AppendPseudo(const Bytes& image, std::string_view pseudo);

}  // namespace fwtest
