// The listings of a firmware image's library version records for scripts:
// JSON, CSV and a CycloneDX 1.6 software bill of materials. The table stays
// the default listing (version_report); these take the same records, in the
// table's order, as plain rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libsurvey {

enum class ListingFormat { Table, Json, Csv, CycloneDx };

// The value of --format=: "table", "json", "csv" or "cyclonedx", exactly as
// written here; anything else is no format.
std::optional<ListingFormat> ParseListingFormat(std::string_view value);

// One library version record as every listing takes it: the texts as the
// record holds them (any bytes but NUL) and the revision as read.
struct ListingRow {
  std::string LibName;
  std::string LibVersion;
  std::string BuildDateTime;
  std::int32_t Revision = 0;
};

// What the listings tell of the image file itself.
struct ImageFacts {
  std::string FilePath;   // as given on the command line
  bool Compressed = false;
  std::string Sha256Hex;  // of the file's bytes as read, 64 hex digits; anything else: no hash
};

// "2026-12-17T20:44:40" for a build date and time in the form of C's
// __DATE__ " " __TIME__ ("Dec 17 2026 20:44:40", "Jan  2 2024 08:00:00"; a
// day of two digits, "02", is taken too). Nothing for any other text, for a
// day the month does not have, and for a time outside 00:00:00..23:59:59.
// No time zone: the record holds the build machine's local time.
std::optional<std::string> BuildDateTimeToIso8601(std::string_view text);

// A text as valid UTF-8: every byte that does not belong to a well-formed
// UTF-8 sequence is replaced by U+FFFD; everything else is kept as it is.
std::string ToValidUtf8(std::string_view text);

// A JSON array, one object per row: name, revision (a number), version,
// build_date (ISO 8601 or null), build_date_text, compressed. Indented by two
// spaces, lines ended by "\n".
std::string FormatListingJson(const std::vector<ListingRow>& rows, const ImageFacts& image);

// The header line name,revision,version,build_date,build_date_text,compressed
// and one line per row. Fields are quoted as RFC 4180 asks (a field holding a
// comma, a double quote, CR or LF is put in double quotes, a double quote in it
// doubled); lines end in "\n". build_date is empty where JSON has null.
std::string FormatListingCsv(const std::vector<ListingRow>& rows, const ImageFacts& image);

// The time stamp and serial number of a bill of materials.
struct SbomStamps {
  std::string Timestamp;     // UTC, "YYYY-MM-DDThh:mm:ssZ"
  std::string SerialNumber;  // "urn:uuid:..."; empty: derived from the document
};

// Seconds since 1970-01-01 00:00:00 UTC as a time stamp, for 0 up to the last
// second of the year 9999; nothing outside that range.
std::optional<std::string> UtcTimestamp(std::int64_t secondsSinceEpoch);

// The value of SOURCE_DATE_EPOCH: decimal digits alone, a time that
// UtcTimestamp can write. Nothing for anything else.
std::optional<std::int64_t> ParseSourceDateEpoch(std::string_view value);

// The stamps of one run. `sourceDateEpoch` is the environment's
// SOURCE_DATE_EPOCH, or null when it is not set (an empty value counts as not
// set): with it, its time and a serial number derived from the document, so
// that the same image always gives the same bytes; without it, `now` and a
// random serial number. Nothing when SOURCE_DATE_EPOCH is not a count of
// seconds, or `now` cannot be written.
std::optional<SbomStamps> ChooseSbomStamps(const char* sourceDateEpoch, std::int64_t now);

// A random (version 4) UUID as "urn:uuid:...".
std::string RandomSerialNumber();

// A CycloneDX 1.6 JSON document: the image as metadata.component (type
// firmware, named by the file's name without its folders, its SHA-256 when
// given, property fwtools:compressed), each row as a component of type
// library (name, version, properties fwtools:revision, fwtools:build_date when
// the text reads as a date, fwtools:build_date_text), the image depending on
// every library, and `toolVersion` as the version of the tool libsurvey.
std::string FormatCycloneDx(const std::vector<ListingRow>& rows, const ImageFacts& image,
                            const SbomStamps& stamps, std::string_view toolVersion);

}  // namespace libsurvey
