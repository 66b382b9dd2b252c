// Packing a firmware image into the compressed container forms that
// libsurvey unpacks. Wholly compressed: a "BCL1" header and one LZ stream of
// the whole image. Partially compressed: the image's first part stored,
// carrying the bin-info flag and the partial loading information, then the
// header and the stream of the rest. In both the header's TotalSize is the
// image's length.
//
// Every stream is expanded again by libsurvey's own decoder as it is
// written, and compared with the bytes it must give: a container is
// reported written only when it unpacks to the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/memory_budget.h"
#include "firmware/lz_decoder.h"

namespace firmware {

// Images of 2 GiB or more are refused, as libsurvey refuses them; so is a
// container that would reach that length.
inline constexpr std::uint64_t kLongestPackedFile = (std::uint64_t{1} << 31) - 1;

enum class PartialRefusal {
  None,
  StartsWithBfcTag,   // "BCL1" at 0 would make the file read as wholly compressed
  NoBinInfo,          // none of the bin-info area's three tests holds
  FirstPartTooShort,  // the stored part must hold the bin-info flag, its tag and 780..791
  FirstPartPastEnd,   // longer than the image
};

struct PartialPlan {
  PartialRefusal Refusal = PartialRefusal::None;
  std::size_t BinInfoBase = 0;
  std::size_t ShortestFirstPart = 0;  // the least first part this image allows
};

// Whether `image` can be packed partially with `firstPartLength` bytes
// stored, and where its bin-info area is.
PartialPlan PlanPartialImage(std::span<const std::uint8_t> image, std::size_t firstPartLength);

// Sets bit 0 of the bin-info flags word and the partial loading
// information (the first part's length, the second part's address counted
// from 0x80000000 and its size) in the image itself: they belong to the
// stored first part. `plan` is PlanPartialImage's answer without refusal.
void MarkPartiallyCompressed(std::span<std::uint8_t> image, std::size_t firstPartLength, const PartialPlan& plan);

// Where the container's bytes go.
class ContainerSink {
 public:
  virtual ~ContainerSink() = default;
  // All `count` bytes at `offset`; false when they could not be written.
  virtual bool WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) = 0;
};

// Expands a stream as it arrives, piece by piece, through the decoder and
// window that libsurvey runs, and compares what comes out with the bytes it
// must give; nothing of the output is kept beyond the window, which is held
// within `budget`.
class LzExpansionCheck {
 public:
  LzExpansionCheck(std::span<const std::uint8_t> expected, fwcommon::MemoryBudget& budget);
  LzExpansionCheck(const LzExpansionCheck&) = delete;
  LzExpansionCheck& operator=(const LzExpansionCheck&) = delete;

  void Feed(const std::uint8_t* bytes, std::size_t count) { decoder_.Feed(bytes, count); }
  // The window could not grow.
  bool OutOfMemory() const { return decoder_.OutOfMemory(); }
  // It could not grow past the budget; what everything held from the budget
  // would then be.
  bool OverBudget() const { return OutOfMemory() && window_.OverBudget(); }
  std::uint64_t BudgetNeed() const { return window_.BudgetNeed(); }
  // After the last piece: the stream gave exactly the expected bytes.
  bool Matches();

 private:
  static void Compare(void* context, const std::uint8_t* bytes, std::size_t count);

  std::span<const std::uint8_t> expected_;
  std::size_t compared_ = 0;
  bool same_ = true;
  LzWindow window_;
  LzStreamDecoder decoder_;
};

enum class PackOutcome {
  Done,
  NoMemory,       // the encoder's or the decoder's tables could not be had
  OverBudget,     // the decoder's window would pass the memory budget
  WriteFailed,    // the sink refused bytes
  TooLarge,       // the container would reach 2 GiB
  DecodeMismatch, // the stream does not expand to the image: a fault of ours
};

struct PackResult {
  PackOutcome Outcome = PackOutcome::Done;
  std::uint64_t FileLength = 0;  // the container's length, once Done
  std::uint64_t BudgetNeed = 0;  // OverBudget: what the check by decoding needs of the budget
};

// Writes the container of `image` to `sink`: its first `storedLength`
// bytes as they are (none for the wholly compressed form), then the header
// and the stream of the rest, matched on up to `threads` threads: the same
// bytes for any count. The image must be shorter than 2 GiB. The stream's
// check by decoding holds its window within `budget`.
PackResult WriteContainer(std::span<const std::uint8_t> image, std::size_t storedLength, ContainerSink& sink,
                          fwcommon::MemoryBudget& budget, unsigned threads = 1);

}  // namespace firmware
