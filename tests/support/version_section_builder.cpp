/*
 * Assembles byte images of library version records for tests. Each record is serialized to bytes,
 * appended to one growing buffer between two tags, and the finished section can be placed inside a
 * larger image. Append calls return the builder, so call order is byte order.
 */
#include "tests/support/version_section_builder.h"

#include <string>

#include "common/byte_order.h"
#include "tests/support/firmware_container_builder.h"

namespace fwtest {

Bytes RecordText(const LibRecordFields& record) {
  Bytes text = ToBytes(record.Name + "#" + record.Version + "_" + record.BuildDateTime);
  if (record.HasRevisionField) {
    text.push_back('_');
    std::uint8_t field[4] = {',', 'R', 'E', 'V'};
    // Little-endian, so revision 5 is stored as 05 00 00 00; the field can hold zero bytes, and
    // the first NUL need not end the record.
    if (record.Revision) fwcommon::PutLE32(field, static_cast<std::uint32_t>(*record.Revision));
    text.insert(text.end(), field, field + 4);
  }
  text.push_back(0);
  return text;
}

VersionSectionBuilder& VersionSectionBuilder::BeginTag() { return Text("version_info_begin"); }

VersionSectionBuilder& VersionSectionBuilder::EndTag() { return Text("version_info_end"); }

VersionSectionBuilder& VersionSectionBuilder::Record(const LibRecordFields& record) {
  // RecordText already ends in a NUL; Text would add a second.
  return Raw(RecordText(record));
}

VersionSectionBuilder& VersionSectionBuilder::Text(std::string_view text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  return *this;
}

VersionSectionBuilder& VersionSectionBuilder::Nuls(std::size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

VersionSectionBuilder& VersionSectionBuilder::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes BuildVersionSection(const std::vector<LibRecordFields>& records) {
  VersionSectionBuilder builder;
  builder.BeginTag();
  for (const LibRecordFields& record : records) builder.Nuls(1).Record(record);
  // With the preceding text's own NUL, this leaves two zero bytes before the tag, even with no
  // records.
  builder.Nuls(1).EndTag();
  return builder.Section();
}

Bytes BuildLargeSurveyImage(std::size_t size) {
  std::vector<LibRecordFields> records;
  for (int i = 0; i < 200; ++i) {
    // 7919 shares no factor with 200, so the names are distinct but unsorted: lib0, lib119, lib38.
    records.push_back({"lib" + std::to_string(i * 7919 % 200), "1.00.0" + std::to_string(i % 10),
                       "Jun 11 2024 12:34:56", i});
  }
  const Bytes section = BuildVersionSection(records);
  return BuildPlainImage(size, BinInfoPlace::At0, section, size - section.size() - 4096);
}

}  // namespace fwtest
