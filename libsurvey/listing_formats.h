// The listings of firmware images' library version records for scripts:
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
#include <utility>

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

enum class ListingFormat { Table, Json, Csv, CycloneDx, Spdx, Spdx3, Markdown };

// The value of --format=: "table", "json", "csv", "markdown", "cyclonedx",
// "spdx" or "spdx3", exactly as written here; anything else is no format.
std::optional<ListingFormat> ParseListingFormat(std::string_view value);

// One library version record as every listing takes it: the texts as the
// record holds them (any bytes but NUL) and the revision as read, none when
// the record is not stamped (no revision field, or still the placeholder).
// The texts are views: whoever hands a row to a writer keeps them alive.
struct ListingRow {
  std::string_view LibName;
  std::string_view LibVersion;
  std::string_view BuildDateTime;
  std::optional<std::int32_t> Revision;
};

// The rows of one image in the table's order. A writer may go through them
// as often as it needs: they are made when asked for, not held.
class ListingRows {
 public:
  virtual ~ListingRows() = default;
  virtual std::size_t Count() const = 0;
  virtual ListingRow Row(std::size_t index) const = 0;
  // Whether the names of two rows compare equal in the table's order
  // (CompareLibNames), which puts such rows side by side.
  virtual bool SameName(std::size_t a, std::size_t b) const = 0;
};

// What the listings tell of the image file itself.
struct ImageFacts {
  std::string FilePath;  // as given on the command line
  bool Compressed = false;
  std::string Sha256Hex;  // of the file's bytes, 64 hex digits; anything else: not hashed
  std::string Sha512Hex = {};  // 128 hex digits; anything else: not hashed
  std::optional<std::uint64_t> Size = {};  // the bytes hashed: the file's length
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

// The version of the machine-readable listings' shape; it changes only when a
// member or column changes its meaning or goes away.
inline constexpr std::string_view kListingSchema = "fwtools.libsurvey/1";

// The listings of one or more images, written as they go: Begin, then Image
// or Failure for each file in the order given, then End. The writers hold no
// row: what a listing costs is the output's buffer, however many records it
// has. Texts are written as valid UTF-8 (see PutValidUtf8).
class ListingWriter {
 public:
  virtual ~ListingWriter() = default;
  virtual void Begin() {}
  virtual void Image(const ImageFacts& image, const ListingRows& rows) = 0;
  // A file that could not be listed, and the message that says why.
  virtual void Failure(std::string_view /*path*/, std::string_view /*message*/) {}
  virtual void End() {}

 protected:
  explicit ListingWriter(ListingOutput& out) : out_(out) {}

  ListingOutput& out_;
};

// One JSON object per file: schema, file, sha256, size, compressed and
// libraries, an array with one object per row (name, version, revision or
// null, stamped, build_date in ISO 8601 or null, build_date_text); a file that
// could not be listed is an object of schema, file and error. Of several
// files, an array of these objects in the order given. Indented by two
// spaces, lines ended by "\n".
class JsonListingWriter final : public ListingWriter {
 public:
  JsonListingWriter(ListingOutput& out, bool severalFiles = false)
      : ListingWriter(out), json_(out), severalFiles_(severalFiles) {}
  void Begin() override;
  void Image(const ImageFacts& image, const ListingRows& rows) override;
  void Failure(std::string_view path, std::string_view message) override;
  void End() override;

 private:
  JsonWriter json_;
  bool severalFiles_;
};

// The header line file,name,version,revision,stamped,build_date,
// build_date_text and one line per row of every file listed; a file that
// could not be listed has no line. The header comes with the first file
// listed, so that a run whose every file fails writes nothing. Lines end in "\n"; fields are written by
// PutCsvField. revision and build_date are empty where JSON has null.
class CsvListingWriter final : public ListingWriter {
 public:
  explicit CsvListingWriter(ListingOutput& out) : ListingWriter(out) {}
  void Image(const ImageFacts& image, const ListingRows& rows) override;

 private:
  bool headerWritten_ = false;
};

// A CSV field of any text: made valid UTF-8, started with a ' where a
// spreadsheet would take it for a formula (it begins with '=', '+', '-', '@',
// TAB or CR), and put in double quotes as RFC 4180 asks when it holds a comma,
// a double quote, CR or LF (a double quote in it doubled).
void PutCsvField(ListingOutput& out, std::string_view text);

// The members of a row in the JSON listing (and of each side of a change in
// the JSON diff), the name among them when `withName`.
void PutJsonLibrary(JsonWriter& json, const ListingRow& row, bool withName);

// The members file, sha256, size and compressed of an image's JSON object.
void PutJsonImageFacts(JsonWriter& json, const ImageFacts& image);

// The fields version, revision, stamped, build_date and build_date_text of
// a CSV line, each after a comma; all empty for no row.
void PutCsvLibrary(ListingOutput& out, const std::optional<ListingRow>& row);

// The time stamp and serial number of a bill of materials.
struct SbomStamps {
  std::string Timestamp;     // UTC, "YYYY-MM-DDThh:mm:ssZ"
  std::string SerialNumber;  // "urn:uuid:..."; empty: derived (see SbomWriter)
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

// "urn:uuid:" and the UUID of `bytes` with the given version and the RFC 4122
// variant set.
std::string FormatUuid(std::array<std::uint8_t, 16> bytes, unsigned version);

}  // namespace libsurvey
