// The libraries that two images list differently: added, removed and changed
// (version, revision, build date and time), in the table's order of names.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "libsurvey/listing_formats.h"

namespace libsurvey {

enum class LibraryChange { Added, Removed, Changed };

// What a changed library changed: a set of these bits.
enum ChangedField : unsigned {
  kVersionChanged = 1,
  kRevisionChanged = 2,  // the number, or whether it is stamped at all
  kBuildDateChanged = 4,
};

struct LibraryDifference {
  LibraryChange Change = LibraryChange::Changed;
  std::string_view Name;
  std::optional<ListingRow> Old;  // none when added
  std::optional<ListingRow> New;  // none when removed
  unsigned Fields = 0;            // ChangedField bits; 0 unless changed
};

struct DiffCounts {
  std::size_t Added = 0;
  std::size_t Removed = 0;
  std::size_t Changed = 0;
  std::size_t Unchanged = 0;

  bool Same() const { return Added == 0 && Removed == 0 && Changed == 0; }
};

// Hands every difference between the rows of the old image and of the new
// one to `report`, sorted by name as the table sorts (CompareLibNames, then
// byte for byte, so that names that differ only in case each have their own
// place), and counts them.
//
// Libraries are matched by their exact name. Where a name occurs more than
// once in an image, records that are alike in both images (the same version,
// revision and build date and time) are matched first, whatever their order;
// the others are paired in the order of their version, build date and time and
// revision, and what is left over of one image is removed or added. Of each
// name, the changed libraries come first, then the removed, then the added.
//
// Throws std::bad_alloc when the memory for the order of the names (four
// bytes a record of each image, as much again at most for the records of one
// name that differ) cannot be had.
DiffCounts CompareLibraries(const ListingRows& oldRows, const ListingRows& newRows,
                            const std::function<void(const LibraryDifference&)>& report);

}  // namespace libsurvey
