// Builds static-library archives in the "ar" format ("!<arch>\n" and member
// headers) whose version object carries a library version record, so that
// tests of the stamper and a sample SDK tree can be made in code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fwtest {

struct ArchiveMember {
  std::string Name;  // at most 15 bytes, as the short "ar" name field holds
  Bytes Content;
};

// The archive bytes: global header, then each member with its 60-byte header,
// its data and a '\n' pad to an even offset.
Bytes BuildArArchive(const std::vector<ArchiveMember>& members);

struct LibVersionRecordText {
  std::string LibName = "libx";
  std::string LibVersion = "1.00.000";
  std::string BuildDate = "Dec 17 2026";
  std::string BuildTime = "12:34:56";
  std::string RevisionField = ",REV";  // four bytes: the placeholder or a stamped number
};

// "name#version_date time_REVF" and its terminating NUL.
Bytes MakeLibVersionRecord(const LibVersionRecordText& record = {});

// The four bytes that a stamped revision leaves in the record, least significant first.
std::string RevisionFieldBytes(std::int32_t revision);

struct LibraryArchive {
  Bytes Data;
  std::size_t RevisionFieldAt = 0;  // offset of the record's revision field in Data
};

// A library archive with a code member, the version member that holds the
// record (between other strings, as a compiler lays them out) and another code
// member behind it.
LibraryArchive BuildLibraryArchive(const LibVersionRecordText& record = {});

}  // namespace fwtest
