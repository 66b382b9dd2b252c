// Finds the version section of a plain image as its bytes go by, and keeps
// only the section: from the begin tag through the end tag and its NUL.
//
// The limits are those of the whole image: a tag counts only when it begins
// before the image size minus 18 and is followed by its NUL. A begin tag
// whose NUL has been seen always lies within them; the end tag, three bytes
// shorter, needs two more bytes of image behind its NUL, which a plain file
// must show and a compressed image's size may promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/byte_buffer.h"
#include "common/growable_buffer.h"
#include "common/memory_budget.h"
#include "firmware/version_record.h"

namespace firmware {

// The first position p with from <= p < limit at which `tagText` and a NUL
// stand, or nullptr. The caller guarantees that the bytes from `from` up to
// limit + tagText.size() can be read, which is what a match at limit - 1 needs.
const std::uint8_t* FindVersionTag(const std::uint8_t* from, const std::uint8_t* limit,
                                   std::string_view tagText);

// The section, taken out of the image: Bytes[0] is the begin tag's first
// byte, Bytes[EndTagAt] the end tag's, and Length ends behind the end tag's NUL.
struct VersionSection {
  fwcommon::ByteBuffer Bytes;
  std::size_t Length = 0;
  std::size_t EndTagAt = 0;
  fwcommon::BudgetCharge Charge;  // what Bytes hold of the memory budget
};

enum class SectionStatus { Found, NoBeginTag, NoEndTag, NoMemory };

class VersionSectionScanner {
 public:
  // The section is held within `budget`.
  explicit VersionSectionScanner(fwcommon::MemoryBudget& budget) : section_(budget) {}

  // The next bytes of the image, in order.
  void Feed(const std::uint8_t* bytes, std::size_t length);
  // Before anything is fed: no begin tag begins before `offset`, where the
  // bytes fed then start (a search of its own has found that out).
  void SkipTo(std::uint64_t offset) { fed_ = offset; }
  // True once the section is complete: later bytes cannot change it.
  bool Complete() const;
  // True once the section could not be held; later bytes cannot change that.
  bool OutOfMemory() const { return phase_ == Phase::NoMemory; }
  // The image is `imageSize` bytes long, at least what was fed; the bytes not
  // fed count as zero. Decides.
  SectionStatus Finish(std::uint64_t imageSize);
  // After Finish() found it.
  VersionSection TakeSection();
  // After NoMemory: the section size that could not be had.
  std::size_t WantedBytes() const { return wantedBytes_; }
  // After NoMemory: the budget did not allow it, and everything held from
  // the budget then (the window's too) would have been this with the
  // section at that size.
  bool OverBudget() const { return section_.OverBudget(); }
  std::uint64_t BudgetNeed() const { return budgetNeed_; }

 private:
  enum class Phase { SeekingBegin, SeekingEnd, EndFound, NoMemory };

  std::size_t SeekBegin(const std::uint8_t* bytes, std::size_t length);
  std::size_t SeekEnd(const std::uint8_t* bytes, std::size_t length);
  void KeepTail(const std::uint8_t* bytes, std::size_t length);
  void StartSection(std::uint64_t beginAt);
  void FailToHold(std::size_t wantedBytes);

  Phase phase_ = Phase::SeekingBegin;
  std::uint64_t fed_ = 0;
  // The last bytes fed while seeking the begin tag: a tag may begin there
  // and end in the next piece.
  std::uint8_t tail_[kBeginTagLength] = {};
  std::size_t tailLength_ = 0;
  std::uint64_t beginAt_ = 0;       // image offset of the begin tag
  fwcommon::GrowableBuffer section_;          // image bytes from the begin tag on
  std::size_t endSearchFrom_ = 0;   // section offset where the end tag search goes on
  std::size_t endTagAt_ = 0;
  std::size_t wantedBytes_ = 0;
  std::uint64_t budgetNeed_ = 0;
};

}  // namespace firmware
