// Finds the version section in a plain image and prints its records as a
// table sorted by library name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libsurvey/firmware_container.h"
#include "libsurvey/version_record.h"

namespace libsurvey {

enum class ReportStatus { Listed, NoBeginTag, NoEndTag };

// The first position p with from <= p < limit at which `tagText` and a NUL
// stand, or nullptr. The caller guarantees that the bytes from `from` up to
// limit + tagText.size() can be read, which is what a match at limit - 1 needs.
const std::uint8_t* FindVersionTag(const std::uint8_t* from, const std::uint8_t* limit,
                                   std::string_view tagText);

// Orders by LibName, byte by byte as unsigned values after folding only 'A'..'Z'
// to lower case; a name that is a prefix of the other comes first.
int CompareLibNames(const LibVersionRecord& a, const LibVersionRecord& b);

// Splits every record between the tags, in image order, writing NUL over
// their separators.
ReportStatus CollectLibVersionRecords(std::uint8_t* data, std::size_t size, std::size_t searchLimit,
                                      std::vector<LibVersionRecord>& records);

// The name column of row `rowIndex`: the name, ".a", and on even rows a leader
// of '-' up to 36 characters.
std::string ComposeNameColumn(const char* libName, std::size_t rowIndex);

// Sorts `records` by name (names that compare equal keep their order) and
// prints them between two rule lines, then the notice for a compressed image.
void PrintLibVersionTable(std::vector<LibVersionRecord>& records, bool compressed, std::FILE* out);

// The table when the section is there; otherwise nothing is printed and the
// status tells which tag is missing.
ReportStatus ReportLibraryVersions(PlainImage& image, std::FILE* out);

void PrintReportFailure(ReportStatus status, std::FILE* out);

}  // namespace libsurvey
