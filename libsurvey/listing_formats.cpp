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

bool IsHexOfLength(std::string_view text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool IsSha256Hex(std::string_view text) { return IsHexOfLength(text, 64); }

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
// hold one, so that no two sets of parts give the same bytes. Nothing where
// the platform's hash fails, which has just hashed the image.
std::optional<std::string> DerivedSerialNumber(std::string_view imageSha256Hex, std::string_view imageName,
                                               std::string_view timestamp, std::string_view toolVersion,
                                               const SbomOptions& options) {
  Sha256 hash;
  for (const std::string_view part :
       {std::string_view("libsurvey CycloneDX serial number"), imageSha256Hex, imageName, timestamp, toolVersion,
        std::string_view(options.FirmwareVersion), std::string_view(options.Supplier),
        std::string_view(options.Author)}) {
    hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
    static constexpr std::uint8_t kEnd = 0;
    hash.Update(std::span(&kEnd, 1));
  }
  const std::optional<Sha256Digest> digest = hash.Finish();
  if (!digest) return std::nullopt;
  std::array<std::uint8_t, 16> bytes;
  std::copy_n(digest->begin(), bytes.size(), bytes.begin());
  return FormatUuid(bytes, 8);
}

std::string_view DecimalText(std::int64_t value, std::array<char, 24>& digits) {
  const std::to_chars_result end = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  return {digits.data(), static_cast<std::size_t>(end.ptr - digits.data())};
}

// Writes the bytes of `text` as a purl writes a component: ASCII letters,
// digits, '.', '-', '_', '~' and ':' as they are, every other byte as %XX.
// As UTF-8 (`asUtf8`), a byte outside a well-formed sequence stands for
// U+FFFD, as in the document's other texts; else every byte is taken as it
// is, so that different texts always give different results.
void PutPercentEncoded(ListingOutput& out, std::string_view text, bool asUtf8) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto putByte = [&out](unsigned char byte) {
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        std::string_view(".-_~:").find(static_cast<char>(byte)) != std::string_view::npos) {
      out.Put(static_cast<char>(byte));
      return;
    }
    out.Put('%');
    out.Put(kDigits[byte >> 4]);
    out.Put(kDigits[byte & 0x0F]);
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = asUtf8 ? WellFormedSequenceLength(text.substr(at)) : 1;
    const std::string_view piece = length == 0 ? kReplacement : text.substr(at, length);
    for (const char c : piece) putByte(static_cast<unsigned char>(c));
    at += length == 0 ? 1 : length;
  }
}

// The position of row `index` among the rows whose names compare equal, from
// 1, given that of the row before; 0 for a name that no other row has.
std::size_t NameOrdinal(const ListingRows& rows, std::size_t index, std::size_t previous) {
  if (index > 0 && rows.SameName(index - 1, index)) return previous + 1;
  return index + 1 < rows.Count() && rows.SameName(index, index + 1) ? 1 : 0;
}

// "lib/NAME@VERSION/rREVISION" (or ".../unstamped"), then "/N" for the N-th
// of equal names.
void PutLibraryRef(ListingOutput& out, const ListingRow& row, std::size_t nameOrdinal) {
  std::array<char, 24> digits;
  out.Put("lib/");
  PutPercentEncoded(out, row.LibName, false);
  out.Put('@');
  PutPercentEncoded(out, row.LibVersion, false);
  if (row.Revision) {
    out.Put("/r");
    out.Put(DecimalText(*row.Revision, digits));
  } else {
    out.Put("/unstamped");
  }
  if (nameOrdinal != 0) {
    out.Put('/');
    out.Put(DecimalText(static_cast<std::int64_t>(nameOrdinal), digits));
  }
}

void PutPurl(ListingOutput& out, const ListingRow& row) {
  out.Put("pkg:generic/");
  PutPercentEncoded(out, row.LibName, true);
  if (!row.LibVersion.empty()) {
    out.Put('@');
    PutPercentEncoded(out, row.LibVersion, true);
  }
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
  const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out.Put('"');
  if (formula) out.Put('\'');
  PutValidUtf8(out, text, [quoted](char c) { return quoted && c == '"' ? std::string_view("\"\"") : std::string_view(); });
  if (quoted) out.Put('"');
}

