#include "firmware/lib_version_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace firmware {
namespace {

// Sections are shorter than 2 GiB, so an offset leaves the top bit free.
constexpr std::uint32_t kHasRevisionField = 0x80000000u;
constexpr std::uint32_t kOffsetBits = 0x7FFFFFFFu;

unsigned FoldAsciiUpper(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned>(c - 'A' + 'a') : c;
}

// Calls visit(text, separators) for each text of the section that is a
// record, in section order. The walk depends only on where the separators
// stand, so it is the same before and after the splits write their NULs.
template <typename Visit>
void ForEachRecordText(VersionSection& section, Visit visit) {
  std::uint8_t* const bytes = section.Bytes.get();
  std::uint8_t* cursor = bytes + kBeginTagLength;  // the begin tag's NUL
  std::uint8_t* const endTag = bytes + section.EndTagAt;
  std::uint8_t* const sectionEnd = bytes + section.Length;
  while (cursor < endTag) {
    std::uint8_t* const text = NextRecordText(cursor, sectionEnd);
    // A text whose NUL is at the end tag or beyond is the end tag itself or
    // reaches into it; it is no part of the section.
    if (cursor - 1 >= endTag) break;
    const std::optional<RecordSeparators> separators = FindRecordSeparators(reinterpret_cast<char*>(text));
    if (!separators) continue;
    visit(text, *separators);
    // The four revision bytes belong to this record, even where a zero byte
    // of a stamped number ended its text early: the next text starts behind
    // them, so no piece of the number is ever taken for a record, and no
    // split writes over them.
    if (separators->SecondUnderscore != nullptr) {
      std::uint8_t* const pastRevision =
          reinterpret_cast<std::uint8_t*>(separators->SecondUnderscore) + 1 + kRevisionFieldLength;
      cursor = std::max(cursor, pastRevision);
    }
  }
}

}  // namespace

int CompareLibNames(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const unsigned cx = FoldAsciiUpper(*x);
    const unsigned cy = FoldAsciiUpper(*y);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
}

int CompareLibNames(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const unsigned ca = FoldAsciiUpper(static_cast<unsigned char>(a[i]));
    const unsigned cb = FoldAsciiUpper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareLibNames(const LibVersionRecord& a, const LibVersionRecord& b) {
  return CompareLibNames(a.LibName, b.LibName);
}

// The split wrote NUL over the separators, so each field ends where the next
// begins. The revision is the four bytes behind the second separator, which
// nothing writes after the split (see ForEachRecordText): they read the same
// now as when the record was split.
LibVersionRecord LibVersionList::Record(std::size_t row) const {
  const std::uint32_t entry = entries_[row];
  LibVersionRecord record;
  record.LibName = reinterpret_cast<const char*>(section_.get() + (entry & kOffsetBits));
  record.LibVersion = record.LibName + std::strlen(record.LibName) + 1;
  record.BuildDateTime = record.LibVersion + std::strlen(record.LibVersion) + 1;
  if ((entry & kHasRevisionField) != 0) {
    record.RevisionField =
        reinterpret_cast<const std::uint8_t*>(record.BuildDateTime + std::strlen(record.BuildDateTime) + 1);
  }
  return record;
}

RecordListOutcome CollectLibVersionRecords(VersionSection section, LibVersionList& list,
                                           std::uint64_t& wantedBytes) {
  // Counted first, so that the list is allocated once at its exact size.
  std::size_t count = 0;
  ForEachRecordText(section, [&count](std::uint8_t*, const RecordSeparators&) { ++count; });

  std::unique_ptr<std::uint32_t[], fwcommon::FreeDeleter> entries;
  fwcommon::BudgetCharge charge = std::move(section.Charge);
  if (count != 0) {
    const std::uint64_t held = charge.Bytes() + std::uint64_t{count} * sizeof(std::uint32_t);
    if (!charge.Resize(held)) {
      wantedBytes = charge.NeedWith(held);
      return RecordListOutcome::OverBudget;
    }
    entries.reset(static_cast<std::uint32_t*>(std::malloc(count * sizeof(std::uint32_t))));
    if (!entries) {
      wantedBytes = count * sizeof(std::uint32_t);
      return RecordListOutcome::NoMemory;
    }
  }
  std::uint8_t* const bytes = section.Bytes.get();
  std::size_t filled = 0;
  ForEachRecordText(section, [&](std::uint8_t* text, const RecordSeparators& separators) {
    SplitLibVersionRecord(reinterpret_cast<char*>(text), separators);
    const auto offset = static_cast<std::uint32_t>(text - bytes);
    entries[filled++] = offset | (separators.SecondUnderscore != nullptr ? kHasRevisionField : 0u);
  });

  // Offsets grow in image order, so ties broken by offset keep that order
  // without a stable sort's extra buffer. A section already in order (or of
  // one name throughout) costs one pass.
  const auto inTableOrder = [bytes](std::uint32_t a, std::uint32_t b) {
    const int order = CompareLibNames(reinterpret_cast<const char*>(bytes + (a & kOffsetBits)),
                                      reinterpret_cast<const char*>(bytes + (b & kOffsetBits)));
    return order != 0 ? order < 0 : (a & kOffsetBits) < (b & kOffsetBits);
  };
  if (!std::is_sorted(entries.get(), entries.get() + count, inTableOrder)) {
    std::sort(entries.get(), entries.get() + count, inTableOrder);
  }

  list.section_ = std::move(section.Bytes);
  list.entries_ = std::move(entries);
  list.count_ = count;
  list.charge_ = std::move(charge);
  return RecordListOutcome::Done;
}

}  // namespace firmware
