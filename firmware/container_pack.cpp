#include "firmware/container_pack.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "firmware/firmware_container.h"
#include "firmware/lz_decoder.h"
#include "firmware/lz_encoder.h"

namespace firmware {
namespace {

bool HasBytesAt(std::span<const std::uint8_t> image, std::size_t offset, const char (&text)[5]) {
  return offset + 4 <= image.size() && std::memcmp(image.data() + offset, text, 4) == 0;
}

// The bytes that make libsurvey find the bin-info area where it is now must
// be stored, not compressed: the flags word, 780..791, and the tag of the
// test that holds. Of an area at 1024, "_DSP" at 0 is always stored; "DRAM"
// at 1216 is the one tag that the first part may leave out.
std::size_t ShortestFirstPart(std::span<const std::uint8_t> image, std::size_t base) {
  // For base 0 the result is 792, as the flags word and the tag lie below that. For base 1024 it
  // is 1148 with "_DSP" at 0, and 1220 without it.
  std::size_t shortest = std::max(kPartialLoadInfoEnd, base + kFlagsOffset + 4);
  if (base != 0 && !HasBytesAt(image, 0, "_DSP")) shortest = std::max(shortest, base + kBinInfoTagOffset + 4);
  return shortest;
}

// Hands each piece of the stream to the check and to the container's sink.
class StreamOut final : public LzStreamSink {
 public:
  StreamOut(ContainerSink& sink, std::uint64_t at, LzExpansionCheck& check) : sink_(sink), at_(at), check_(check) {}

  bool Take(const std::uint8_t* bytes, std::size_t count) override {
    if (at_ + written_ + count > kLongestPackedFile) {
      tooLarge_ = true;
      return false;
    }
    check_.Feed(bytes, count);
    // A check that cannot go on makes the rest of the stream worthless.
    if (check_.OutOfMemory()) return false;
    if (!sink_.WriteAt(at_ + written_, bytes, count)) return false;
    written_ += count;
    return true;
  }

  std::uint64_t Written() const { return written_; }
  bool TooLarge() const { return tooLarge_; }

 private:
  ContainerSink& sink_;
  std::uint64_t at_;
  LzExpansionCheck& check_;
  std::uint64_t written_ = 0;
  bool tooLarge_ = false;
};

}  // namespace

LzExpansionCheck::LzExpansionCheck(std::span<const std::uint8_t> expected, fwcommon::MemoryBudget& budget)
    : expected_(expected),
      window_(std::min(kLzLongestDistance, expected.size()), Compare, this, budget),
      decoder_(&window_, expected.size(), std::uint64_t{expected.size()} + 1) {}

bool LzExpansionCheck::Matches() {
  // Bytes still in the window reach Compare here, so same_ is final after this call. The count is
  // tested as well, because a stream that stops early has no differing byte.
  window_.Flush();
  return same_ && !decoder_.Ended() && decoder_.Produced() == expected_.size();
}

void LzExpansionCheck::Compare(void* context, const std::uint8_t* bytes, std::size_t count) {
  auto* self = static_cast<LzExpansionCheck*>(context);
  const std::size_t at = self->compared_;
  // The length is tested before memcmp, which therefore stays inside expected_. An earlier
  // mismatch sticks, and capping compared_ keeps the subtraction from wrapping.
  self->same_ = self->same_ && count <= self->expected_.size() - at &&
                std::memcmp(self->expected_.data() + at, bytes, count) == 0;
  self->compared_ = at + std::min(count, self->expected_.size() - at);
}

PartialPlan PlanPartialImage(std::span<const std::uint8_t> image, std::size_t firstPartLength) {
  PartialPlan plan;
  if (HasBytesAt(image, 0, "BCL1")) {
    plan.Refusal = PartialRefusal::StartsWithBfcTag;
    return plan;
  }
  const std::optional<std::size_t> base = FindBinInfoBase(image);
  if (!base) {
    plan.Refusal = PartialRefusal::NoBinInfo;
    return plan;
  }
  plan.BinInfoBase = *base;
  // Set before the length is judged, so that a refusal for a short first part still carries the
  // length needed.
  plan.ShortestFirstPart = ShortestFirstPart(image, *base);
  if (firstPartLength < plan.ShortestFirstPart) {
    plan.Refusal = PartialRefusal::FirstPartTooShort;
  } else if (firstPartLength > image.size()) {
    plan.Refusal = PartialRefusal::FirstPartPastEnd;
  }
  return plan;
}

void MarkPartiallyCompressed(std::span<std::uint8_t> image, std::size_t firstPartLength, const PartialPlan& plan) {
  std::uint8_t* flags = image.data() + plan.BinInfoBase + kFlagsOffset;
  // The fields changed here lie within the shortest first part, so the bytes to be compressed stay
  // as they were.
  fwcommon::PutLE32(flags, fwcommon::GetLE32(flags) | 1u);
  const auto first = static_cast<std::uint32_t>(firstPartLength);
  fwcommon::PutLE32(image.data() + kFirstPartLengthAt, first);
  // For 5000 bytes with 2000 stored, the address is 0x800007D0 and the size 3000. The unpacker
  // takes the base off, adds the two and compares the 5000 with TotalSize.
  fwcommon::PutLE32(image.data() + kSecondPartAddressAt, kImageBaseAddress + first);
  fwcommon::PutLE32(image.data() + kSecondPartSizeAt, static_cast<std::uint32_t>(image.size() - first));
}

PackResult WriteContainer(std::span<const std::uint8_t> image, std::size_t storedLength, ContainerSink& sink,
                          fwcommon::MemoryBudget& budget, unsigned threads) {
  PackResult result;
  if (storedLength != 0 && !sink.WriteAt(0, image.data(), storedLength)) {
    result.Outcome = PackOutcome::WriteFailed;
    return result;
  }
  const std::span<const std::uint8_t> rest = image.subspan(storedLength);
  LzExpansionCheck check(rest, budget);
  StreamOut stream(sink, storedLength + kBfcHeaderSize, check);
  switch (EncodeLz(rest, ChooseLzMarker(rest, threads), stream, threads)) {
    case LzEncodeOutcome::Done:
      break;
    case LzEncodeOutcome::NoMemory:
      result.Outcome = PackOutcome::NoMemory;
      return result;
    case LzEncodeOutcome::Stopped:
      if (check.OutOfMemory()) break;
      result.Outcome = stream.TooLarge() ? PackOutcome::TooLarge : PackOutcome::WriteFailed;
      return result;
  }
  if (check.OverBudget()) {
    result.Outcome = PackOutcome::OverBudget;
    result.BudgetNeed = check.BudgetNeed();
    return result;
  }
  if (check.OutOfMemory()) {
    result.Outcome = PackOutcome::NoMemory;
    return result;
  }
  if (!check.Matches()) {
    result.Outcome = PackOutcome::DecodeMismatch;
    return result;
  }
  std::uint8_t header[kBfcHeaderSize] = {'B', 'C', 'L', '1'};
  fwcommon::PutBE32(header + 8, static_cast<std::uint32_t>(image.size()));
  fwcommon::PutBE32(header + 12, static_cast<std::uint32_t>(stream.Written()));
  if (!sink.WriteAt(storedLength, header, sizeof header)) {
    result.Outcome = PackOutcome::WriteFailed;
    return result;
  }
  result.FileLength = storedLength + sizeof header + stream.Written();
  return result;
}

}  // namespace firmware
