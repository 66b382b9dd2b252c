// The check data as it passes by: the image piece by piece while it is read,
// then the extra string. Keeps the head of the image, where the version-info
// block lies, and runs the method's sum as the bytes arrive, with the CRC
// field counted as zero in the CRC method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/chunk_sink.h"
#include "firmware/integrity_sums.h"
#include "firmware/version_info.h"

namespace firmware {

// The block starts at most this far into the image.
inline constexpr std::size_t kLargestBlockOffset = 255;
// The part of the image that is kept aside: every byte that a block at any
// offset may take.
inline constexpr std::size_t kImageHeadSize = kLargestBlockOffset + kBlockExtentCrc;

class CheckData final : public fwcommon::PartedSink {
 public:
  // The check data of the image from `startOffset` on: the whole image from
  // 0, or one part of it, read apart from the rest and joined by Append.
  CheckData(bool crcMode, std::size_t blockOffset, std::size_t startOffset = 0);

  // The next bytes of the image. Never changes them.
  void Consume(const std::uint8_t* data, std::size_t length) override;

  // A part starts at an even offset, so that no word of the sum is cut in
  // two. Its sums, head bytes and length go on from this data's as if its
  // bytes had been fed here.
  std::unique_ptr<fwcommon::PartedSink> MakePart(std::size_t offset) const override;
  void Append(const fwcommon::PartedSink& part) override;

  // Ends the image: the extra string follows, zero-filled to a multiple of 4
  // bytes. An empty string adds nothing.
  void AppendPseudoString(const char* pseudo);

  // The offset behind the last image byte seen: the image's length once the
  // whole image has been fed from 0.
  std::size_t ImageLength() const { return imageLength_; }
  // The first min(ImageLength(), kImageHeadSize) bytes of the image, as
  // stored: the CRC field keeps its value.
  const std::uint8_t* Head() const { return head_; }
  std::size_t HeadLength() const { return imageLength_ < kImageHeadSize ? imageLength_ : kImageHeadSize; }

  const Crc32Sum& Crc() const { return crc_; }
  const WordIndexSum& WordSum() const { return wordSum_; }

 private:
  void KeepHead(const std::uint8_t* data, std::size_t length);
  void FeedCrc(const std::uint8_t* data, std::size_t length);
  void FeedSum(const std::uint8_t* data, std::size_t length);

  bool crcMode_;
  std::size_t crcFieldStart_;
  std::size_t startOffset_;
  std::size_t imageLength_;
  std::uint8_t head_[kImageHeadSize] = {};
  Crc32Sum crc_;
  WordIndexSum wordSum_;
};

}  // namespace firmware
