#include "libsurvey/listing_formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <random>
#include <span>

#include "libsurvey/sha256.h"

namespace libsurvey {
namespace {

constexpr std::array<std::string_view, 12> kMonthAbbreviations = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The last second that a four-digit year can write: 9999-12-31T23:59:59Z.
constexpr std::int64_t kLastWritableSecond = 253402300799;

// CycloneDX limits a version text to 1024 characters.
constexpr std::size_t kMaxSbomVersionLength = 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitsValue(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return !text.empty();
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Room for any int in every field, so nothing is ever cut.
using DateTimeText = std::array<char, 96>;

DateTimeText FormatDateTime(int year, int month, int day, int hour, int minute, int second, const char* suffix) {
  DateTimeText text;
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d%s", year, month, day, hour, minute, second,
                suffix);
  return text;
}

bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The file's name without the folders before it.
std::string_view FileNameOf(std::string_view path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? path : name;
}

std::string FormatUuid(std::array<std::uint8_t, 16> bytes, unsigned version) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  const std::string hex = ToLowerHex(bytes);
  return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// A UUID of version 8 (its bits chosen by the writer): the first bytes of the
// SHA-256 of what decides the document. NUL ends each part, since none can
// hold one, so that no two sets of parts give the same bytes.
std::string DerivedSerialNumber(std::string_view imageSha256Hex, std::string_view imageName,
                                std::string_view timestamp, std::string_view toolVersion) {
  OwnSha256 hash;  // a few bytes: no engine to set up
  for (const std::string_view part : {std::string_view("libsurvey CycloneDX serial number"), imageSha256Hex,
                                      imageName, timestamp, toolVersion}) {
    hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
    static constexpr std::uint8_t kEnd = 0;
    hash.Update(std::span(&kEnd, 1));
  }
  const Sha256Digest digest = hash.Finish();
  std::array<std::uint8_t, 16> bytes;
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return FormatUuid(bytes, 8);
}

std::string_view DecimalText(std::int64_t value, std::array<char, 24>& digits) {
  const std::to_chars_result end = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  return {digits.data(), static_cast<std::size_t>(end.ptr - digits.data())};
}

// "library-N", the reference of the N-th library (from 1).
std::string_view LibraryRef(std::size_t number, std::array<char, 32>& text) {
  static constexpr std::string_view kPrefix = "library-";
  kPrefix.copy(text.data(), kPrefix.size());
  const std::to_chars_result end = std::to_chars(text.data() + kPrefix.size(), text.data() + text.size(), number);
  return {text.data(), static_cast<std::size_t>(end.ptr - text.data())};
}

void PutProperty(JsonWriter& json, std::string_view name, std::string_view value) {
  json.BeginObject().Key("name").String(name).Key("value").String(value).EndObject();
}

}  // namespace

std::optional<ListingFormat> ParseListingFormat(std::string_view value) {
  if (value == "table") return ListingFormat::Table;
  if (value == "json") return ListingFormat::Json;
  if (value == "csv") return ListingFormat::Csv;
  if (value == "cyclonedx") return ListingFormat::CycloneDx;
  return std::nullopt;
}

std::optional<IsoDateTime> BuildDateTimeToIso8601(std::string_view text) {
  // "Mmm dd yyyy hh:mm:ss": 20 characters, the day padded with a space.
  if (text.size() != 20) return std::nullopt;
  int month = 0;
  for (std::size_t i = 0; i < kMonthAbbreviations.size(); ++i) {
    if (text.substr(0, 3) == kMonthAbbreviations[i]) month = static_cast<int>(i) + 1;
  }
  if (month == 0 || text[3] != ' ' || text[6] != ' ' || text[11] != ' ' || text[14] != ':' || text[17] != ':') {
    return std::nullopt;
  }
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
  if (day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return IsoDateTime(FormatDateTime(year, month, day, hour, minute, second, "").data());
}

void JsonListingWriter::Begin() { json_.BeginArray(); }

void JsonListingWriter::Row(const ListingRow& row) {
  json_.BeginObject().Key("name").String(row.LibName).Key("revision").Integer(row.Revision);
  json_.Key("version").String(row.LibVersion).Key("build_date");
  if (const std::optional<IsoDateTime> iso = BuildDateTimeToIso8601(row.BuildDateTime)) {
    json_.String(iso->Text());
  } else {
    json_.Null();
  }
  json_.Key("build_date_text").String(row.BuildDateTime).Key("compressed").Bool(image_.Compressed).EndObject();
}

void JsonListingWriter::End() {
  json_.EndArray();
  out_.Put('\n');
}

void CsvListingWriter::Begin() { out_.Put("name,revision,version,build_date,build_date_text,compressed\n"); }

void CsvListingWriter::Row(const ListingRow& row) {
  std::array<char, 24> revision;
  Field(row.LibName);
  out_.Put(',');
  out_.Put(DecimalText(row.Revision, revision));
  out_.Put(',');
  Field(row.LibVersion);
  out_.Put(',');
  if (const std::optional<IsoDateTime> iso = BuildDateTimeToIso8601(row.BuildDateTime)) out_.Put(iso->Text());
  out_.Put(',');
  Field(row.BuildDateTime);
  out_.Put(image_.Compressed ? ",true\n" : ",false\n");
}

void CsvListingWriter::Field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    PutValidUtf8(out_, text);
    return;
  }
  out_.Put('"');
  PutValidUtf8(out_, text, [](char c) { return c == '"' ? std::string_view("\"\"") : std::string_view(); });
  out_.Put('"');
}

