// Sealing a firmware image: writing the fields of its version-info block
// that fwcheck checks, so that the image passes. Both methods write Length,
// the length of the image padded with zero bytes to a multiple of 4; the CRC
// method also writes LENGTH_CHECK (Length XOR BINARY_TAG) and the CRC-32 of
// the image with the CRC field zeroed, the SUM method the Checksum word that
// brings the index-weighted 16-bit sum to 0. Either sum covers the extra
// string behind the image, as fwcheck's does. The text fields and
// BINARY_TAG are written only where the user gives them.
//
// The sums are those fwcheck runs (its check data), taken over the image as
// it will be once sealed: the block with its new fields, then the rest of
// the image as it passes, then the padding and the extra string. So the
// image is read once, front to back, in pieces, and held only as its head.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/chunk_sink.h"
#include "firmware/check_data.h"

namespace firmware {

enum class SealMethod { Crc, Sum };

struct SealRequest {
  SealMethod Method = SealMethod::Crc;
  std::size_t BlockOffset = 0;  // 0 to 255
  std::string Extra;            // appended to the data the sum covers; empty for none
  // Unset: the field stays as the image holds it. A text is at most 8 bytes.
  std::optional<std::string> ModelName;
  std::optional<std::string> VersionNumber;
  std::optional<std::string> ReleaseDate;
  std::optional<std::uint32_t> BinaryTag;  // CRC method only
};

// The longest image that can be sealed: its padded length must pass as a
// signed 32-bit number, as fwcheck takes it.
inline constexpr std::uint64_t kLongestSealedImage = 0x7FFFFFFCu;

// The head of the image that the seal reads first and writes: from the
// first byte up to the end of the block.
std::size_t SealHeadLength(const SealRequest& request);

// True when `text` fits a text field of the block: 8 bytes at most.
bool FitsTextField(std::string_view text);

enum class SealRefusal {
  None,
  ImageTooLarge,  // longer than kLongestSealedImage
  BlockPastEnd,   // shorter than SealHeadLength()
};

// Whether an image of `length` bytes can be sealed as `request` asks.
SealRefusal CheckImageLength(const SealRequest& request, std::uint64_t length);

// The image as a seal leaves it: the head with the block's new fields, and
// the length that the zero padding brings it to.
struct SealedHead {
  std::array<std::uint8_t, kImageHeadSize> Bytes{};
  std::size_t Size = 0;       // SealHeadLength()
  std::uint32_t Length = 0;  // the image's length once padded
};

// Takes the sums of an image as it passes and gives its sealed head. The
// image's length and head must be known first; the rest of the image, from
// the end of the head on, goes to Consume in order, or in parts made by
// MakePart (at even offsets behind the head) and appended in order.
class ImageSealer final : public fwcommon::PartedSink {
 public:
  // `storedHead`: the image's first SealHeadLength() bytes, as stored;
  // `imageLength`: its length, which CheckImageLength() accepted.
  ImageSealer(const SealRequest& request, std::span<const std::uint8_t> storedHead, std::uint64_t imageLength);

  void Consume(const std::uint8_t* data, std::size_t length) override;
  std::unique_ptr<fwcommon::PartedSink> MakePart(std::size_t offset) const override {
    return checkData_.MakePart(offset);
  }
  void Append(const fwcommon::PartedSink& part) override { checkData_.Append(part); }

  // After the last byte of the image: the head with its sum in place.
  SealedHead Finish();

 private:
  SealRequest request_;
  SealedHead head_;
  std::uint64_t imageLength_;
  CheckData checkData_;
};

// A field of the block that a seal may change, as fwcheck's listing names it.
struct BlockField {
  std::string_view Name;
  std::size_t Offset = 0;  // from the first byte of the block
  std::size_t Width = 0;
  bool IsText = false;
};

// The fields that a seal by `method` may change, in the block's order.
std::span<const BlockField> SealedFields(SealMethod method);

}  // namespace firmware
