// Builds library version records and the version section that holds them
// ("version_info_begin", NUL, record texts, "version_info_end", NUL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fwtest {

struct LibRecordFields {
  std::string Name;
  std::string Version;
  std::string BuildDateTime;
  std::optional<std::int32_t> Revision;  // unset: the placeholder ",REV"
  bool HasRevisionField = true;          // false: the text ends after the date and time
};

// "name#version_datetime_" and the four revision bytes, then the NUL.
Bytes RecordText(const LibRecordFields& record);

class VersionSectionBuilder {
 public:
  VersionSectionBuilder& BeginTag();
  VersionSectionBuilder& EndTag();
  VersionSectionBuilder& Record(const LibRecordFields& record);
  // Any text, ended by a NUL.
  VersionSectionBuilder& Text(std::string_view text);
  VersionSectionBuilder& Nuls(std::size_t count);
  VersionSectionBuilder& Raw(const Bytes& bytes);

  const Bytes& Section() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The begin tag, the records each behind one NUL of padding, the end tag.
Bytes BuildVersionSection(const std::vector<LibRecordFields>& records);

// A plain image of `size` bytes (a little more than 4 KiB at least) whose
// section of 200 records lies 4 KiB before its end, so that a search crosses
// the whole image: what benchmarks survey.
Bytes BuildLargeSurveyImage(std::size_t size);

}  // namespace fwtest
