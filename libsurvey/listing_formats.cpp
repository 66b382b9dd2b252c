/*
 * Writes library version records as JSON and CSV, and makes the time stamps and UUIDs of a bill of
 * materials. Both writers fetch rows by index and push them straight into the output, testing it
 * for failure before each row so that a broken output ends the loop early. The row helpers try to
 * convert the build date and put the record's own text beside it, so a date that does not convert
 * still shows. JSON output needs its calls in the order Begin, Image or Failure, End, since the
 * outer two open and close the array around several files.
 */
#include "libsurvey/listing_formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <random>
#include <span>

#include "libsurvey/sha2.h"

namespace libsurvey {
namespace {

constexpr std::array<std::string_view, 12> kMonthAbbreviations = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The last second that a four-digit year can write: 9999-12-31T23:59:59Z.
constexpr std::int64_t kLastWritableSecond = 253402300799;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks nothing itself: callers pass text that AllDigits has accepted, at most four digits long,
// so the int cannot overflow. "2026" goes through 2, 20, 202 and 2026.
int DigitsValue(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// An empty text is refused, so a caller never takes a missing number for 0.
bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return !text.empty();
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, because it indexes the table unchecked. February of 2000 has 29 days,
// that of 1900 has 28.
int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Room for any int in every field, so nothing is ever cut.
using DateTimeText = std::array<char, 96>;

// The array comes back by value and ends in NUL, so callers read it through data() as a C string.
DateTimeText FormatDateTime(int year, int month, int day, int hour, int minute, int second, const char* suffix) {
  DateTimeText text;
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d%s", year, month, day, hour, minute, second,
                suffix);
  return text;
}

// Takes digits of either case; callers write the text on as it stands.
bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The view points into `digits`, which the caller must keep until the text is written. The longest
// 64-bit value takes 20 characters, so the conversion cannot run out of room and its error code is
// not read.
std::string_view DecimalText(std::int64_t value, std::array<char, 24>& digits) {
  const std::to_chars_result end = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  return {digits.data(), static_cast<std::size_t>(end.ptr - digits.data())};
}

}  // namespace

std::string FormatUuid(std::array<std::uint8_t, 16> bytes, unsigned version) {
  // The version replaces the high half of byte 6: with version 4, 0xAB becomes 0x4B. It has to fit
  // in four bits, as the cast drops the rest.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  const std::string hex = ToLowerHex(bytes);
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
  return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::optional<ListingFormat> ParseListingFormat(std::string_view value) {
  if (value == "table") return ListingFormat::Table;
  if (value == "markdown") return ListingFormat::Markdown;
  if (value == "spdx") return ListingFormat::Spdx;
  if (value == "spdx3") return ListingFormat::Spdx3;
  if (value == "json") return ListingFormat::Json;
  if (value == "csv") return ListingFormat::Csv;
  if (value == "cyclonedx") return ListingFormat::CycloneDx;
  return std::nullopt;
}

std::optional<IsoDateTime> BuildDateTimeToIso8601(std::string_view text) {
  // "Mmm dd yyyy hh:mm:ss": 20 characters, the day padded with a space.
  if (text.size() != 20) return std::nullopt;
  // Stays 0 when no abbreviation matches, which the test below turns into a refusal. The
  // comparison is case-sensitive.
  int month = 0;
  for (std::size_t i = 0; i < kMonthAbbreviations.size(); ++i) {
    if (text.substr(0, 3) == kMonthAbbreviations[i]) month = static_cast<int>(i) + 1;
  }
  if (month == 0 || text[3] != ' ' || text[6] != ' ' || text[11] != ' ' || text[14] != ':' || text[17] != ':') {
    return std::nullopt;
  }
  // A space in the first day column leaves one digit: "Jan  2" gives "2". Two spaces leave a space
  // here, which AllDigits refuses.
  const std::string_view dayText = text[4] == ' ' ? text.substr(5, 1) : text.substr(4, 2);
  const std::string_view yearText = text.substr(7, 4);
  const std::string_view hourText = text.substr(12, 2);
  const std::string_view minuteText = text.substr(15, 2);
  const std::string_view secondText = text.substr(18, 2);
  if (!AllDigits(dayText) || !AllDigits(yearText) || !AllDigits(hourText) || !AllDigits(minuteText) ||
      !AllDigits(secondText)) {
    return std::nullopt;
  }
  const int year = DigitsValue(yearText);
  const int day = DigitsValue(dayText);
  const int hour = DigitsValue(hourText);
  const int minute = DigitsValue(minuteText);
  const int second = DigitsValue(secondText);
  // DaysInMonth may be called here only because month 0 was refused above. A leap second, 60, is
  // refused too.
  if (day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Four year digits and checked ranges make exactly the 19 characters that IsoDateTime copies out
  // of the temporary array.
  return IsoDateTime(FormatDateTime(year, month, day, hour, minute, second, "").data());
}

// Writes members only: the caller opens the object before and closes it after, and may add members
// of its own.
void PutJsonLibrary(JsonWriter& json, const ListingRow& row, bool withName) {
  if (withName) json.Key("name").String(row.LibName);
  json.Key("version").String(row.LibVersion).Key("revision");
  if (row.Revision) {
    json.Integer(*row.Revision);
  } else {
    json.Null();
  }
  json.Key("stamped").Bool(row.Revision.has_value()).Key("build_date");
  if (const std::optional<IsoDateTime> iso = BuildDateTimeToIso8601(row.BuildDateTime)) {
    json.String(iso->Text());
  } else {
    json.Null();
  }
  json.Key("build_date_text").String(row.BuildDateTime);
}

void PutJsonImageFacts(JsonWriter& json, const ImageFacts& image) {
  json.Key("file").String(image.FilePath).Key("sha256");
  // Anything but 64 hex digits means the file was not hashed, and becomes null so that readers
  // never see a malformed digest.
  if (IsSha256Hex(image.Sha256Hex)) {
    json.String(image.Sha256Hex);
  } else {
    json.Null();
  }
  json.Key("size");
  if (image.Size) {
    json.Integer(static_cast<std::int64_t>(*image.Size));
  } else {
    json.Null();
  }
  json.Key("compressed").Bool(image.Compressed);
}

void JsonListingWriter::Begin() {
  if (severalFiles_) json_.BeginArray();
}

void JsonListingWriter::Image(const ImageFacts& image, const ListingRows& rows) {
  json_.BeginObject().Key("schema").String(kListingSchema);
  PutJsonImageFacts(json_, image);
  json_.Key("libraries").BeginArray();
  // After a failure the loop stops, but the closing calls below still run, so the writer's nesting
  // stays balanced.
  for (std::size_t i = 0; i < rows.Count() && !out_.Failed(); ++i) {
    json_.BeginObject();
    PutJsonLibrary(json_, rows.Row(i), true);
    json_.EndObject();
  }
  json_.EndArray().EndObject();
}

void JsonListingWriter::Failure(std::string_view path, std::string_view message) {
  json_.BeginObject().Key("schema").String(kListingSchema).Key("file").String(path);
  json_.Key("error").String(message).EndObject();
}

void JsonListingWriter::End() {
  if (severalFiles_) json_.EndArray();
  out_.Put('\n');
}

void PutCsvField(ListingOutput& out, std::string_view text) {
  // Only the first byte decides on the apostrophe, while a character that needs quotes may stand
  // anywhere.
  const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out.Put('"');
  // The apostrophe goes inside the quotes, as part of the field's value: =a,b is written as
  // "'=a,b".
  if (formula) out.Put('\'');
  // An empty view from the callback keeps the character as it is; only a double quote in a quoted
  // field is replaced, by two.
  PutValidUtf8(out, text, [quoted](char c) { return quoted && c == '"' ? std::string_view("\"\"") : std::string_view(); });
  if (quoted) out.Put('"');
}

void PutCsvLibrary(ListingOutput& out, const std::optional<ListingRow>& row) {
  if (!row) {
    // Five commas stand for five empty fields, keeping the columns aligned with lines that have a
    // row.
    out.Put(",,,,,");
    return;
  }
  std::array<char, 24> revision;
  out.Put(',');
  PutCsvField(out, row->LibVersion);
  out.Put(',');
  if (row->Revision) out.Put(DecimalText(*row->Revision, revision));
  out.Put(row->Revision ? ",true," : ",false,");
  if (const std::optional<IsoDateTime> iso = BuildDateTimeToIso8601(row->BuildDateTime)) out.Put(iso->Text());
  out.Put(',');
  PutCsvField(out, row->BuildDateTime);
}

void CsvListingWriter::Image(const ImageFacts& image, const ListingRows& rows) {
  // Comes before the row loop, so an image without rows still yields the header.
  if (!headerWritten_) out_.Put("file,name,version,revision,stamped,build_date,build_date_text\n");
  headerWritten_ = true;
  for (std::size_t i = 0; i < rows.Count() && !out_.Failed(); ++i) {
    const ListingRow row = rows.Row(i);
    PutCsvField(out_, image.FilePath);
    out_.Put(',');
    PutCsvField(out_, row.LibName);
    PutCsvLibrary(out_, row);
    out_.Put('\n');
  }
}

std::optional<std::string> UtcTimestamp(std::int64_t secondsSinceEpoch) {
  // With negative times gone, the division and remainder below need no care for rounding towards
  // zero.
  if (secondsSinceEpoch < 0 || secondsSinceEpoch > kLastWritableSecond) return std::nullopt;
  const std::int64_t days = secondsSinceEpoch / 86400;
  const int secondOfDay = static_cast<int>(secondsSinceEpoch % 86400);
  // The civil date of a day count (days from 1970-01-01), in eras of 400
  // years, each of which has exactly 146097 days; the year is counted from
  // March so that the leap day falls at its end.
  const std::int64_t shifted = days + 719468;  // days from 0000-03-01
  // Day 0, 1970-01-01, is shifted to 719468, which gives era 4 and day 135080 of that era.
  const std::int64_t era = shifted / 146097;
  const std::int64_t dayOfEra = shifted - era * 146097;
  // Takes out the leap days so that 365 divides evenly: one per 1460 days, less one per century,
  // plus the era's last day. Day 135080 gives 134991 / 365 = 369. Without the last term, day
  // 146096 would give year 400 instead of 399.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, each five months have 153 days, which this line and the next use to find month
  // and day. Day 306 gives month 10 and day 1, that is 1 January.
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  // January and February belong to the March year before, hence the added 1: 369 + 1600 + 1 =
  // 1970.
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return std::string(
      FormatDateTime(year, month, day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, "Z").data());
}

// Leading zeros are accepted, so "007" is 7.
std::optional<std::int64_t> ParseSourceDateEpoch(std::string_view value) {
  if (!AllDigits(value)) return std::nullopt;
  std::int64_t seconds = 0;
  for (const char c : value) {
    seconds = seconds * 10 + (c - '0');
    if (seconds > kLastWritableSecond) return std::nullopt;  // also keeps the sum from overflowing
  }
  return seconds;
}

std::optional<SbomStamps> ChooseSbomStamps(const char* sourceDateEpoch, std::int64_t now) {
  if (sourceDateEpoch != nullptr && *sourceDateEpoch != '\0') {
    const std::optional<std::int64_t> seconds = ParseSourceDateEpoch(sourceDateEpoch);
    // A malformed value fails the call instead of falling back to `now`, which would quietly make
    // the output differ from run to run.
    if (!seconds) return std::nullopt;
    // The time stamp is read unchecked because ParseSourceDateEpoch accepts only the range that
    // UtcTimestamp can write.
    return SbomStamps{*UtcTimestamp(*seconds), ""};
  }
  const std::optional<std::string> timestamp = UtcTimestamp(now);
  if (!timestamp) return std::nullopt;
  return SbomStamps{*timestamp, RandomSerialNumber()};
}

std::string RandomSerialNumber() {
  std::random_device source;
  std::array<std::uint8_t, 16> bytes;
  // Each 32-bit word fills four bytes, lowest first. FormatUuid then overwrites six of the 128
  // bits with version and variant.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = source();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return FormatUuid(bytes, 4);
}

}  // namespace libsurvey