void PutCsvLibrary(ListingOutput& out, const std::optional<ListingRow>& row) {
  if (!row) {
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

void CycloneDxWriter::Image(const ImageFacts& image, const ListingRows& rows) {
  json_.BeginObject();
  PutMetadata(image);
  json_.Key("components").BeginArray();
  for (std::size_t i = 0, ordinal = 0; i < rows.Count() && !out_.Failed(); ++i) {
    ordinal = NameOrdinal(rows, i, ordinal);
    PutLibrary(rows.Row(i), ordinal);
  }
  json_.EndArray();
  PutDependencies(rows);
  json_.EndObject();
  out_.Put('\n');
}

void CycloneDxWriter::PutMetadata(const ImageFacts& image) {
  const std::string_view imageName =
      options_.FirmwareName.empty() ? FileNameOf(image.FilePath) : std::string_view(options_.FirmwareName);
  const bool hashed = IsSha256Hex(image.Sha256Hex);
  std::string serialNumber = stamps_.SerialNumber;
  if (serialNumber.empty()) {
    std::optional<std::string> derived;
    if (hashed) derived = DerivedSerialNumber(image.Sha256Hex, imageName, stamps_.Timestamp, toolVersion_, options_);
    serialNumber = derived ? std::move(*derived) : RandomSerialNumber();
  }
  json_.Key("$schema").String("http://cyclonedx.org/schema/bom-1.6.schema.json");
  json_.Key("bomFormat").String("CycloneDX").Key("specVersion").String("1.6");
  json_.Key("serialNumber").String(serialNumber).Key("version").Integer(1);
  json_.Key("metadata").BeginObject().Key("timestamp").String(stamps_.Timestamp);
  json_.Key("tools").BeginObject().Key("components").BeginArray();
  json_.BeginObject().Key("type").String("application").Key("name").String("libsurvey");
  json_.Key("version").String(toolVersion_).EndObject();
  json_.EndArray().EndObject();
  if (!options_.Author.empty()) {
    json_.Key("authors").BeginArray().BeginObject().Key("name").String(options_.Author).EndObject().EndArray();
  }

  json_.Key("component").BeginObject().Key("type").String("firmware").Key("bom-ref").String("firmware");
  PutSupplier();
  json_.Key("name").String(imageName);
  if (!options_.FirmwareVersion.empty()) json_.Key("version").String(options_.FirmwareVersion);
  if (hashed) {
    json_.Key("hashes").BeginArray();
    json_.BeginObject().Key("alg").String("SHA-256").Key("content").String(image.Sha256Hex).EndObject();
    if (IsHexOfLength(image.Sha512Hex, 128)) {
      json_.BeginObject().Key("alg").String("SHA-512").Key("content").String(image.Sha512Hex).EndObject();
    }
    json_.EndArray();
  }
  json_.Key("properties").BeginArray();
  PutProperty(json_, "fwtools:compressed", image.Compressed ? "true" : "false");
  json_.EndArray().EndObject();
  PutSupplier();
  json_.EndObject();  // metadata
}

void CycloneDxWriter::PutSupplier() {
  if (!options_.Supplier.empty()) json_.Key("supplier").BeginObject().Key("name").String(options_.Supplier).EndObject();
}

void CycloneDxWriter::PutLibrary(const ListingRow& row, std::size_t nameOrdinal) {
  json_.BeginObject().Key("type").String("library").Key("bom-ref");
  json_.StringOf([&](ListingOutput& out) { PutLibraryRef(out, row, nameOrdinal); });
  PutSupplier();
  json_.Key("name").String(row.LibName);
  const bool versionFits = CountValidUtf8CodePoints(row.LibVersion) <= kMaxSbomVersionLength;
  if (versionFits) json_.Key("version").String(row.LibVersion);
  if (!row.LibName.empty()) json_.Key("purl").StringOf([&](ListingOutput& out) { PutPurl(out, row); });
  json_.Key("properties").BeginArray();
  // Too long for the version field: kept whole as a property instead.
  if (!versionFits) PutProperty(json_, "fwtools:version", row.LibVersion);
  PutProperty(json_, "fwtools:stamped", row.Revision ? "true" : "false");
  std::array<char, 24> revision;
  if (row.Revision) PutProperty(json_, "fwtools:revision", DecimalText(*row.Revision, revision));
  if (const std::optional<IsoDateTime> iso = BuildDateTimeToIso8601(row.BuildDateTime)) {
    PutProperty(json_, "fwtools:build_date", iso->Text());
  }
  PutProperty(json_, "fwtools:build_date_text", row.BuildDateTime);
  json_.EndArray().EndObject();
}

// The image depends on every library; the libraries depend on nothing that
// the image tells, and the graph says so. The references are made again from
// the rows, which are not held.
void CycloneDxWriter::PutDependencies(const ListingRows& rows) {
  const auto putRefs = [&](auto put) {
    for (std::size_t i = 0, ordinal = 0; i < rows.Count() && !out_.Failed(); ++i) {
      ordinal = NameOrdinal(rows, i, ordinal);
      const ListingRow row = rows.Row(i);
      put([&](ListingOutput& out) { PutLibraryRef(out, row, ordinal); });
    }
  };
  json_.Key("dependencies").BeginArray();
  json_.BeginObject().Key("ref").String("firmware").Key("dependsOn").BeginArray();
  putRefs([&](auto ref) { json_.StringOf(ref); });
  json_.EndArray().EndObject();
  putRefs([&](auto ref) { json_.BeginObject().Key("ref").StringOf(ref).EndObject(); });
  json_.EndArray();
}

}  // namespace libsurvey
