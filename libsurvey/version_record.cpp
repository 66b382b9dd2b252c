#include "libsurvey/version_record.h"

#include <cstring>

#include "common/byte_order.h"

namespace libsurvey {

std::uint8_t* NextRecordText(std::uint8_t*& cursor, const std::uint8_t* end) {
  while (cursor < end && *cursor == 0) ++cursor;
  std::uint8_t* const text = cursor;
  const void* nul = std::memchr(text, 0, static_cast<std::size_t>(end - text));
  cursor = nul ? static_cast<std::uint8_t*>(const_cast<void*>(nul)) + 1 : const_cast<std::uint8_t*>(end);
  return text;
}

std::optional<LibVersionRecord> SplitLibVersionRecord(char* text) {
  char* const hash = std::strchr(text, '#');
  if (hash == nullptr) return std::nullopt;
  // Such a text is as likely the tail of a stamped revision number that held
  // a zero byte as a record; taking it as no record leaves those bytes alone.
  char* const firstUnderscore = std::strchr(hash + 1, '_');
  if (firstUnderscore == nullptr) return std::nullopt;
  char* const secondUnderscore = std::strchr(firstUnderscore + 1, '_');

  *hash = '\0';
  *firstUnderscore = '\0';
  LibVersionRecord record;
  record.LibName = text;
  record.LibVersion = hash + 1;
  record.BuildDateTime = firstUnderscore + 1;
  if (secondUnderscore != nullptr) {
    *secondUnderscore = '\0';
    record.RevisionField = reinterpret_cast<const std::uint8_t*>(secondUnderscore + 1);
  }
  return record;
}

std::int32_t GetLibRevision(const LibVersionRecord& record) {
  if (record.RevisionField == nullptr) return 0;
  if (std::memcmp(record.RevisionField, ",REV", 4) == 0) return 0;
  return static_cast<std::int32_t>(fwcommon::GetLE32(record.RevisionField));
}

}  // namespace libsurvey
