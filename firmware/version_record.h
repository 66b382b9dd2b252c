// The library version record: "name#version_date time_" and a four-byte
// revision field (the placeholder ",REV" or the stamped number), as texts
// between the version section's begin and end tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace firmware {

inline constexpr char kBeginTag[] = "version_info_begin";
inline constexpr char kEndTag[] = "version_info_end";
// Tag lengths without their NUL. No tag may begin in the last
// kBeginTagLength bytes of an image, the end tag included.
inline constexpr std::size_t kBeginTagLength = sizeof kBeginTag - 1;
inline constexpr std::size_t kEndTagLength = sizeof kEndTag - 1;
// The revision field's width: the placeholder or the stamped number.
inline constexpr std::size_t kRevisionFieldLength = 4;
// The revision field of a record that has not been stamped.
inline constexpr std::uint8_t kRevisionPlaceholder[kRevisionFieldLength] = {',', 'R', 'E', 'V'};

// References into the image buffer, which must outlive the record.
struct LibVersionRecord {
  const char* LibName = nullptr;
  const char* LibVersion = nullptr;
  const char* BuildDateTime = nullptr;
  const std::uint8_t* RevisionField = nullptr;  // none without a second '_'
};

// Where a record text's separators stand: the first '#', the first '_' after
// it and the next '_' (none when the text ends first).
struct RecordSeparators {
  char* Hash = nullptr;
  char* FirstUnderscore = nullptr;
  char* SecondUnderscore = nullptr;
};

// Skips the NUL bytes at the cursor, returns where the text there begins and
// leaves the cursor on the byte after the text's NUL. Nothing at or past `end`
// is read: when no NUL comes before `end`, the cursor stops at `end`.
std::uint8_t* NextRecordText(std::uint8_t*& cursor, std::uint8_t* end);

// The separators of a NUL-terminated text, without writing anything; none
// when the text holds no '#', or a '#' but no '_' after it: such a text is no
// record and is left as it is.
std::optional<RecordSeparators> FindRecordSeparators(char* text);

// Splits a record text into its fields at the separators that
// FindRecordSeparators found in it, writing NUL over them.
LibVersionRecord SplitLibVersionRecord(char* text, const RecordSeparators& separators);

// Whether the record has a revision field that no longer holds the placeholder.
bool IsStamped(const LibVersionRecord& record);

// The stamped revision, or 0 when the record has no revision field or still
// holds the placeholder. Reads the field's four bytes even where the text
// ended inside them; inside a version section the end tag follows, so they
// are always within the image.
std::int32_t GetLibRevision(const LibVersionRecord& record);

// Writes a stamped revision into a revision field: the four bytes that
// GetLibRevision reads back.
void PutLibRevision(std::uint8_t* field, std::int32_t revision);

}  // namespace firmware
