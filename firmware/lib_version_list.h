// The records of a version section, held compactly and in the order the
// table shows them.
//
// The list owns the section's bytes, split in place, and one 32-bit word per
// record: the offset of the record's text in the section, and a bit that
// tells whether the record has a revision field. The fields are found again
// from the NULs that the split wrote when a record is looked at, so a record
// costs four bytes in all, as many as the record "a#_" with its NUL takes in
// the image (the shortest possible, "#_", takes three).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/byte_buffer.h"
#include "common/memory_budget.h"
#include "firmware/version_record.h"
#include "firmware/version_section.h"

namespace firmware {

enum class RecordListOutcome { Done, NoMemory, OverBudget };

class LibVersionList {
 public:
  std::size_t Count() const { return count_; }
  // The record shown in row `row`; its texts live as long as the list.
  LibVersionRecord Record(std::size_t row) const;

 private:
  friend RecordListOutcome CollectLibVersionRecords(VersionSection section, LibVersionList& list,
                                                    std::uint64_t& wantedBytes);

  fwcommon::BudgetCharge charge_;  // the section's bytes and the words
  fwcommon::ByteBuffer section_;
  std::unique_ptr<std::uint32_t[], fwcommon::FreeDeleter> entries_;
  std::size_t count_ = 0;
};

// Orders by LibName, byte by byte as unsigned values after folding only 'A'..'Z'
// to lower case; a name that is a prefix of the other comes first.
int CompareLibNames(const char* a, const char* b);
int CompareLibNames(std::string_view a, std::string_view b);
int CompareLibNames(const LibVersionRecord& a, const LibVersionRecord& b);

// Splits every record between the tags, in section order, and sorts them by
// name; records whose names compare equal keep their order in the image.
// When the list cannot be had, `wantedBytes` tells its size (NoMemory), or
// what everything held from the budget would be with it (OverBudget).
RecordListOutcome CollectLibVersionRecords(VersionSection section, LibVersionList& list,
                                           std::uint64_t& wantedBytes);

}  // namespace firmware
