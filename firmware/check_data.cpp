/*
 * Passes arriving image bytes to the kept head and to one of two sums, the CRC or the word sum.
 * Both KeepHead and FeedCrc place a piece by imageLength_, so Consume advances it last. Parts work
 * the same way from their own start offset and are appended in image order. The extra string goes
 * into the sum after the last image byte and leaves imageLength_ alone.
 */
#include "firmware/check_data.h"

#include <algorithm>
#include <cstring>

namespace firmware {

CheckData::CheckData(bool crcMode, std::size_t blockOffset, std::size_t startOffset)
    : crcMode_(crcMode),
      crcFieldStart_(blockOffset + kCrcOffset),
      startOffset_(startOffset),
      imageLength_(startOffset) {}

void CheckData::Consume(const std::uint8_t* data, std::size_t length) {
  KeepHead(data, length);
  if (crcMode_) {
    FeedCrc(data, length);
  } else {
    FeedSum(data, length);
  }
  imageLength_ += length;
}

std::unique_ptr<fwcommon::PartedSink> CheckData::MakePart(std::size_t offset) const {
  // crcFieldStart_ already includes kCrcOffset, which the constructor adds again.
  return std::make_unique<CheckData>(crcMode_, crcFieldStart_ - kCrcOffset, offset);
}

void CheckData::Append(const fwcommon::PartedSink& part) {
  const auto& later = static_cast<const CheckData&>(part);
  const std::size_t headEnd = std::min(later.imageLength_, kImageHeadSize);
  // A part that starts behind the head has nothing to copy. Otherwise its head bytes already sit
  // at their image offsets.
  if (later.startOffset_ < headEnd) {
    std::memcpy(head_ + later.startOffset_, later.head_ + later.startOffset_, headEnd - later.startOffset_);
  }
  crc_.Append(later.crc_);
  wordSum_.Append(later.wordSum_);
  imageLength_ = later.imageLength_;
}

void CheckData::KeepHead(const std::uint8_t* data, std::size_t length) {
  if (imageLength_ >= kImageHeadSize) return;
  const std::size_t count = std::min(length, kImageHeadSize - imageLength_);
  std::memcpy(head_ + imageLength_, data, count);
}

// The piece is cut around the part of the four CRC bytes it holds, which is
// counted as zero bytes; the file's bytes are never changed.
void CheckData::FeedCrc(const std::uint8_t* data, std::size_t length) {
  const std::size_t pieceStart = imageLength_;
  const std::size_t pieceEnd = pieceStart + length;
  // With the field at 130, a piece 128..132 gives two data bytes and two zeros, and the next piece
  // starts with the other two zeros. A piece without field bytes gets an empty field at one of its
  // ends.
  const std::size_t fieldStart = std::clamp(crcFieldStart_, pieceStart, pieceEnd);
  const std::size_t fieldEnd = std::clamp(crcFieldStart_ + 4, pieceStart, pieceEnd);
  crc_.Update(data, fieldStart - pieceStart);
  crc_.UpdateWithZeros(fieldEnd - fieldStart);
  crc_.Update(data + (fieldEnd - pieceStart), pieceEnd - fieldEnd);
}

void CheckData::FeedSum(const std::uint8_t* data, std::size_t length) { wordSum_.Update(data, length); }

void CheckData::AppendPseudoString(const char* pseudo) {
  const std::size_t pseudoLength = std::strlen(pseudo);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pseudo);
  const std::size_t padding = PseudoAreaSize(pseudoLength) - pseudoLength;
  if (crcMode_) {
    crc_.Update(bytes, pseudoLength);
    crc_.UpdateWithZeros(padding);
  } else {
    static constexpr std::uint8_t kZeros[3] = {};
    wordSum_.Update(bytes, pseudoLength);
    wordSum_.Update(kZeros, padding);
  }
}

}  // namespace firmware
