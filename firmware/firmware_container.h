// Recognises the form of a firmware file (plain, wholly compressed, partially
// compressed) from its first bytes and delivers its plain image, front to
// back, to a sink: a plain file's bytes as they are read, a compressed one's
// stored first part and then what its stream expands to. The image is never
// held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/memory_budget.h"
#include "common/parallel_reading.h"
#include "firmware/firmware_input.h"
#include "firmware/survey_failure.h"

namespace firmware {

// Image sizes from a header must be below this, like the input itself.
inline constexpr std::uint64_t kMaxImageBytes = kMaxInputBytes;

// The container's layout. The header ("BCL1", 4 unread bytes, then the
// image's and the stream's sizes, big-endian) and its stream stand at 0 in
// the wholly compressed form, behind the stored first part in the partially
// compressed one. The bin-info area's flags word and tag are at these
// offsets from its base; the partial loading information at fixed file
// offsets, whatever the base.
inline constexpr std::size_t kBfcHeaderSize = 16;
inline constexpr std::size_t kFlagsOffset = 120;
inline constexpr std::size_t kBinInfoTagOffset = 192;
inline constexpr std::size_t kFirstPartLengthAt = 780;
inline constexpr std::size_t kSecondPartAddressAt = 784;
inline constexpr std::size_t kSecondPartSizeAt = 788;
inline constexpr std::size_t kPartialLoadInfoEnd = 792;
inline constexpr std::uint32_t kImageBaseAddress = 0x80000000u;

// The base of the bin-info area, by the three tests in their order: "DRAM"
// at 192 (base 0), "DRAM" at 1216 (base 1024), "_DSP" at 0 (base 1024).
// `head` is the file's first bytes (the whole file when it is shorter); a
// tag it is too short to hold does not hold.
std::optional<std::size_t> FindBinInfoBase(std::span<const std::uint8_t> head);

// True when the file's first bytes (`head`, at least kPartialLoadInfoEnd of
// them where the file has that many) show a compressed form, as UnpackImage
// tells them: "BCL1" at 0, or a bin-info area whose flags mark the rest as
// compressed.
bool IsCompressedContainer(std::span<const std::uint8_t> head);

// Takes the plain image's bytes in order.
class PlainImageSink {
 public:
  virtual ~PlainImageSink() = default;
  virtual void Take(const std::uint8_t* bytes, std::size_t count) = 0;
  // True once later bytes can no longer matter; delivery may stop then.
  virtual bool Satisfied() const = 0;
  // Asked before a plain file that can be read at offsets is delivered: the
  // sink may search the file's first `length` bytes on its own and returns
  // the offset from which it takes the bytes in order; those before it are
  // not delivered.
  virtual std::uint64_t NeededFrom(const fwcommon::PositionedReader&, std::uint64_t) { return 0; }
};

struct UnpackedImage {
  bool Compressed = false;
  // The image size: the header's TotalSize, or a plain file's length (as far
  // as it was read: a plain file is read only until the sink is satisfied).
  // Bytes of a compressed image that its stream did not produce, up to Size,
  // count as zero and are not delivered; nor are those of a plain file before
  // the offset its sink needs.
  std::uint64_t Size = 0;
};

struct UnpackResult {
  std::optional<UnpackedImage> Image;
  SurveyFailure Failure;
};

// Reads from a started reader that stands at the start of the file. A plain
// file is read until the sink is satisfied or the file ends; of a compressed
// one, the header, the first part and the stream. The LZ window (or, from a
// pipe, the output kept) takes its memory from `budget` as it grows: where
// the budget ends, so does the expansion, with an OverBudget failure.
UnpackResult UnpackImage(FirmwareReader& reader, PlainImageSink& sink, fwcommon::MemoryBudget& budget);

}  // namespace firmware
