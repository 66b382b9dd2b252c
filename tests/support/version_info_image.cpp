/*
 * Lays a version-info block into an image and seals it with sums from the reference functions. The
 * block is written first, with its CRC field at 0; a seal then clears its own field, sums the
 * image with the extra string behind it, and stores the result. Changes to the image made after a
 * seal are not covered by it.
 */
#include "tests/support/version_info_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/byte_order.h"
#include "tests/support/reference_crc.h"

namespace fwtest {
namespace {

// The seed is fixed, so the same size gives the same bytes in every run.
Bytes PatternBytes(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 0x12345678u;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

void PutText(std::uint8_t* field, const std::string& text) {
  // Exactly 8 bytes are allowed and leave no closing NUL; "1.21" is followed by four zeros.
  if (text.size() > 8) throw std::invalid_argument("a version-info text field holds 8 bytes");
  std::memset(field, 0, 8);
  std::memcpy(field, text.data(), text.size());
}

}  // namespace

Bytes AppendPseudo(const Bytes& image, std::string_view pseudo) {
  Bytes data = image;
  if (!pseudo.empty()) {
    data.insert(data.end(), pseudo.begin(), pseudo.end());
    // The string is padded by its own length, whatever the image's: 5 bytes grow to 8. An empty
    // string adds nothing.
    data.resize(image.size() + ((pseudo.size() + 3) & ~std::size_t{3}), 0);
  }
  return data;
}

VersionInfoImage::VersionInfoImage(std::size_t imageSize, std::size_t blockOffset,
                                   const VersionInfoFields& fields)
    : VersionInfoImage(PatternBytes(imageSize), blockOffset, fields) {}

VersionInfoImage::VersionInfoImage(Bytes image, std::size_t blockOffset,
                                   const VersionInfoFields& fields)
    : bytes_(std::move(image)), blockOffset_(blockOffset) {
  LayBlock(fields);
}

void VersionInfoImage::LayBlock(const VersionInfoFields& fields) {
  // A block that does not fit is laid as far as the image goes: tests of short files need that.
  std::uint8_t block[kBlockSizeCrc];
  const std::size_t available =
      blockOffset_ < bytes_.size() ? std::min(kBlockSizeCrc, bytes_.size() - blockOffset_) : 0;
  // Starts from the image's own bytes, so those between the fields, at 36 to 43, are written back
  // unchanged.
  std::memcpy(block, bytes_.data() + std::min(blockOffset_, bytes_.size()), available);
  PutText(block + kModelNameAt, fields.ModelName);
  PutText(block + kVersionNumberAt, fields.VersionNumber);
  PutText(block + kReleaseDateAt, fields.ReleaseDate);
  const std::uint32_t length = fields.Length.value_or(static_cast<std::uint32_t>(bytes_.size()));
  fwcommon::PutLE32(block + kLengthAt, length);
  fwcommon::PutLE32(block + kCrcAt, 0);
  fwcommon::PutLE32(block + kLengthCheckAt,
                    fields.LengthCheck.value_or(static_cast<std::uint32_t>(bytes_.size()) ^
                                                fields.BinaryTag));
  fwcommon::PutLE32(block + kBinaryTagAt, fields.BinaryTag);
  // With 100 bytes and the block at 80, only 20 are copied: two texts and half of the date. The
  // offset is capped so that the pointer stays within the image or at its end.
  std::memcpy(bytes_.data() + std::min(blockOffset_, bytes_.size()), block, available);
}

Bytes VersionInfoImage::CheckData(std::string_view pseudo) const { return AppendPseudo(bytes_, pseudo); }

// The CRC field must lie wholly inside the image. It is cleared first, so sealing again gives the
// same value.
std::uint32_t VersionInfoImage::SealCrc(std::string_view pseudo) {
  fwcommon::PutLE32(Block() + kCrcAt, 0);
  const Bytes data = CheckData(pseudo);
  const std::uint32_t crc = ReferenceCrc32(data.data(), data.size());
  fwcommon::PutLE32(Block() + kCrcAt, crc);
  return crc;
}

std::uint16_t VersionInfoImage::SealSum(std::string_view pseudo,
                                        std::optional<std::size_t> wordOffset) {
  // The default word is the upper half of the CRC field, so this seal changes a CRC stored before.
  const std::size_t at = wordOffset.value_or(blockOffset_ + kChecksumAt);
  if (at % 2 != 0 || at + 2 > bytes_.size()) {
    throw std::invalid_argument("the compensation word must be an aligned word of the image");
  }
  bytes_[at] = 0;
  bytes_[at + 1] = 0;
  const Bytes data = CheckData(pseudo);
  const std::uint32_t sum = ReferenceWordIndexSum(data.data(), data.size());
  // The word's index is already in the sum, so only the negated low 16 bits are needed: 0x1234
  // gives 0xEDCC. The last mask turns 0x10000 into 0 when the sum is already 0.
  const auto word = static_cast<std::uint16_t>((0x10000u - (sum & 0xFFFFu)) & 0xFFFFu);
  bytes_[at] = static_cast<std::uint8_t>(word);
  bytes_[at + 1] = static_cast<std::uint8_t>(word >> 8);
  return word;
}

}  // namespace fwtest
