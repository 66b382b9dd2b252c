#include "libsurvey/listing_formats.h"

#include <array>
#include <cstdio>
#include <random>
#include <span>

#include <nlohmann/json.hpp>

#include "libsurvey/sha256.h"

namespace libsurvey {
namespace {

using Json = nlohmann::ordered_json;  // members stay in the order written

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

std::string FormatDateTime(int year, int month, int day, int hour, int minute, int second, const char* suffix) {
  char text[96];  // room for any int in every field, so nothing is ever cut
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", year, month, day, hour, minute, second,
                suffix);
  return text;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
// Overlong forms, UTF-16 surrogates and code points above U+10FFFF are not
// well-formed (the table of well-formed byte sequences of the Unicode standard).
std::size_t WellFormedSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::size_t CountCodePoints(std::string_view validUtf8) {
  std::size_t count = 0;
  for (const char c : validUtf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

Json IsoDateOrNull(std::string_view buildDateTime) {
  const std::optional<std::string> iso = BuildDateTimeToIso8601(buildDateTime);
  return iso ? Json(*iso) : Json(nullptr);
}

void AppendCsvField(std::string& line, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line += field;
    return;
  }
  line += '"';
  for (const char c : field) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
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

// A UUID of version 8 (its bits chosen by the writer) from the SHA-256 of the
// document as written without a serial number: the same document always gets
// the same serial number, and another document a different one.
std::string SerialNumberOf(const Json& documentWithoutSerial) {
  const std::string text = documentWithoutSerial.dump(-1, ' ', false, Json::error_handler_t::replace);
  const Sha256Digest digest = Sha256Of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::array<std::uint8_t, 16> bytes;
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return FormatUuid(bytes, 8);
}

Json Property(std::string_view name, std::string_view value) {
  return Json{{"name", name}, {"value", value}};
}

Json LibraryComponent(const ListingRow& row, std::string_view bomRef) {
  const std::string version = ToValidUtf8(row.LibVersion);
  Json component = {{"type", "library"}, {"bom-ref", bomRef}, {"name", ToValidUtf8(row.LibName)}};
  Json properties = Json::array();
  if (CountCodePoints(version) <= kMaxSbomVersionLength) {
    component["version"] = version;
  } else {
    // Too long for the version field: kept whole as a property instead.
    properties.push_back(Property("fwtools:version", version));
  }
  properties.push_back(Property("fwtools:revision", std::to_string(row.Revision)));
  if (const std::optional<std::string> iso = BuildDateTimeToIso8601(row.BuildDateTime)) {
    properties.push_back(Property("fwtools:build_date", *iso));
  }
  properties.push_back(Property("fwtools:build_date_text", ToValidUtf8(row.BuildDateTime)));
  component["properties"] = std::move(properties);
  return component;
}

Json FirmwareComponent(const ImageFacts& image) {
  Json component = {{"type", "firmware"}, {"bom-ref", "firmware"}, {"name", ToValidUtf8(FileNameOf(image.FilePath))}};
  if (IsSha256Hex(image.Sha256Hex)) {
    component["hashes"] = Json::array({Json{{"alg", "SHA-256"}, {"content", image.Sha256Hex}}});
  }
  component["properties"] = Json::array({Property("fwtools:compressed", image.Compressed ? "true" : "false")});
  return component;
}

std::string DumpDocument(const Json& document) {
  // The texts are valid UTF-8 already; replacing is only the last safeguard.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::optional<ListingFormat> ParseListingFormat(std::string_view value) {
  if (value == "table") return ListingFormat::Table;
  if (value == "json") return ListingFormat::Json;
  if (value == "csv") return ListingFormat::Csv;
  if (value == "cyclonedx") return ListingFormat::CycloneDx;
  return std::nullopt;
}

std::optional<std::string> BuildDateTimeToIso8601(std::string_view text) {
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
  return FormatDateTime(year, month, day, hour, minute, second, "");
}

std::string ToValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = WellFormedSequenceLength(text);
    if (length == 0) {
      valid += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      text.remove_prefix(1);
    } else {
      valid += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return valid;
}

std::string FormatListingJson(const std::vector<ListingRow>& rows, const ImageFacts& image) {
  Json listing = Json::array();
  for (const ListingRow& row : rows) {
    listing.push_back(Json{{"name", ToValidUtf8(row.LibName)},
                           {"revision", row.Revision},
                           {"version", ToValidUtf8(row.LibVersion)},
                           {"build_date", IsoDateOrNull(row.BuildDateTime)},
                           {"build_date_text", ToValidUtf8(row.BuildDateTime)},
                           {"compressed", image.Compressed}});
  }
  return DumpDocument(listing);
}

std::string FormatListingCsv(const std::vector<ListingRow>& rows, const ImageFacts& image) {
  std::string csv = "name,revision,version,build_date,build_date_text,compressed\n";
  for (const ListingRow& row : rows) {
    std::string line;
    AppendCsvField(line, ToValidUtf8(row.LibName));
    line += ',';
    line += std::to_string(row.Revision);
    line += ',';
    AppendCsvField(line, ToValidUtf8(row.LibVersion));
    line += ',';
    line += BuildDateTimeToIso8601(row.BuildDateTime).value_or("");
    line += ',';
    AppendCsvField(line, ToValidUtf8(row.BuildDateTime));
    line += ',';
    line += image.Compressed ? "true" : "false";
    line += '\n';
    csv += line;
  }
  return csv;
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
  return FormatDateTime(year, month, day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, "Z");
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

std::string FormatCycloneDx(const std::vector<ListingRow>& rows, const ImageFacts& image,
                            const SbomStamps& stamps, std::string_view toolVersion) {
  Json components = Json::array();
  Json libraryRefs = Json::array();
  Json dependencies = Json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string bomRef = "library-" + std::to_string(i + 1);
    components.push_back(LibraryComponent(rows[i], bomRef));
    libraryRefs.push_back(bomRef);
  }
  dependencies.push_back(Json{{"ref", "firmware"}, {"dependsOn", libraryRefs}});
  // Libraries depend on nothing that the image tells; the graph says so.
  for (const Json& ref : libraryRefs) dependencies.push_back(Json{{"ref", ref}});

  const Json tool = {{"type", "application"}, {"name", "libsurvey"}, {"version", ToValidUtf8(toolVersion)}};
  Json document = {
      {"$schema", "http://cyclonedx.org/schema/bom-1.6.schema.json"},
      {"bomFormat", "CycloneDX"},
      {"specVersion", "1.6"},
      {"serialNumber", ""},
      {"version", 1},
      {"metadata",
       {{"timestamp", stamps.Timestamp},
        {"tools", {{"components", Json::array({tool})}}},
        {"component", FirmwareComponent(image)}}},
      {"components", std::move(components)},
      {"dependencies", std::move(dependencies)}};
  document["serialNumber"] = stamps.SerialNumber.empty() ? SerialNumberOf(document) : stamps.SerialNumber;
  return DumpDocument(document);
}

}  // namespace libsurvey
