#include "libsurvey/version_report.h"

#include <cstring>

namespace libsurvey {
namespace {

constexpr std::size_t kNameColumnWidth = 36;
constexpr char kRuleLine[] =
    "********************************************************************************\r\n";

}  // namespace

// The name column is written straight from the image, however long the name:
// "%-36s" of name, ".a" and the leader prints the same bytes, since the leader
// fills even rows to exactly 36 and spaces fill odd rows to 36.
void PrintLibVersionRow(const LibVersionRecord& record, std::size_t row, std::FILE* out) {
  const std::size_t nameLength = std::strlen(record.LibName);
  std::fwrite(record.LibName, 1, nameLength, out);
  std::fputs(".a", out);
  const char fill = row % 2 == 0 ? '-' : ' ';
  for (std::size_t column = nameLength + 2; column < kNameColumnWidth; ++column) std::fputc(fill, out);
  std::fprintf(out, " %06d:%-13s %-20s\r\n", static_cast<int>(GetLibRevision(record)), record.LibVersion,
               record.BuildDateTime);
}

void PrintLibVersionTable(const LibVersionList& records, bool compressed, std::FILE* out) {
  std::fputs(kRuleLine, out);
  for (std::size_t row = 0; row < records.Count(); ++row) PrintLibVersionRow(records.Record(row), row, out);
  std::fputs(kRuleLine, out);
  if (compressed) std::fputs("This firmware is compressed!\r\n", out);
}

}  // namespace libsurvey