std::optional<std::string> UtcTimestamp(std::int64_t secondsSinceEpoch) {
  if (secondsSinceEpoch < 0 || secondsSinceEpoch > kLastWritableSecond) return std::nullopt;
  const std::int64_t days = secondsSinceEpoch / 86400;
  const int secondOfDay = static_cast<int>(secondsSinceEpoch % 86400);
  // The civil date of a day count (days from 1970-01-01), in eras of 400
  // years, each of which has exactly 146097 days; the year is counted from
  // March so that the leap day falls at its end.
  const std::int64_t shifted = days + 719468;  // days from 0000-03-01
  const std::int64_t era = shifted / 146097;
  const std::int64_t dayOfEra = shifted - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return std::string(
      FormatDateTime(year, month, day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, "Z").data());
}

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
    if (!seconds) return std::nullopt;
    return SbomStamps{*UtcTimestamp(*seconds), ""};
  }
  const std::optional<std::string> timestamp = UtcTimestamp(now);
  if (!timestamp) return std::nullopt;
  return SbomStamps{*timestamp, RandomSerialNumber()};
}

std::string RandomSerialNumber() {
  std::random_device source;
  std::array<std::uint8_t, 16> bytes;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = source();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return FormatUuid(bytes, 4);
}

void CycloneDxWriter::Begin() {
  const std::string_view imageName = FileNameOf(image_.FilePath);
  const bool hashed = IsSha256Hex(image_.Sha256Hex);
  std::string serialNumber = stamps_.SerialNumber;
  if (serialNumber.empty()) {
    serialNumber = hashed ? DerivedSerialNumber(image_.Sha256Hex, imageName, stamps_.Timestamp, toolVersion_)
                          : RandomSerialNumber();
  }
  json_.BeginObject();
  json_.Key("$schema").String("http://cyclonedx.org/schema/bom-1.6.schema.json");
  json_.Key("bomFormat").String("CycloneDX").Key("specVersion").String("1.6");
  json_.Key("serialNumber").String(serialNumber).Key("version").Integer(1);
  json_.Key("metadata").BeginObject().Key("timestamp").String(stamps_.Timestamp);
  json_.Key("tools").BeginObject().Key("components").BeginArray();
  json_.BeginObject().Key("type").String("application").Key("name").String("libsurvey");
  json_.Key("version").String(toolVersion_).EndObject();
  json_.EndArray().EndObject();

  json_.Key("component").BeginObject().Key("type").String("firmware").Key("bom-ref").String("firmware");
  json_.Key("name").String(imageName);
  if (hashed) {
    json_.Key("hashes").BeginArray();
    json_.BeginObject().Key("alg").String("SHA-256").Key("content").String(image_.Sha256Hex).EndObject();
    json_.EndArray();
  }
  json_.Key("properties").BeginArray();
  PutProperty(json_, "fwtools:compressed", image_.Compressed ? "true" : "false");
  json_.EndArray().EndObject();
  json_.EndObject();  // metadata
  json_.Key("components").BeginArray();
}

void CycloneDxWriter::Row(const ListingRow& row) {
  std::array<char, 32> ref;
  json_.BeginObject().Key("type").String("library").Key("bom-ref").String(LibraryRef(++libraries_, ref));
  json_.Key("name").String(row.LibName);
  const bool versionFits = CountValidUtf8CodePoints(row.LibVersion) <= kMaxSbomVersionLength;
  if (versionFits) json_.Key("version").String(row.LibVersion);
  json_.Key("properties").BeginArray();
  // Too long for the version field: kept whole as a property instead.
  if (!versionFits) PutProperty(json_, "fwtools:version", row.LibVersion);
  std::array<char, 24> revision;
  PutProperty(json_, "fwtools:revision", DecimalText(row.Revision, revision));
  if (const std::optional<IsoDateTime> iso = BuildDateTimeToIso8601(row.BuildDateTime)) {
    PutProperty(json_, "fwtools:build_date", iso->Text());
  }
  PutProperty(json_, "fwtools:build_date_text", row.BuildDateTime);
  json_.EndArray().EndObject();
}

// The libraries are "library-1" up to the count, so the graph needs nothing
// but the count.
void CycloneDxWriter::End() {
  json_.EndArray();  // components
  std::array<char, 32> ref;
  json_.Key("dependencies").BeginArray();
  json_.BeginObject().Key("ref").String("firmware").Key("dependsOn").BeginArray();
  for (std::size_t number = 1; number <= libraries_; ++number) json_.String(LibraryRef(number, ref));
  json_.EndArray().EndObject();
  // Libraries depend on nothing that the image tells; the graph says so.
  for (std::size_t number = 1; number <= libraries_; ++number) {
    json_.BeginObject().Key("ref").String(LibraryRef(number, ref)).EndObject();
  }
  json_.EndArray();
  json_.EndObject();
  out_.Put('\n');
}

}  // namespace libsurvey
