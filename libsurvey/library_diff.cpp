#include "libsurvey/library_diff.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "firmware/lib_version_list.h"

namespace libsurvey {

using firmware::CompareLibNames;

namespace {

// Row indices fit in 32 bits: a record takes three bytes at least of a
// section shorter than 2 GiB.
using RowIndex = std::uint32_t;

int Sign(int value) { return (value > 0) - (value < 0); }

int CompareNames(const ListingRow& a, const ListingRow& b) {
  const int order = CompareLibNames(a.LibName, b.LibName);
  return order != 0 ? order : Sign(a.LibName.compare(b.LibName));
}

// What a difference is made of, in this order; an unstamped record before
// every stamped one.
int CompareContents(const ListingRow& a, const ListingRow& b) {
  if (const int order = a.LibVersion.compare(b.LibVersion); order != 0) return Sign(order);
  if (const int order = a.BuildDateTime.compare(b.BuildDateTime); order != 0) return Sign(order);
  if (a.Revision != b.Revision) return a.Revision < b.Revision ? -1 : 1;
  return 0;
}

unsigned ChangedFields(const ListingRow& a, const ListingRow& b) {
  return (a.LibVersion != b.LibVersion ? kVersionChanged : 0u) | (a.Revision != b.Revision ? kRevisionChanged : 0u) |
         (a.BuildDateTime != b.BuildDateTime ? kBuildDateChanged : 0u);
}

// The rows by name, and those of one name by what they hold.
std::vector<RowIndex> DiffOrder(const ListingRows& rows) {
  std::vector<RowIndex> order(rows.Count());
  std::iota(order.begin(), order.end(), RowIndex{0});
  std::sort(order.begin(), order.end(), [&rows](RowIndex a, RowIndex b) {
    const ListingRow x = rows.Row(a);
    const ListingRow y = rows.Row(b);
    if (const int byName = CompareNames(x, y); byName != 0) return byName < 0;
    if (const int byContents = CompareContents(x, y); byContents != 0) return byContents < 0;
    return a < b;
  });
  return order;
}

// One image's rows in DiffOrder, taken a name at a time.
class NameGroups {
 public:
  explicit NameGroups(const ListingRows& rows) : rows_(rows), order_(DiffOrder(rows)) {}

  bool Done() const { return next_ == order_.size(); }
  ListingRow Head() const { return rows_.Row(order_[next_]); }

  // The rows named as `name`, from the head on; none when the head has
  // another name. They are consumed.
  std::span<const RowIndex> Take(const ListingRow& name) {
    const std::size_t first = next_;
    while (next_ < order_.size() && CompareNames(rows_.Row(order_[next_]), name) == 0) ++next_;
    return std::span<const RowIndex>(order_).subspan(first, next_ - first);
  }

 private:
  const ListingRows& rows_;
  std::vector<RowIndex> order_;
  std::size_t next_ = 0;
};

class GroupComparison {
 public:
  GroupComparison(const ListingRows& oldRows, const ListingRows& newRows,
                  const std::function<void(const LibraryDifference&)>& report, DiffCounts& counts)
      : old_(oldRows), new_(newRows), report_(report), counts_(counts) {}

  // Both groups hold one name, each sorted by contents.
  void Compare(std::span<const RowIndex> oldGroup, std::span<const RowIndex> newGroup) {
    unmatchedOld_.clear();
    unmatchedNew_.clear();
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < oldGroup.size() && b < newGroup.size()) {
      const int order = CompareContents(old_.Row(oldGroup[a]), new_.Row(newGroup[b]));
      if (order == 0) {
        ++counts_.Unchanged;
        ++a;
        ++b;
      } else if (order < 0) {
        unmatchedOld_.push_back(oldGroup[a++]);
      } else {
        unmatchedNew_.push_back(newGroup[b++]);
      }
    }
    unmatchedOld_.insert(unmatchedOld_.end(), oldGroup.begin() + static_cast<std::ptrdiff_t>(a), oldGroup.end());
    unmatchedNew_.insert(unmatchedNew_.end(), newGroup.begin() + static_cast<std::ptrdiff_t>(b), newGroup.end());
    ReportUnmatched();
  }

 private:
  void ReportUnmatched() {
    const std::size_t pairs = std::min(unmatchedOld_.size(), unmatchedNew_.size());
    for (std::size_t k = 0; k < pairs; ++k) {
      const ListingRow before = old_.Row(unmatchedOld_[k]);
      const ListingRow after = new_.Row(unmatchedNew_[k]);
      ++counts_.Changed;
      report_({LibraryChange::Changed, before.LibName, before, after, ChangedFields(before, after)});
    }
    for (std::size_t k = pairs; k < unmatchedOld_.size(); ++k) {
      const ListingRow before = old_.Row(unmatchedOld_[k]);
      ++counts_.Removed;
      report_({LibraryChange::Removed, before.LibName, before, std::nullopt, 0});
    }
    for (std::size_t k = pairs; k < unmatchedNew_.size(); ++k) {
      const ListingRow after = new_.Row(unmatchedNew_[k]);
      ++counts_.Added;
      report_({LibraryChange::Added, after.LibName, std::nullopt, after, 0});
    }
  }

  const ListingRows& old_;
  const ListingRows& new_;
  const std::function<void(const LibraryDifference&)>& report_;
  DiffCounts& counts_;
  // Kept from one name to the next, so that their room is reused.
  std::vector<RowIndex> unmatchedOld_;
  std::vector<RowIndex> unmatchedNew_;
};

}  // namespace

DiffCounts CompareLibraries(const ListingRows& oldRows, const ListingRows& newRows,
                            const std::function<void(const LibraryDifference&)>& report) {
  DiffCounts counts;
  NameGroups olds(oldRows);
  NameGroups news(newRows);
  GroupComparison comparison(oldRows, newRows, report, counts);
  while (!olds.Done() || !news.Done()) {
    // The name that comes first of the two heads.
    ListingRow name;
    if (olds.Done()) {
      name = news.Head();
    } else if (news.Done() || CompareNames(olds.Head(), news.Head()) <= 0) {
      name = olds.Head();
    } else {
      name = news.Head();
    }
    const std::span<const RowIndex> oldGroup = olds.Take(name);
    comparison.Compare(oldGroup, news.Take(name));
  }
  return counts;
}

}  // namespace libsurvey
