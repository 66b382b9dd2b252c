// The listings of a firmware image's library version records for scripts:
// JSON, CSV and a CycloneDX 1.6 software bill of materials. The table stays
// the default listing (version_report); these take the same records, in the
// table's order, as plain rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/listing_output.h"

namespace libsurvey {

// The output, UTF-8 and JSON pieces that every tool shares, by the names the
// listings have always used.
using fwcommon::CountValidUtf8CodePoints;
using fwcommon::FileSink;
using fwcommon::JsonWriter;
using fwcommon::ListingOutput;
using fwcommon::ListingSink;
using fwcommon::PutValidUtf8;
using fwcommon::WellFormedSequenceLength;

enum class ListingFormat { Table, Json, Csv, CycloneDx };

// The value of --format=: "table", "json", "csv" or "cyclonedx", exactly as
// written here; anything else is no format.
std::optional<ListingFormat> ParseListingFormat(std::string_view value);

// One library version record as every listing takes it: the texts as the
// record holds them (any bytes but NUL) and the revision as read. The texts
// are views: whoever hands a row to a writer keeps them alive.
struct ListingRow {
  std::string_view LibName;
  std::string_view LibVersion;
  std::string_view BuildDateTime;
  std::int32_t Revision = 0;
};

// What the listings tell of the image file itself.
struct ImageFacts {
  std::string FilePath;   // as given on the command line
  bool Compressed = false;
  std::string Sha256Hex;  // of the file's bytes as read, 64 hex digits; anything else: no hash
};

// A date and time as ISO 8601 writes it, "2026-12-17T20:44:40", held in place
// so that converting a record's text costs no allocation.
class IsoDateTime {
 public:
  static constexpr std::size_t kLength = 19;
  // `text` holds the kLength characters.
  explicit IsoDateTime(std::string_view text) { text.copy(text_.data(), kLength); }
  std::string_view Text() const { return {text_.data(), kLength}; }

 private:
  std::array<char, kLength> text_;
};

// The ISO 8601 form of a build date and time in the form of C's __DATE__ " "
// __TIME__ ("Dec 17 2026 20:44:40" gives "2026-12-17T20:44:40", "Jan  2 2024
// 08:00:00" "2024-01-02T08:00:00"; a day of two digits, "02", is taken too).
// Nothing for any other text, for a day the month does not have, and for a
// time outside 00:00:00..23:59:59. No time zone: the record holds the build
// machine's local time.
std::optional<IsoDateTime> BuildDateTimeToIso8601(std::string_view text);

// A listing of an image written as it goes: Begin, then Row for each record
// in the table's order, then End. The writers hold no row: what a listing
// costs is the output's buffer, however many records it has. Texts are
// written as valid UTF-8 (see PutValidUtf8).
class ListingWriter {
 public:
  virtual ~ListingWriter() = default;
  virtual void Begin() = 0;
  virtual void Row(const ListingRow& row) = 0;
  virtual void End() = 0;

 protected:
  ListingWriter(ListingOutput& out, const ImageFacts& image) : out_(out), image_(image) {}

  ListingOutput& out_;
  const ImageFacts& image_;
};

// A JSON array, one object per row: name, revision (a number), version,
// build_date (ISO 8601 or null), build_date_text, compressed. Indented by two
// spaces, lines ended by "\n".
class JsonListingWriter final : public ListingWriter {
 public:
  JsonListingWriter(ListingOutput& out, const ImageFacts& image) : ListingWriter(out, image), json_(out) {}
  void Begin() override;
  void Row(const ListingRow& row) override;
  void End() override;

 private:
  JsonWriter json_;
};

// The header line name,revision,version,build_date,build_date_text,compressed
// and one line per row. Fields are quoted as RFC 4180 asks (a field holding a
// comma, a double quote, CR or LF is put in double quotes, a double quote in it
// doubled); lines end in "\n". build_date is empty where JSON has null.
class CsvListingWriter final : public ListingWriter {
 public:
  CsvListingWriter(ListingOutput& out, const ImageFacts& image) : ListingWriter(out, image) {}
  void Begin() override;
  void Row(const ListingRow& row) override;
  void End() override {}

 private:
  void Field(std::string_view text);
};

// The time stamp and serial number of a bill of materials.
struct SbomStamps {
  std::string Timestamp;     // UTC, "YYYY-MM-DDThh:mm:ssZ"
  std::string SerialNumber;  // "urn:uuid:..."; empty: derived (see CycloneDxWriter)
};

// Seconds since 1970-01-01 00:00:00 UTC as a time stamp, for 0 up to the last
// second of the year 9999; nothing outside that range.
std::optional<std::string> UtcTimestamp(std::int64_t secondsSinceEpoch);

// The value of SOURCE_DATE_EPOCH: decimal digits alone, a time that
// UtcTimestamp can write. Nothing for anything else.
std::optional<std::int64_t> ParseSourceDateEpoch(std::string_view value);

// The stamps of one run. `sourceDateEpoch` is the environment's
// SOURCE_DATE_EPOCH, or null when it is not set (an empty value counts as not
// set): with it, its time and a serial number left to be derived, so that
// the same image always gives the same bytes; without it, `now` and a random
// serial number. Nothing when SOURCE_DATE_EPOCH is not a count of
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
//
// An empty serial number in the stamps is derived from what decides the
// document before its first byte is written: a UUID of version 8 from the
// image's SHA-256, the name the document gives the image, the time stamp and
// the tool's version. The records come from the image's bytes, so the same
// image listed the same way always gets the same serial number, and another
// image (or time, or name) a different one. Without a hash it is random.
class CycloneDxWriter final : public ListingWriter {
 public:
  CycloneDxWriter(ListingOutput& out, const ImageFacts& image, const SbomStamps& stamps,
                  std::string_view toolVersion)
      : ListingWriter(out, image), json_(out), stamps_(stamps), toolVersion_(toolVersion) {}
  void Begin() override;
  void Row(const ListingRow& row) override;
  void End() override;

 private:
  JsonWriter json_;
  const SbomStamps& stamps_;
  std::string_view toolVersion_;
  std::size_t libraries_ = 0;
};

}  // namespace libsurvey
