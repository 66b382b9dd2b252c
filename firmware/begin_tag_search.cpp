#include "firmware/begin_tag_search.h"

#include <atomic>
#include <optional>
#include <span>
#include <vector>

#include "firmware/firmware_input.h"
#include "firmware/version_record.h"
#include "firmware/version_section.h"

namespace firmware {
namespace {

// Lowers `first` to `range` unless it is lower already.
void NoteHitIn(std::atomic<std::size_t>& first, std::size_t range) {
  std::size_t current = first.load();
  while (range < current && !first.compare_exchange_weak(current, range)) {
  }
}

}  // namespace

std::uint64_t SkipToBeginTag(const fwcommon::PositionedReader& file, std::uint64_t length,
                             const fwcommon::ParallelReadPolicy& policy) {
  // A tag may begin at p when p + the tag's length + its NUL <= length.
  if (length <= kBeginTagLength) return 0;
  const std::uint64_t positions = length - kBeginTagLength;
  const std::vector<fwcommon::ByteRange> ranges = fwcommon::SplitIntoRanges(positions, policy);
  if (ranges.size() < 2) return 0;

  // Each range's bytes reach the tag's length further, into the next range.
  std::vector<fwcommon::ByteRange> byteRanges;
  for (const fwcommon::ByteRange& range : ranges) byteRanges.push_back({range.Begin, range.End + kBeginTagLength});
  std::vector<std::optional<std::uint64_t>> found(ranges.size());
  std::atomic<std::size_t> firstHit{ranges.size()};
  const std::optional<std::vector<fwcommon::ReadOutcome>> outcomes = fwcommon::ReadRangesAtOnce(
      file, byteRanges, FirmwareReader::kPieceSize, kBeginTagLength,
      [&](std::size_t range, std::span<const std::uint8_t> piece, std::uint64_t at) {
        // A tag in a range before this one comes first.
        if (firstHit.load(std::memory_order_relaxed) < range) return false;
        if (piece.size() <= kBeginTagLength) return true;
        const std::uint8_t* const tag =
            FindVersionTag(piece.data(), piece.data() + piece.size() - kBeginTagLength, kBeginTag);
        if (tag == nullptr) return true;
        found[range] = at + static_cast<std::uint64_t>(tag - piece.data());
        NoteHitIn(firstHit, range);
        return false;
      });
  if (!outcomes) return 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (found[i]) return *found[i];
    if ((*outcomes)[i] != fwcommon::ReadOutcome::Complete) return 0;
  }
  return positions;
}

}  // namespace firmware
