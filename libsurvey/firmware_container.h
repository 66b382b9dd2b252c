// Recognises the form of a firmware file (plain, wholly compressed, partially
// compressed) from its first bytes, and expands a compressed one into the
// plain image in memory as its stream is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/byte_buffer.h"
#include "libsurvey/firmware_input.h"
#include "libsurvey/survey_failure.h"

namespace libsurvey {

// Image sizes from a header must be below this, like the input itself.
inline constexpr std::uint64_t kMaxImageBytes = kMaxInputBytes;

struct UnpackedImage {
  bool Compressed = false;
  // A compressed file's plain image as far as its stream produced it: `Held`
  // bytes, at most `Size`, the header's TotalSize. The bytes between them
  // count as zero; nothing is allocated for them. A plain file holds nothing
  // here: its bytes are left in the reader, unread, for the version scan.
  fwcommon::ByteBuffer Data;
  std::size_t Held = 0;
  std::uint32_t Size = 0;
};

struct UnpackResult {
  std::optional<UnpackedImage> Image;
  SurveyFailure Failure;
};

// Reads from a started reader that stands at the start of the file. Only
// what a form needs is read: the first 1220 bytes for a plain file; the
// header and the stream (and the stored first part) for a compressed one.
UnpackResult UnpackImage(FirmwareReader& reader);

// The failure that a reader's error means.
SurveyFailure InputFailure(InputError error);

}  // namespace libsurvey
