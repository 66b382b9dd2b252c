/*
 * Builds small "ar" archives in memory for the stamping tests, with one library version record at
 * a known place. BuildLibraryArchive puts the record among ELF-like bytes, sets that member
 * between two of filler code, has BuildArArchive lay them out, and then searches the result for
 * the record to learn where its revision field lies. Seeds and header times are fixed, so the same
 * record gives the same bytes on every call.
 */
#include "tests/support/archive_builder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace fwtest {
namespace {

void AppendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Left-aligned, padded with spaces, as every "ar" header field is.
void AppendField(Bytes& out, const std::string& text, std::size_t width) {
  // Refused rather than cut: a longer text would push all later header fields out of place.
  if (text.size() > width) throw std::invalid_argument("ar header field too long: " + text);
  AppendText(out, text);
  out.insert(out.end(), width - text.size(), ' ');
}

// Bytes that look like compiled code: no ',' or text that could pass for a record.
Bytes MakeCodeBytes(std::size_t length, std::uint32_t seed) {
  Bytes code(length);
  std::uint32_t state = seed;
  for (auto& b : code) {
    state = state * 1103515245u + 12345u;
    // The top byte, as the low bits of such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(state >> 24);
    if (b == ',') b = 0x90;
  }
  return code;
}

}  // namespace

Bytes BuildArArchive(const std::vector<ArchiveMember>& members) {
  Bytes out;
  AppendText(out, "!<arch>\n");
  for (const ArchiveMember& member : members) {
    AppendField(out, member.Name + "/", 16);
    AppendField(out, "1797500096", 12);
    AppendField(out, "0", 6);
    AppendField(out, "0", 6);
    AppendField(out, "100644", 8);
    AppendField(out, std::to_string(member.Content.size()), 10);
    AppendText(out, "`\n");
    out.insert(out.end(), member.Content.begin(), member.Content.end());
    // Members start at even offsets. The filler byte is not counted in the size field: init.o says
    // 301 but takes up 302.
    if (out.size() % 2 != 0) out.push_back('\n');
  }
  return out;
}

Bytes MakeLibVersionRecord(const LibVersionRecordText& record) {
  Bytes out;
  AppendText(out, record.LibName + "#" + record.LibVersion + "_" + record.BuildDate + " " +
                      record.BuildTime + "_" + record.RevisionField);
  out.push_back(0);
  return out;
}

std::string RevisionFieldBytes(std::int32_t revision) {
  // Unsigned, so the shifts are plain for negative values too: -5 gives FB FF FF FF, lowest byte
  // first.
  const auto value = static_cast<std::uint32_t>(revision);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}

LibraryArchive BuildLibraryArchive(const LibVersionRecordText& record) {
  Bytes version;
  // Split in two because E is a hex digit and would otherwise join the \x7f escape.
  AppendText(version, std::string("\x7f" "ELF", 4));
  version.insert(version.end(), 12, 0);
  // The length is given so that the closing zero byte is kept.
  AppendText(version, std::string("GCC: (GNU) 12.2.0\0", 18));
  const Bytes text = MakeLibVersionRecord(record);
  version.insert(version.end(), text.begin(), text.end());
  AppendText(version, std::string(".rodata\0.comment\0", 17));

  const std::vector<ArchiveMember> members = {
      {"init.o", MakeCodeBytes(301, 7)},
      {"version.o", version},
      {"driver.o", MakeCodeBytes(512, 11)},
  };
  LibraryArchive archive;
  archive.Data = BuildArArchive(members);
  // Found rather than computed, so the header layout above stays the one truth.
  const auto found = std::search(archive.Data.begin(), archive.Data.end(), text.begin(), text.end());
  if (found == archive.Data.end()) throw std::logic_error("record missing from archive");
  // The field ends just before the record's closing zero, so a four-byte field starts five bytes
  // before the record's end.
  archive.RevisionFieldAt = static_cast<std::size_t>(found - archive.Data.begin()) +
                            text.size() - 1 - record.RevisionField.size();
  return archive;
}

}  // namespace fwtest
