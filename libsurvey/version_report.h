// Prints the library version records as a table sorted by library name.
#pragma once

#include <cstddef>
#include <cstdio>

#include "firmware/lib_version_list.h"
#include "firmware/version_record.h"

namespace libsurvey {

// One row: the name column (name, ".a", and on even rows a leader of '-' up
// to 36 characters), the revision, the version and the build date and time.
void PrintLibVersionRow(const firmware::LibVersionRecord& record, std::size_t row, std::FILE* out);

// The rows between two rule lines, then the notice for a compressed image.
void PrintLibVersionTable(const firmware::LibVersionList& records, bool compressed, std::FILE* out);

}  // namespace libsurvey
