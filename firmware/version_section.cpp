#include "firmware/version_section.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace firmware {
namespace {

// The end tag is searched in slices of the bytes that follow the begin tag,
// each appended to the section first, so that a section is never held much
// beyond its end tag, whatever size the pieces fed have.
constexpr std::size_t kEndSearchSlice = 64 * 1024;

}  // namespace

// The tag counts only with its NUL, so the NUL is part of what is sought, and
// the first occurrence of those bytes in [from, limit + tag length + 1) is the
// first position below `limit` at which the byte-by-byte comparison of the
// format succeeds. glibc's memmem skips over most bytes unread and stays
// linear on any content, data full of the tag's first letter included, and
// beat a skip search over std::search (bench/measurements.md); elsewhere the
// library's skip search does the same.
const std::uint8_t* FindVersionTag(const std::uint8_t* from, const std::uint8_t* limit,
                                   std::string_view tagText) {
  if (from >= limit) return nullptr;
  std::array<std::uint8_t, 32> tag{};
  std::memcpy(tag.data(), tagText.data(), tagText.size());
  const std::size_t tagLength = tagText.size() + 1;
  // A match ending here begins at limit - 1, the last position allowed.
  const std::uint8_t* const searchEnd = limit + tagText.size();
#if defined(__GLIBC__)
  return static_cast<const std::uint8_t*>(
      memmem(from, static_cast<std::size_t>(searchEnd - from), tag.data(), tagLength));
#else
  const std::boyer_moore_horspool_searcher searcher(tag.data(), tag.data() + tagLength);
  const std::uint8_t* const found = std::search(from, searchEnd, searcher);
  return found == searchEnd ? nullptr : found;
#endif
}

void VersionSectionScanner::Feed(const std::uint8_t* bytes, std::size_t length) {
  while (length != 0) {
    std::size_t used = length;
    switch (phase_) {
      case Phase::SeekingBegin:
        used = SeekBegin(bytes, length);
        break;
      case Phase::SeekingEnd:
        used = SeekEnd(bytes, length);
        break;
      case Phase::EndFound:
      case Phase::NoMemory:
        fed_ += length;
        break;
    }
    bytes += used;
    length -= used;
  }
}

void VersionSectionScanner::StartSection(std::uint64_t beginAt) {
  beginAt_ = beginAt;
  // The end tag is looked for from the begin tag's NUL on.
  endSearchFrom_ = kBeginTagLength;
  phase_ = Phase::SeekingEnd;
}

// Returns how many of `bytes` it consumed; bytes from a begin tag on are left
// for the end tag search.
std::size_t VersionSectionScanner::SeekBegin(const std::uint8_t* bytes, std::size_t length) {
  if (tailLength_ != 0) {
    // A tag that begins in the tail and ends in these bytes.
    std::uint8_t joint[2 * kBeginTagLength];
    const std::size_t taken = std::min(length, kBeginTagLength);
    std::memcpy(joint, tail_, tailLength_);
    std::memcpy(joint + tailLength_, bytes, taken);
    const std::size_t jointLength = tailLength_ + taken;
    if (jointLength > kBeginTagLength) {
      const std::uint8_t* const limit = joint + std::min(tailLength_, jointLength - kBeginTagLength);
      const std::uint8_t* const found = FindVersionTag(joint, limit, kBeginTag);
      if (found != nullptr) {
        const auto at = static_cast<std::size_t>(found - joint);
        StartSection(fed_ - tailLength_ + at);
        if (!section_.Append(tail_ + at, tailLength_ - at)) FailToHold(tailLength_ - at);
        tailLength_ = 0;
        return 0;
      }
    }
  }
  if (length > kBeginTagLength) {
    const std::uint8_t* const found = FindVersionTag(bytes, bytes + length - kBeginTagLength, kBeginTag);
    if (found != nullptr) {
      const auto at = static_cast<std::size_t>(found - bytes);
      fed_ += at;
      StartSection(fed_);
      return at;
    }
  }
  KeepTail(bytes, length);
  fed_ += length;
  return length;
}

void VersionSectionScanner::FailToHold(std::size_t wantedBytes) {
  wantedBytes_ = wantedBytes;
  budgetNeed_ = section_.NeedWith(wantedBytes);
  phase_ = Phase::NoMemory;
}

void VersionSectionScanner::KeepTail(const std::uint8_t* bytes, std::size_t length) {
  if (length >= kBeginTagLength) {
    std::memcpy(tail_, bytes + length - kBeginTagLength, kBeginTagLength);
    tailLength_ = kBeginTagLength;
    return;
  }
  const std::size_t kept = std::min(tailLength_, kBeginTagLength - length);
  std::memmove(tail_, tail_ + tailLength_ - kept, kept);
  std::memcpy(tail_ + kept, bytes, length);
  tailLength_ = kept + length;
}

std::size_t VersionSectionScanner::SeekEnd(const std::uint8_t* bytes, std::size_t length) {
  const std::size_t slice = std::min(length, kEndSearchSlice);
  if (!section_.Append(bytes, slice)) {
    FailToHold(section_.Size() + slice);
    fed_ += length;
    return length;
  }
  fed_ += slice;
  const std::uint8_t* const data = section_.Data();
  const std::size_t size = section_.Size();
  if (size > endSearchFrom_ + kEndTagLength) {
    const std::uint8_t* const limit = data + size - kEndTagLength;
    const std::uint8_t* const found = FindVersionTag(data + endSearchFrom_, limit, kEndTag);
    if (found != nullptr) {
      endTagAt_ = static_cast<std::size_t>(found - data);
      phase_ = Phase::EndFound;
      return slice;
    }
    // A tag may begin in the last bytes and end in the next slice.
    endSearchFrom_ = size - kEndTagLength;
  }
  return slice;
}

bool VersionSectionScanner::Complete() const {
  // The end tag's limit is met once two bytes behind its NUL have been seen.
  return phase_ == Phase::EndFound && beginAt_ + endTagAt_ + kBeginTagLength < fed_;
}

SectionStatus VersionSectionScanner::Finish(std::uint64_t imageSize) {
  // Of the zeros not fed (those of a compressed image that its stream did not
  // produce), only the first can complete a tag: as the NUL of a tag that
  // ends where the fed bytes end.
  if (fed_ < imageSize && !Complete()) {
    static constexpr std::uint8_t kZero = 0;
    Feed(&kZero, 1);
  }
  switch (phase_) {
    case Phase::SeekingBegin:
      return SectionStatus::NoBeginTag;
    case Phase::SeekingEnd:
      return SectionStatus::NoEndTag;
    case Phase::NoMemory:
      return SectionStatus::NoMemory;
    case Phase::EndFound:
      break;
  }
  // The end tag must begin before imageSize - 18, like the begin tag; any
  // later match would begin later still.
  if (beginAt_ + endTagAt_ + kBeginTagLength >= imageSize) return SectionStatus::NoEndTag;
  return SectionStatus::Found;
}

VersionSection VersionSectionScanner::TakeSection() {
  VersionSection section;
  section.Length = endTagAt_ + kEndTagLength + 1;
  section.EndTagAt = endTagAt_;
  section_.SetSize(section.Length);
  section_.ShrinkToFit();
  section.Bytes = section_.Release(section.Charge);
  return section;
}

}  // namespace firmware
