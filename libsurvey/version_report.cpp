#include "libsurvey/version_report.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace libsurvey {
namespace {

constexpr std::size_t kNameColumnWidth = 36;
constexpr char kRuleLine[] =
    "********************************************************************************\r\n";

unsigned FoldAsciiUpper(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned>(c - 'A' + 'a') : c;
}

}  // namespace

const std::uint8_t* FindVersionTag(const std::uint8_t* from, const std::uint8_t* limit,
                                   std::string_view tagText) {
  if (from >= limit) return nullptr;
  // The tag counts only with its NUL, so the NUL is part of what is sought.
  // A skip search steps over most bytes unread, and unlike a scan for the
  // tag's first letter it stays fast on data full of that letter.
  std::vector<std::uint8_t> tag(tagText.begin(), tagText.end());
  tag.push_back(0);
  const std::boyer_moore_horspool_searcher searcher(tag.begin(), tag.end());
  // A match ending here begins at limit - 1, the last position allowed.
  const std::uint8_t* const searchEnd = limit + tagText.size();
  const std::uint8_t* const found = std::search(from, searchEnd, searcher);
  return found == searchEnd ? nullptr : found;
}

int CompareLibNames(const LibVersionRecord& a, const LibVersionRecord& b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a.LibName);
  const auto* y = reinterpret_cast<const unsigned char*>(b.LibName);
  for (;; ++x, ++y) {
    const unsigned cx = FoldAsciiUpper(*x);
    const unsigned cy = FoldAsciiUpper(*y);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
}

ReportStatus CollectLibVersionRecords(std::uint8_t* data, std::size_t size, std::size_t searchLimit,
                                      std::vector<LibVersionRecord>& records) {
  const std::uint8_t* const limit = data + searchLimit;
  const std::uint8_t* const begin = FindVersionTag(data, limit, kBeginTag);
  if (begin == nullptr) return ReportStatus::NoBeginTag;

  std::uint8_t* cursor = data + (begin - data) + std::strlen(kBeginTag);
  const std::uint8_t* const end = FindVersionTag(cursor, limit, kEndTag);
  if (end == nullptr) return ReportStatus::NoEndTag;

  const std::uint8_t* const imageEnd = data + size;
  while (cursor < end) {
    std::uint8_t* const text = NextRecordText(cursor, imageEnd);
    // A text whose NUL is at the end tag or beyond is the end tag itself or
    // reaches into it; it is no part of the section.
    if (cursor - 1 >= end) break;
    const std::optional<LibVersionRecord> record = SplitLibVersionRecord(reinterpret_cast<char*>(text));
    if (record) records.push_back(*record);
  }
  return ReportStatus::Listed;
}

std::string ComposeNameColumn(const char* libName, std::size_t rowIndex) {
  std::string column(libName);
  column += ".a";
  if (rowIndex % 2 == 0 && column.size() < kNameColumnWidth) column.resize(kNameColumnWidth, '-');
  return column;
}

void PrintLibVersionTable(std::vector<LibVersionRecord>& records, bool compressed, std::FILE* out) {
  std::stable_sort(records.begin(), records.end(),
                   [](const LibVersionRecord& a, const LibVersionRecord& b) {
                     return CompareLibNames(a, b) < 0;
                   });
  std::fputs(kRuleLine, out);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const LibVersionRecord& record = records[i];
    const std::string nameColumn = ComposeNameColumn(record.LibName, i);
    std::fprintf(out, "%-36s %06d:%-13s %-20s\r\n", nameColumn.c_str(),
                 static_cast<int>(GetLibRevision(record)), record.LibVersion, record.BuildDateTime);
  }
  std::fputs(kRuleLine, out);
  if (compressed) std::fputs("This firmware is compressed!\r\n", out);
}

ReportStatus ReportLibraryVersions(PlainImage& image, std::FILE* out) {
  std::vector<LibVersionRecord> records;
  const ReportStatus status =
      CollectLibVersionRecords(image.Data.get(), image.Size, image.SearchLimit, records);
  if (status == ReportStatus::Listed) PrintLibVersionTable(records, image.Compressed, out);
  return status;
}

void PrintReportFailure(ReportStatus status, std::FILE* out) {
  switch (status) {
    case ReportStatus::Listed:
      break;
    case ReportStatus::NoBeginTag:
      std::fputs("cannot find the valid tag of begin.\r\n", out);
      break;
    case ReportStatus::NoEndTag:
      std::fputs("cannot find the valid tag of end.\r\n", out);
      break;
  }
}

}  // namespace libsurvey
