#include "libsurvey/version_report.h"

#include <cstring>

namespace libsurvey {

using firmware::GetLibRevision;
using firmware::LibVersionList;
using firmware::LibVersionRecord;

namespace {

constexpr std::size_t kNameColumnWidth = 36;
constexpr char kRuleLine[] =
    "********************************************************************************\r\n";

}  // namespace

// The name column is written straight from the image, however long the name:
// "%-36s" of name, ".a" and the leader prints the same bytes, since the leader
// fills even rows to exactly 36 and spaces fill odd rows to 36.
void PrintLibVersionRow(const LibVersionRecord& record, std::size_t row, std::FILE* out) {
  static constexpr char kLeader[] = "----------------------------------";
  static constexpr char kPadding[] = "                                  ";
  static_assert(sizeof kLeader == kNameColumnWidth - 1 && sizeof kPadding == kNameColumnWidth - 1);
  const std::size_t nameLength = std::strlen(record.LibName);
  std::fwrite(record.LibName, 1, nameLength, out);
  std::fputs(".a", out);
  if (nameLength + 2 < kNameColumnWidth) {
    std::fwrite(row % 2 == 0 ? kLeader : kPadding, 1, kNameColumnWidth - 2 - nameLength, out);
  }
  std::fprintf(out, " %06d:%-13s %-20s\r\n", static_cast<int>(GetLibRevision(record)), record.LibVersion,
               record.BuildDateTime);
}

void PrintLibVersionTable(const LibVersionList& records, bool compressed, std::FILE* out) {
  std::fputs(kRuleLine, out);
  // Rows that the output refuses would be lost like the first: the run stops
  // printing them, and ends as a failure.
  for (std::size_t row = 0; row < records.Count() && !std::ferror(out); ++row) {
    PrintLibVersionRow(records.Record(row), row, out);
  }
  std::fputs(kRuleLine, out);
  if (compressed) std::fputs("This firmware is compressed!\r\n", out);
}

}  // namespace libsurvey
