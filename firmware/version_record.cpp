/*
 * Works on record texts in place in the image buffer. NextRecordText steps from text to text,
 * FindRecordSeparators tests one without changing it, and SplitLibVersionRecord then cuts it up,
 * so the separators must be found before the split. The revision field is handled as raw
 * little-endian bytes.
 */
#include "firmware/version_record.h"

#include <cstring>

#include "common/byte_order.h"

namespace firmware {

std::uint8_t* NextRecordText(std::uint8_t*& cursor, std::uint8_t* end) {
  while (cursor < end && *cursor == 0) ++cursor;
  std::uint8_t* const text = cursor;
  void* const nul = std::memchr(text, 0, static_cast<std::size_t>(end - text));
  // Without a NUL before `end` the text returned is unterminated, and the strchr calls of
  // FindRecordSeparators would run past `end`.
  cursor = nul != nullptr ? static_cast<std::uint8_t*>(nul) + 1 : end;
  return text;
}

std::optional<RecordSeparators> FindRecordSeparators(char* text) {
  char* const hash = std::strchr(text, '#');
  if (hash == nullptr) return std::nullopt;
  // Such a text is as likely the tail of a stamped revision number that held
  // a zero byte as a record; taking it as no record leaves those bytes alone.
  char* const firstUnderscore = std::strchr(hash + 1, '_');
  if (firstUnderscore == nullptr) return std::nullopt;
  return RecordSeparators{hash, firstUnderscore, std::strchr(firstUnderscore + 1, '_')};
}

LibVersionRecord SplitLibVersionRecord(char* text, const RecordSeparators& separators) {
  *separators.Hash = '\0';
  *separators.FirstUnderscore = '\0';
  LibVersionRecord record;
  record.LibName = text;
  record.LibVersion = separators.Hash + 1;
  record.BuildDateTime = separators.FirstUnderscore + 1;
  if (separators.SecondUnderscore != nullptr) {
    *separators.SecondUnderscore = '\0';
    record.RevisionField = reinterpret_cast<const std::uint8_t*>(separators.SecondUnderscore + 1);
  }
  return record;
}

bool IsStamped(const LibVersionRecord& record) {
  // Compared as bytes, since a stamped number may hold zeros: 1 is stored as 01 00 00 00.
  return record.RevisionField != nullptr && std::memcmp(record.RevisionField, kRevisionPlaceholder, kRevisionFieldLength) != 0;
}

std::int32_t GetLibRevision(const LibVersionRecord& record) {
  // A field stamped with 0 also gives 0; only IsStamped tells the two apart.
  if (!IsStamped(record)) return 0;
  return static_cast<std::int32_t>(fwcommon::GetLE32(record.RevisionField));
}

void PutLibRevision(std::uint8_t* field, std::int32_t revision) {
  fwcommon::PutLE32(field, static_cast<std::uint32_t>(revision));
}

}  // namespace firmware
