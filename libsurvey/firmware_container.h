// Turns a firmware file in any of its three forms (plain, wholly compressed,
// partially compressed) into the plain image in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "common/byte_buffer.h"

namespace libsurvey {

// Length of "version_info_begin": no tag may begin in the last this-many bytes.
inline constexpr std::size_t kBeginTagLength = 18;

struct PlainImage {
  fwcommon::ByteBuffer Data;
  std::size_t Size = 0;
  // Offset from Data of the first position at which no tag may begin; 0 when
  // the image is too short for any position.
  std::size_t SearchLimit = 0;
  bool Compressed = false;
};

enum class UnpackError {
  None,
  NoBinInfoTag,
  NoBfcTag,
  PartialLoadInfoMismatch,  // check 1
  DecodeShortfall,          // check 2
  BfcHeaderCutOff,
  StreamPastFileEnd,
  DecodeBufferTooLarge,
};

struct UnpackFailure {
  UnpackError Error = UnpackError::None;
  std::uint32_t TotalSize = 0;
  std::uint32_t Found = 0;        // the sum that check 1 or check 2 compared
  std::uint64_t FileOffset = 0;   // where the cut-off header or stream begins
  std::uint64_t ByteCount = 0;    // the stream length or the decode buffer size
};

struct UnpackResult {
  std::optional<PlainImage> Image;
  UnpackFailure Failure;
};

// Takes ownership of the file's bytes: they either become the plain image or
// are released before the return.
UnpackResult UnpackImage(fwcommon::ByteBuffer fileData, std::size_t fileLength);

// Prints the message that tells the user why unpacking failed.
void PrintUnpackFailure(const UnpackFailure& failure, std::FILE* out);

}  // namespace libsurvey
