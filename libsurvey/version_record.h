// The library version record: "name#version_date time_" and a four-byte
// revision field (the placeholder ",REV" or the stamped number), as texts
// between the version section's begin and end tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace libsurvey {

inline constexpr char kBeginTag[] = "version_info_begin";
inline constexpr char kEndTag[] = "version_info_end";

// References into the image buffer, which must outlive the record.
struct LibVersionRecord {
  const char* LibName = nullptr;
  const char* LibVersion = nullptr;
  const char* BuildDateTime = nullptr;
  const std::uint8_t* RevisionField = nullptr;  // none without a second '_'
};

// Skips the NUL bytes at the cursor, returns where the text there begins and
// leaves the cursor on the byte after the text's NUL. Nothing at or past `end`
// is read: when no NUL comes before `end`, the cursor stops at `end`.
std::uint8_t* NextRecordText(std::uint8_t*& cursor, const std::uint8_t* end);

// Splits a NUL-terminated text into its fields, writing NUL over the
// separators. A text without '#', or with '#' but no '_' after it, is no
// record and is left as it was.
std::optional<LibVersionRecord> SplitLibVersionRecord(char* text);

// The stamped revision, or 0 when the record has no revision field or still
// holds the placeholder. Reads the field's four bytes even where the text
// ended inside them; inside a version section the end tag follows, so they
// are always within the image.
std::int32_t GetLibRevision(const LibVersionRecord& record);

}  // namespace libsurvey
