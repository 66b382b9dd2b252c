#include "firmware/image_seal.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "firmware/version_info.h"

namespace firmware {
namespace {

using fwcommon::GetLE32;
using fwcommon::PutLE32;

constexpr BlockField kCrcFields[] = {
    {"Model Name", kModelNameOffset, kTextFieldSize, true},
    {"VersionNumber", kVersionNumberOffset, kTextFieldSize, true},
    {"ReleaseDate", kReleaseDateOffset, kTextFieldSize, true},
    {"Length", kLengthOffset, 4, false},
    {"CRC", kCrcOffset, 4, false},
    {"LENGTH_CHECK", kLengthCheckOffset, 4, false},
    {"BINARY_TAG", kBinaryTagOffset, 4, false},
};

constexpr BlockField kSumFields[] = {
    {"Model Name", kModelNameOffset, kTextFieldSize, true},
    {"VersionNumber", kVersionNumberOffset, kTextFieldSize, true},
    {"ReleaseDate", kReleaseDateOffset, kTextFieldSize, true},
    {"Length", kLengthOffset, 4, false},
    {"Checksum", kChecksumOffset, 2, false},
};

bool IsCrc(const SealRequest& request) { return request.Method == SealMethod::Crc; }

// A shorter text ends with NUL bytes, which fill the field.
void PutText(std::uint8_t* field, const std::optional<std::string>& text) {
  if (!text) return;
  std::memset(field, 0, kTextFieldSize);
  std::memcpy(field, text->data(), std::min(text->size(), kTextFieldSize));
}

// The Checksum word that brings the sum to 0: the two's complement of the
// sum taken with the word zero, cut to 16 bits, since the word adds its own
// value and its index was counted already. At an odd offset the field's
// first byte is the high byte of one word of the sum and its second byte
// the low byte of the next, so the value goes in with its bytes swapped.
void PutCompensation(std::uint8_t* field, std::size_t fieldOffset, std::uint32_t sumWithFieldZero) {
  const auto word = static_cast<std::uint16_t>((0x10000u - (sumWithFieldZero & 0xFFFFu)) & 0xFFFFu);
  const auto low = static_cast<std::uint8_t>(word);
  const auto high = static_cast<std::uint8_t>(word >> 8);
  field[0] = fieldOffset % 2 == 0 ? low : high;
  field[1] = fieldOffset % 2 == 0 ? high : low;
}

}  // namespace

std::size_t SealHeadLength(const SealRequest& request) {
  return request.BlockOffset + BlockExtent(IsCrc(request));
}

bool FitsTextField(std::string_view text) { return text.size() <= kTextFieldSize; }

SealRefusal CheckImageLength(const SealRequest& request, std::uint64_t length) {
  if (length > kLongestSealedImage) return SealRefusal::ImageTooLarge;
  if (length < SealHeadLength(request)) return SealRefusal::BlockPastEnd;
  return SealRefusal::None;
}

ImageSealer::ImageSealer(const SealRequest& request, std::span<const std::uint8_t> storedHead,
                         std::uint64_t imageLength)
    : request_(request), imageLength_(imageLength), checkData_(IsCrc(request), request.BlockOffset) {
  head_.Size = SealHeadLength(request);
  std::copy_n(storedHead.begin(), head_.Size, head_.Bytes.begin());
  head_.Length = static_cast<std::uint32_t>((imageLength + 3) & ~std::uint64_t{3});

  std::uint8_t* block = head_.Bytes.data() + request.BlockOffset;
  PutText(block + kModelNameOffset, request.ModelName);
  PutText(block + kVersionNumberOffset, request.VersionNumber);
  PutText(block + kReleaseDateOffset, request.ReleaseDate);
  PutLE32(block + kLengthOffset, head_.Length);
  if (IsCrc(request)) {
    const std::uint32_t binaryTag = request.BinaryTag.value_or(GetLE32(block + kBinaryTagOffset));
    PutLE32(block + kBinaryTagOffset, binaryTag);
    PutLE32(block + kLengthCheckOffset, head_.Length ^ binaryTag);
    PutLE32(block + kCrcOffset, 0);
  } else {
    block[kChecksumOffset] = 0;
    block[kChecksumOffset + 1] = 0;
  }
  checkData_.Consume(head_.Bytes.data(), head_.Size);
}

void ImageSealer::Consume(const std::uint8_t* data, std::size_t length) { checkData_.Consume(data, length); }

SealedHead ImageSealer::Finish() {
  static constexpr std::uint8_t kZeros[3] = {};
  checkData_.Consume(kZeros, static_cast<std::size_t>(head_.Length - imageLength_));
  checkData_.AppendPseudoString(request_.Extra.c_str());
  std::uint8_t* block = head_.Bytes.data() + request_.BlockOffset;
  if (IsCrc(request_)) {
    PutLE32(block + kCrcOffset, checkData_.Crc().Value());
  } else {
    PutCompensation(block + kChecksumOffset, request_.BlockOffset + kChecksumOffset,
                    checkData_.WordSum().Value());
  }
  return head_;
}

std::span<const BlockField> SealedFields(SealMethod method) {
  if (method == SealMethod::Crc) return kCrcFields;
  return kSumFields;
}

}  // namespace firmware
