#include "libsurvey/component_map.h"
#include "libsurvey/markdown_formats.h"
#include "libsurvey/sbom_formats.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/libsurvey/sample_listing.h"
#include "tests/support/case_name.h"

namespace {

using libsurvey::CsvListingWriter;
using libsurvey::CycloneDxWriter;
using libsurvey::ImageFacts;
using libsurvey::JsonListingWriter;
using libsurvey::ListingFormat;
using libsurvey::ListingRow;
using libsurvey_test::kFixedStamps;
using libsurvey_test::Listing;
using libsurvey_test::SampleRows;
using libsurvey_test::Written;
using nlohmann::json;

// 64 hex digits, the length of a SHA-256, which the CycloneDX writer demands before it writes a
// hash. Tests that need a second valid hash copy this one and overwrite the first digit.
const char* const kSampleHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// --- --format= values -------------------------------------------------------

struct FormatCase {
  const char* Name;
  const char* Value;
  // std::nullopt means that the value must be refused; there is no fallback format.
  std::optional<ListingFormat> Expected;
};

// The fixture has the name of the function under test, so the test body must write libsurvey::
// before the call; the bare name would mean this class. The other fixtures named after a function
// follow the same pattern.
class ParseListingFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(ParseListingFormat, TakesOnlyTheNamesAsWritten) {
  EXPECT_EQ(libsurvey::ParseListingFormat(GetParam().Value), GetParam().Expected);
}

// The match is exact: "JSON" fails on case, "csv " on the trailing blank, and "tab" although it
// begins "table". The last argument is GoogleTest's name generator, whose names must be unique
// within the instantiation and hold only ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseListingFormat,
    testing::Values(FormatCase{"Table", "table", ListingFormat::Table},
                    FormatCase{"Json", "json", ListingFormat::Json}, FormatCase{"Csv", "csv", ListingFormat::Csv},
                    FormatCase{"CycloneDx", "cyclonedx", ListingFormat::CycloneDx},
                    FormatCase{"Empty", "", std::nullopt}, FormatCase{"UpperCase", "JSON", std::nullopt},
                    FormatCase{"TrailingBlank", "csv ", std::nullopt}, FormatCase{"Prefix", "tab", std::nullopt},
                    FormatCase{"Unknown", "xml", std::nullopt},
                    FormatCase{"CycloneDxSpelledApart", "cyclone-dx", std::nullopt},
                    FormatCase{"Markdown", "markdown", ListingFormat::Markdown},
                    FormatCase{"Spdx", "spdx", ListingFormat::Spdx}, FormatCase{"Spdx3", "spdx3", ListingFormat::Spdx3},
                    FormatCase{"SpdxInCapitals", "SPDX", std::nullopt},
                    FormatCase{"SpdxOfAVersionNotWritten", "spdx2", std::nullopt},
                    FormatCase{"MarkdownShortened", "md", std::nullopt}), fwtest::CaseName());

// --- build date and time ----------------------------------------------------

struct DateCase {
  const char* Name;
  const char* Text;
  // The ISO 8601 text without a zone, or std::nullopt where the input has another form or names a
  // day or time that does not exist.
  std::optional<std::string> Expected;
};

class BuildDateTimeToIso8601 : public testing::TestWithParam<DateCase> {};

TEST_P(BuildDateTimeToIso8601, ReadsExactlyTheFormOfDateAndTime) {
  const std::optional<libsurvey::IsoDateTime> iso = libsurvey::BuildDateTimeToIso8601(GetParam().Text);
  // Both arms of the conditional need one type, hence the explicit optional<std::string>. A
  // refused text thus compares equal to an Expected of std::nullopt, and iso is read only when it
  // holds a value.
  EXPECT_EQ(iso ? std::optional<std::string>(iso->Text()) : std::nullopt, GetParam().Expected);
}

// The accepted form is that of the C macros __DATE__ and __TIME__ joined by a blank: 20 characters
// with an English month, a day of width two and a four-digit year. A zero before a one-digit day
// is taken as well as a space. The calendar is checked too: 29 February passes in 2024 and in 2000
// (divisible by 400) but fails in 2023 and in 1900 (a century not divisible by 400). Hour 24,
// minute 60 and second 60 are out of range.
INSTANTIATE_TEST_SUITE_P(
    Texts, BuildDateTimeToIso8601,
    testing::Values(
        DateCase{"TwoDigitDay", "Dec 17 2026 20:44:40", "2026-12-17T20:44:40"},
        DateCase{"DayPaddedWithSpace", "Jan  2 2024 08:00:00", "2024-01-02T08:00:00"},
        DateCase{"DayPaddedWithZero", "Jan 02 2024 08:00:00", "2024-01-02T08:00:00"},
        DateCase{"EveryMonth", "Sep 30 1999 23:59:59", "1999-09-30T23:59:59"},
        DateCase{"Midnight", "Jul  4 2000 00:00:00", "2000-07-04T00:00:00"},
        DateCase{"LeapDay", "Feb 29 2024 12:00:00", "2024-02-29T12:00:00"},
        DateCase{"LeapDayOfA400Year", "Feb 29 2000 12:00:00", "2000-02-29T12:00:00"},
        DateCase{"LeapDayOfACommonYear", "Feb 29 2023 12:00:00", std::nullopt},
        DateCase{"LeapDayOfACentury", "Feb 29 1900 12:00:00", std::nullopt},
        DateCase{"DayTheMonthLacks", "Apr 31 2024 12:00:00", std::nullopt},
        DateCase{"DayZero", "Jan  0 2024 12:00:00", std::nullopt},
        DateCase{"Hour24", "Dec 17 2026 24:00:00", std::nullopt},
        DateCase{"Minute60", "Dec 17 2026 23:60:00", std::nullopt},
        DateCase{"Second60", "Dec 17 2026 23:59:60", std::nullopt},
        DateCase{"LowerCaseMonth", "dec 17 2026 20:44:40", std::nullopt},
        DateCase{"MonthNotEnglish", "Dez 17 2026 20:44:40", std::nullopt},
        DateCase{"NoSeconds", "Dec 17 2026 20:44", std::nullopt},
        DateCase{"TrailingBlank", "Dec 17 2026 20:44:40 ", std::nullopt},
        DateCase{"TimeAlone", "12:00:00", std::nullopt}, DateCase{"Empty", "", std::nullopt},
        DateCase{"LetterInTheDay", "Dec 1x 2026 20:44:40", std::nullopt},
        DateCase{"TwoDigitYear", "Dec 17   26 20:44:40", std::nullopt},
        DateCase{"IsoAlready", "2026-12-17T20:44:40", std::nullopt},
        DateCase{"DotsForColons", "Dec 17 2026 20.44.40", std::nullopt}), fwtest::CaseName());

// --- UTF-8 ------------------------------------------------------------------

struct Utf8Case {
  const char* Name;
  // A std::string, not a pointer as in the cases above, since the expected texts are joined from
  // kReplacement at run time.
  std::string Text;
  std::string Expected;
};

std::string AsValidUtf8(std::string_view text) {
  // Written gives the lambda an output to fill and returns what was put there, which turns a
  // function that streams into one whose result can be compared.
  return Written([&](libsurvey::ListingOutput& output) { libsurvey::PutValidUtf8(output, text); });
}

class PutValidUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(PutValidUtf8, ReplacesEachByteOutsideAWellFormedSequence) {
  EXPECT_EQ(AsValidUtf8(GetParam().Text), GetParam().Expected);
}

// U+FFFD, the replacement character, in UTF-8. It takes three bytes, which matters wherever a test
// compares lengths in bytes with lengths in characters.
const std::string kReplacement = "\xEF\xBF\xBD";

// One replacement stands for each bad byte, not for each bad sequence: the cut-off "\xE2\x82"
// gives two, and the surrogate "\xED\xA0\x80" gives three. F4 8F BF BF is U+10FFFF, the last code
// point, and is kept; F4 90 80 80 would be U+110000 and gives four. "a\xFF" and "b" are separate
// literals because a hex escape takes in every hex digit after it, and b is one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, PutValidUtf8,
    testing::Values(Utf8Case{"Ascii", "lib_a#1.0", "lib_a#1.0"},
                    Utf8Case{"ControlCharactersKept", "a\tb\x01", "a\tb\x01"},
                    Utf8Case{"TwoByteLetter", "caf\xC3\xA9", "caf\xC3\xA9"},
                    Utf8Case{"ThreeByteSign", "\xE2\x82\xAC", "\xE2\x82\xAC"},
                    Utf8Case{"FourByteSign", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                    Utf8Case{"LoneHighByte", "a\xFF" "b", "a" + kReplacement + "b"},
                    Utf8Case{"Latin1Letter", "caf\xE9", "caf" + kReplacement},
                    Utf8Case{"LoneContinuation", "\x80", kReplacement},
                    Utf8Case{"CutOffAtTheEnd", "x\xE2\x82", "x" + kReplacement + kReplacement},
                    Utf8Case{"Overlong", "\xC0\xAF", kReplacement + kReplacement},
                    Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
                    Utf8Case{"Surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
                    Utf8Case{"AboveTheLastCodePoint", "\xF4\x90\x80\x80",
                             kReplacement + kReplacement + kReplacement + kReplacement},
                    Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}), fwtest::CaseName());

// --- JSON -------------------------------------------------------------------

TEST(JsonListingWriter, OneObjectOfTheImageWithOneObjectPerRowInTheGivenOrder) {
  // Each row exercises another path: a revision of 256 means stamped; no revision gives null and
  // stamped false; -7 shows that a negative revision still counts as stamped. "built today" cannot
  // be read as a date, so build_date is null while build_date_text keeps the words.
  const std::vector<ListingRow> rows = {{"a_b", "0.9", "Mar  3 2023 23:59:59", 256},
                                        {"Bcd", "2.0", "Jan  2 2024 08:00:00", std::nullopt},
                                        {"libx", "1.00.000", "built today", -7}};
  ImageFacts image{"dir/fw.bin", true, kSampleHash};
  // Size is set apart from the other facts; where a test leaves it unset, as the next one does,
  // the listing says null.
  image.Size = 65536;
  // Compared as text, not as parsed JSON, so that the order of the members, the indent and the
  // final line feed are fixed too.
  EXPECT_EQ(Listing<JsonListingWriter>(rows, image),
            "{\n"
            "  \"schema\": \"fwtools.libsurvey/1\",\n"
            "  \"file\": \"dir/fw.bin\",\n"
            "  \"sha256\": \"" + std::string(kSampleHash) + "\",\n"
            "  \"size\": 65536,\n"
            "  \"compressed\": true,\n"
            "  \"libraries\": [\n"
            "    {\n"
            "      \"name\": \"a_b\",\n"
            "      \"version\": \"0.9\",\n"
            "      \"revision\": 256,\n"
            "      \"stamped\": true,\n"
            "      \"build_date\": \"2023-03-03T23:59:59\",\n"
            "      \"build_date_text\": \"Mar  3 2023 23:59:59\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"Bcd\",\n"
            "      \"version\": \"2.0\",\n"
            "      \"revision\": null,\n"
            "      \"stamped\": false,\n"
            "      \"build_date\": \"2024-01-02T08:00:00\",\n"
            "      \"build_date_text\": \"Jan  2 2024 08:00:00\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"libx\",\n"
            "      \"version\": \"1.00.000\",\n"
            "      \"revision\": -7,\n"
            "      \"stamped\": true,\n"
            "      \"build_date\": null,\n"
            "      \"build_date_text\": \"built today\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// Without a hash (the digest failed) the file's facts say so rather than
// leave their members out: the shape is the same for every image.
TEST(JsonListingWriter, NoRowsIsAnEmptyArrayAndNoHashIsNull) {
  // Parsing both sides leaves layout and member order out of the comparison; what counts is that
  // "sha256" and "size" are present as null and "libraries" as an empty array.
  EXPECT_EQ(json::parse(Listing<JsonListingWriter>({}, ImageFacts{"fw.bin", false, ""})),
            json::parse(R"({"schema": "fwtools.libsurvey/1", "file": "fw.bin", "sha256": null, "size": null,
                            "compressed": false, "libraries": []})"));
}

// Several files are an array of their objects, an error object in the place
// of a file that could not be listed.
TEST(JsonListingWriter, SeveralFilesAreAnArrayWithAnErrorObjectForAFailure) {
  const std::vector<ListingRow> rows = SampleRows();
  const std::string listing = Written([&](libsurvey::ListingOutput& output) {
    // The second argument asks for the array form. Begin and End enclose the calls for the files,
    // and each Image or Failure adds one element, in the order of the calls.
    JsonListingWriter writer(output, true);
    writer.Begin();
    writer.Image(ImageFacts{"a.bin", false, kSampleHash}, libsurvey_test::RowsOf(rows));
    writer.Failure("b.bin", "cannot find bin info tag.");
    writer.Image(ImageFacts{"c.bin", true, kSampleHash}, libsurvey_test::RowsOf({}));
    writer.End();
  });
  const json files = json::parse(listing);
  // ASSERT rather than EXPECT: the lines below index a const json, where an index past the end is
  // undefined behaviour, so a wrong count has to end the test here.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["libraries"].size(), 4u);
  // Equality with the whole object also proves that a failure carries no other members, such as an
  // empty "libraries".
  EXPECT_EQ(files[1], json::parse(R"({"schema": "fwtools.libsurvey/1", "file": "b.bin",
                                      "error": "cannot find bin info tag."})"));
  EXPECT_EQ(files[2]["file"], "c.bin");
  EXPECT_EQ(files[2]["libraries"], json::array());
  EXPECT_TRUE(listing.ends_with("]\n"));
}

// Whatever bytes a record holds, the output parses, and gives the texts back.
TEST(JsonListingWriter, AnyBytesGiveValidJson) {
  // The two revisions are the ends of the range of a 32-bit int. The lowest is written as
  // -2147483647 - 1 because 2147483648 does not fit an int, so the literal would get a wider type
  // before the minus applies.
  const std::vector<ListingRow> rows = {{"quote\"back\\slash", "tab\there\x01", "Dec 17 2026 20:44:40", 2147483647},
                                        {"caf\xE9", "\xFF\xFE", "Dec 17 2026 20:44:40", -2147483647 - 1}};
  const json listing = json::parse(Listing<JsonListingWriter>(rows, ImageFacts{"caf\xE9.bin", false, ""}));
  // The byte E9 alone is not UTF-8 and comes back as U+FFFD, while the quote, the backslash, the
  // TAB and the control character below are escaped and come back unchanged.
  EXPECT_EQ(listing["file"], "caf" + kReplacement + ".bin");
  const json& libraries = listing["libraries"];
  ASSERT_EQ(libraries.size(), 2u);
  EXPECT_EQ(libraries[0]["name"], "quote\"back\\slash");
  EXPECT_EQ(libraries[0]["version"], "tab\there\x01");
  EXPECT_EQ(libraries[0]["revision"], 2147483647);
  EXPECT_EQ(libraries[1]["name"], "caf" + kReplacement);
  EXPECT_EQ(libraries[1]["version"], kReplacement + kReplacement);
  EXPECT_EQ(libraries[1]["revision"], -2147483647 - 1);
}

// --- The output and the JSON writer ----------------------------------------

TEST(ListingOutput, HandsOnEveryByteInOrderWhateverThePieceSizes) {
  std::string expected;
  const std::string written = Written([&](libsurvey::ListingOutput& output) {
    // The lengths lie just under, at and above 65536 and at twice that, mixed with tiny pieces, so
    // that any buffering is met with pieces that fit, fill it or exceed it.
    for (const std::size_t size : {1, 100, 65535, 1, 65536, 70000, 3, 131072}) {
      // The letter follows from the length (1 gives 'b', 100 gives 'w', 65536 gives 'q'), so that
      // pieces lost, repeated or swapped change the result and not just its length.
      const std::string piece(size, static_cast<char>('a' + size % 26));
      output.Put(piece);
      // The single characters go through the other overload of Put, so that both share one stream
      // and have to keep their order.
      output.Put('.');
      expected += piece + '.';
    }
  });
  EXPECT_EQ(written, expected);
}

// A string comes out as nlohmann-json writes it: the same escape for every
// ASCII byte, any other character as it is.
TEST(JsonWriter, EscapesStringsAsNlohmannJsonDoes) {
  std::vector<std::string> texts = {"", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "a\"b\\c/d"};
  // Covers 0x01 to 0x7F, each between '<' and '>' so that a character dropped or escaped at the
  // wrong place shows. NUL is left out.
  for (int c = 1; c < 0x80; ++c) texts.push_back({'<', static_cast<char>(c), '>'});
  for (const std::string& text : texts) {
    // A fresh JsonWriter for each text, so that no separator or nesting from the one before can
    // get into the comparison.
    EXPECT_EQ(Written([&](libsurvey::ListingOutput& output) { libsurvey::JsonWriter(output).String(text); }),
              json(text).dump())
        << text;
  }
}

// --- CSV --------------------------------------------------------------------

const std::string kCsvHeader = "file,name,version,revision,stamped,build_date,build_date_text\n";

TEST(CsvListingWriter, HeaderThenOneLinePerRow) {
  EXPECT_EQ(Listing<CsvListingWriter>(SampleRows(), ImageFacts{"out/fw.bin", false, ""}),
            kCsvHeader +
            "out/fw.bin,audio_dsp,2.3.1,4242,true,2026-12-17T20:44:40,Dec 17 2026 20:44:40\n"
            "out/fw.bin,Bootloader,1.00.006,4242,true,2026-12-17T20:44:40,Dec 17 2026 20:44:40\n"
            "out/fw.bin,crypto,3.1.0,4242,true,2026-12-17T20:44:40,Dec 17 2026 20:44:40\n"
            "out/fw.bin,USB_stack,4.12,4242,true,2026-12-17T20:44:40,Dec 17 2026 20:44:40\n");
}

// The header comes with the first file listed, so that a run whose every
// file fails writes nothing at all.
TEST(CsvListingWriter, HeaderOnlyWithAListedFile) {
  // An image with no rows still counts as listed, so the header appears alone; below, a file that
  // fails leaves the output empty.
  EXPECT_EQ(Listing<CsvListingWriter>({}, ImageFacts{"fw.bin", true, ""}), kCsvHeader);
  EXPECT_EQ(Written([](libsurvey::ListingOutput& output) {
              CsvListingWriter writer(output);
              writer.Begin();
              writer.Failure("fw.bin", "cannot open fw.bin");
              writer.End();
            }),
            "");
}

TEST(CsvListingWriter, QuotesFieldsThatHoldSeparatorsQuotesOrLineEnds) {
  // The rows hold a comma, quotes, a line feed and a carriage return. The last one has a quote at
  // its end, a byte that is no UTF-8, an empty date and revision 0, which must stay apart from no
  // revision at all.
  const std::vector<ListingRow> rows = {{"a,b", "say \"1\"", "not, a date", -5},
                                        {"line\nfeed", "carriage\rreturn", "Jan  2 2024 08:00:00", std::nullopt},
                                        {"plain \"", "caf\xE9", "", 0}};
  // A quote inside a field is doubled and the field enclosed, so say "1" becomes "say ""1""". The
  // revision -5 is written as a plain number, without the leading ' that PutCsvField puts before
  // text starting with '-'. A missing revision is an empty field with stamped false, and a text
  // that is no date leaves build_date empty.
  EXPECT_EQ(Listing<CsvListingWriter>(rows, ImageFacts{"my,fw.bin", true, ""}),
            kCsvHeader +
            "\"my,fw.bin\",\"a,b\",\"say \"\"1\"\"\",-5,true,,\"not, a date\"\n"
            "\"my,fw.bin\",\"line\nfeed\",\"carriage\rreturn\",,false,2024-01-02T08:00:00,Jan  2 2024 08:00:00\n"
            "\"my,fw.bin\",\"plain \"\"\",caf" + kReplacement + ",0,true,,\n");
}

struct CsvFieldCase {
  const char* Name;
  std::string Text;
  // The field as it stands in the file, with its enclosing quotes where it has them.
  std::string Field;
};

class PutCsvField : public testing::TestWithParam<CsvFieldCase> {};

// A spreadsheet runs a field that begins with '=', '+', '-' or '@' (and, in
// some, TAB or CR) as a formula; a leading ' makes it text.
TEST_P(PutCsvField, KeepsSpreadsheetsFromRunningFormulas) {
  EXPECT_EQ(Written([](libsurvey::ListingOutput& output) { libsurvey::PutCsvField(output, GetParam().Text); }),
            GetParam().Field);
}

// The apostrophe goes inside the quotes: =1,2 becomes "'=1,2". Only the first character decides,
// so "1.0-rc+2" and " =1" stay as they are. A leading TAB gets the apostrophe alone, a leading CR
// the quotes as well, since CR is a line end in CSV.
INSTANTIATE_TEST_SUITE_P(
    Texts, PutCsvField,
    testing::Values(CsvFieldCase{"Plain", "libx", "libx"}, CsvFieldCase{"Empty", "", ""},
                    CsvFieldCase{"Equals", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                    CsvFieldCase{"Plus", "+1+2", "'+1+2"}, CsvFieldCase{"Minus", "-2+3", "'-2+3"},
                    CsvFieldCase{"At", "@SUM(A1)", "'@SUM(A1)"}, CsvFieldCase{"Tab", "\tx", "'\tx"},
                    CsvFieldCase{"CarriageReturn", "\rx", "\"'\rx\""},
                    CsvFieldCase{"SignInside", "1.0-rc+2", "1.0-rc+2"},
                    CsvFieldCase{"LeadingBlankThenSign", " =1", " =1"},
                    CsvFieldCase{"CommaAndFormula", "=1,2", "\"'=1,2\""}),
    fwtest::CaseName());

// --- time stamps ------------------------------------------------------------

struct TimestampCase {
  const char* Name;
  // Seconds since 1970-01-01T00:00:00Z.
  std::int64_t Seconds;
  // std::nullopt for a time before the epoch or one whose year needs more than four digits.
  std::optional<std::string> Expected;
};

class UtcTimestamp : public testing::TestWithParam<TimestampCase> {};

TEST_P(UtcTimestamp, WritesTheUtcTimeOfTheSeconds) {
  EXPECT_EQ(libsurvey::UtcTimestamp(GetParam().Seconds), GetParam().Expected);
}

// The accepted range is 0 to 253402300799, the last second of the year 9999; one second more gives
// no text. The sample checks by hand: 1797541480 is 20804 whole days and 75880 seconds, and 75880
// is 21 hours, 4 minutes and 40 seconds.
INSTANTIATE_TEST_SUITE_P(
    Seconds, UtcTimestamp,
    testing::Values(TimestampCase{"Epoch", 0, "1970-01-01T00:00:00Z"},
                    TimestampCase{"LeapDay2000", 951782400, "2000-02-29T00:00:00Z"},
                    TimestampCase{"SampleBuild", 1797541480, "2026-12-17T21:04:40Z"},
                    TimestampCase{"EndOf2099", 4102444799, "2099-12-31T23:59:59Z"},
                    TimestampCase{"LastFourDigitYear", 253402300799, "9999-12-31T23:59:59Z"},
                    TimestampCase{"YearTenThousand", 253402300800, std::nullopt},
                    TimestampCase{"BeforeTheEpoch", -1, std::nullopt}), fwtest::CaseName());

// The day arithmetic agrees with the C library's own calendar, day by day
// across leap years and centuries.
TEST(UtcTimestampAgainstGmtime, AgreesOverFourHundredYears) {
  // Each step is a day and 3607 seconds, so the time of day moves along with the date: 00:00:00,
  // then 01:00:07, then 02:00:14. The end, 400 times 366 days, reaches into the year 2370 and so
  // takes in 2000, which is a leap year, and 2100, 2200 and 2300, which are not.
  for (std::int64_t seconds = 0; seconds < 400LL * 366 * 86400; seconds += 86400 + 3607) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of the POSIX
    // gmtime_r below.
    gmtime_s(&parts, &time);
#else
    gmtime_r(&time, &parts);
#endif
    // The text has 20 characters and a terminating NUL, so 32 leaves room.
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &parts);
    // ASSERT stops at the first difference; with EXPECT, one wrong rule could report many
    // thousands of failures. The seconds are printed so that the case can be run alone.
    ASSERT_EQ(libsurvey::UtcTimestamp(seconds), std::string(expected)) << seconds;
  }
}

struct EpochCase {
  const char* Name;
  const char* Value;
  // std::nullopt where the text is anything but a decimal count within the range that UtcTimestamp
  // can write.
  std::optional<std::int64_t> Expected;
};

class ParseSourceDateEpoch : public testing::TestWithParam<EpochCase> {};

TEST_P(ParseSourceDateEpoch, TakesDecimalSecondsAlone) {
  EXPECT_EQ(libsurvey::ParseSourceDateEpoch(GetParam().Value), GetParam().Expected);
}

// The whole text must be digits: a sign, a blank, a fraction or a date is refused, while leading
// zeros are allowed. The upper bound is that of UtcTimestamp, 253402300799, and a number too long
// for 64 bits is refused instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseSourceDateEpoch,
    testing::Values(EpochCase{"Zero", "0", 0}, EpochCase{"Typical", "1797541480", 1797541480},
                    EpochCase{"LeadingZeros", "007", 7}, EpochCase{"Last", "253402300799", 253402300799},
                    EpochCase{"PastYear9999", "253402300800", std::nullopt},
                    EpochCase{"Huge", "99999999999999999999999999", std::nullopt},
                    EpochCase{"Empty", "", std::nullopt}, EpochCase{"Negative", "-1", std::nullopt},
                    EpochCase{"Plus", "+5", std::nullopt}, EpochCase{"LeadingBlank", " 5", std::nullopt},
                    EpochCase{"Fraction", "1.5", std::nullopt}, EpochCase{"Date", "2026-12-17", std::nullopt}),
    fwtest::CaseName());

// The third group starts with the UUID's version, 4 for a random one, and the fourth with 8, 9, a
// or b, the standard variant. std::regex_match compares the whole string, so no anchors are
// needed.
const std::regex kVersion4Serial("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// Version 8 is the one left to an application's own scheme; here it marks a serial number derived
// from the document's content.
const std::regex kVersion8Serial("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(ChooseSbomStamps, SourceDateEpochFixesTheTimeAndLeavesTheSerialToBeDerived) {
  // The second argument is the current time. It must have no effect when the first gives a time:
  // 86400 seconds is exactly one day after the epoch.
  const auto stamps = libsurvey::ChooseSbomStamps("86400", 1797541480);
  ASSERT_TRUE(stamps);
  EXPECT_EQ(stamps->Timestamp, "1970-01-02T00:00:00Z");
  // An empty serial number is the sign for the writer to derive one; it can do so only once it
  // knows the image.
  EXPECT_EQ(stamps->SerialNumber, "");
}

TEST(ChooseSbomStamps, WithoutSourceDateEpochTheTimeIsNowAndTheSerialRandom) {
  // An empty variable counts as unset. The cast is needed because the braced list must have a
  // single element type, which cannot be deduced from nullptr and a string literal.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    const auto first = libsurvey::ChooseSbomStamps(unset, 1797541480);
    const auto second = libsurvey::ChooseSbomStamps(unset, 1797541480);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Timestamp, "2026-12-17T21:04:40Z");
    EXPECT_TRUE(std::regex_match(first->SerialNumber, kVersion4Serial)) << first->SerialNumber;
    // Same arguments, different serial numbers: they hold random bits, so the time alone does not
    // decide them.
    EXPECT_NE(first->SerialNumber, second->SerialNumber);
  }
}

TEST(ChooseSbomStamps, SourceDateEpochThatIsNoCountOfSecondsIsAnError) {
  // A value that is set but wrong gives no stamps, rather than falling back to the current time.
  // The last call has no value set, and fails because the current time itself, -1, is before the
  // epoch.
  EXPECT_FALSE(libsurvey::ChooseSbomStamps("yesterday", 1797541480));
  EXPECT_FALSE(libsurvey::ChooseSbomStamps("-5", 1797541480));
  EXPECT_FALSE(libsurvey::ChooseSbomStamps(nullptr, -1));
}

// --- CycloneDX --------------------------------------------------------------

std::string Bom(const std::vector<ListingRow>& rows, const ImageFacts& image,
                const libsurvey::SbomStamps& stamps = kFixedStamps, std::string_view toolVersion = "1.0",
                const libsurvey::SbomOptions& options = {}) {
  // The defaults give a repeatable document: kFixedStamps fixes the time but gives no serial
  // number, so the writer derives one when the image has a hash. Tests override just the argument
  // they are about.
  return Listing<CycloneDxWriter>(rows, image, stamps, toolVersion, options);
}

json PropertiesOf(const json& component) {
  json byName = json::object();
  // Turns the list of name and value pairs into one object, so that tests do not depend on its
  // order; a name that occurred twice would keep its last value. The component must have
  // "properties", since reading a missing key of a const json is undefined behaviour. That is also
  // why the tests check for absent members with contains.
  for (const json& property : component["properties"]) byName[property["name"].get<std::string>()] = property["value"];
  return byName;
}

TEST(CycloneDxWriter, TheImageIsTheFirmwareAndEachRowALibrary) {
  ImageFacts facts{"out/images/firmware_crc.bin", false, kSampleHash};
  // 128 hex digits, the length of a SHA-512; it is written after the SHA-256 in "hashes".
  facts.Sha512Hex = std::string(128, 'e');
  const json bom = json::parse(Bom(SampleRows(), facts));
  EXPECT_EQ(bom["bomFormat"], "CycloneDX");
  EXPECT_EQ(bom["specVersion"], "1.6");
  EXPECT_EQ(bom["version"], 1);
  EXPECT_EQ(bom["metadata"]["timestamp"], "2026-12-17T21:04:40Z");
  EXPECT_EQ(bom["metadata"]["tools"]["components"][0]["name"], "libsurvey");
  EXPECT_EQ(bom["metadata"]["tools"]["components"][0]["version"], "1.0");
  // Who supplied and wrote it, and the image's version, are the user's to say.
  for (const char* untold : {"authors", "supplier", "manufacturer"}) EXPECT_FALSE(bom["metadata"].contains(untold));

  const json& image = bom["metadata"]["component"];
  EXPECT_EQ(image["type"], "firmware");
  // The name is the last part of the path; the folders do not enter the document.
  EXPECT_EQ(image["name"], "firmware_crc.bin");
  EXPECT_FALSE(image.contains("version"));
  EXPECT_FALSE(image.contains("supplier"));
  EXPECT_EQ(image["hashes"], json::parse(std::string(R"([{"alg":"SHA-256","content":")") + kSampleHash +
                                         R"("}, {"alg":"SHA-512","content":")" + facts.Sha512Hex + "\"}]"));
  // The whole set is compared, so a property added to the writer has to be added here. The image
  // is uncompressed and therefore "no archive"; a compressed one is "archive", as a later test
  // shows.
  EXPECT_EQ(PropertiesOf(image), json::parse(R"({"fwtools:compressed":"false",
      "bsi:component:filename":"firmware_crc.bin", "bsi:component:executable":"executable",
      "bsi:component:archive":"no archive", "bsi:component:structured":"structured"})"));

  const json& libraries = bom["components"];
  ASSERT_EQ(libraries.size(), 4u);
  EXPECT_EQ(libraries[1]["type"], "library");
  EXPECT_EQ(libraries[1]["name"], "Bootloader");
  EXPECT_EQ(libraries[1]["version"], "1.00.006");
  // The reference is built as lib/NAME@VERSION/rREVISION. The purl below holds name and version
  // but no revision, so it does not tell two builds of one release apart.
  EXPECT_EQ(libraries[1]["bom-ref"], "lib/Bootloader@1.00.006/r4242");
  EXPECT_EQ(libraries[1]["purl"], "pkg:generic/Bootloader@1.00.006");
  EXPECT_FALSE(libraries[1].contains("supplier"));
  EXPECT_EQ(PropertiesOf(libraries[1]), json::parse(R"({"fwtools:stamped":"true", "fwtools:revision":"4242",
      "fwtools:build_date":"2026-12-17T20:44:40", "fwtools:build_date_text":"Dec 17 2026 20:44:40",
      "bsi:component:filename":"Bootloader.a", "bsi:component:executable":"executable",
      "bsi:component:archive":"archive", "bsi:component:structured":"structured"})"));

  // The image depends on every library, each once; the libraries on nothing.
  const json& dependencies = bom["dependencies"];
  // One entry for the image and one for each of the four libraries, in the order of "components";
  // hence the i + 1 in the loop.
  ASSERT_EQ(dependencies.size(), 5u);
  EXPECT_EQ(dependencies[0]["ref"], image["bom-ref"]);
  ASSERT_EQ(dependencies[0]["dependsOn"].size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dependencies[0]["dependsOn"][i], libraries[i]["bom-ref"]);
    // The inner braces make a JSON object with the single member "ref". Equality with it proves
    // that a library's entry has no "dependsOn".
    EXPECT_EQ(dependencies[i + 1], json({{"ref", libraries[i]["bom-ref"]}}));
  }
}

// The options name the supplier of every component, the author of the
// document and the image's name and version.
TEST(CycloneDxWriter, TheUserNamesSupplierAuthorAndTheImage) {
  // The name ends in a byte that is no UTF-8, to show that texts from the options go through the
  // same replacement as texts from the image.
  const libsurvey::SbomOptions options{.Supplier = "Example Co.", .Author = "Release Team", .FirmwareName = "Player \xE9",
                                       .FirmwareVersion = "2.0.1"};
  const json bom = json::parse(Bom(SampleRows(), ImageFacts{"out/fw.bin", false, kSampleHash}, kFixedStamps, "1.0",
                                   options));
  EXPECT_EQ(bom["metadata"]["authors"], json::parse(R"([{"name": "Release Team"}])"));
  EXPECT_EQ(bom["metadata"]["supplier"], json::parse(R"({"name": "Example Co."})"));
  const json& image = bom["metadata"]["component"];
  EXPECT_EQ(image["name"], "Player " + kReplacement);
  EXPECT_EQ(image["version"], "2.0.1");
  EXPECT_EQ(image["supplier"], bom["metadata"]["supplier"]);
  // The one supplier given is repeated on each library as well as on the image and the document.
  for (const json& library : bom["components"]) EXPECT_EQ(library["supplier"], bom["metadata"]["supplier"]);
}

struct LibraryRefCase {
  const char* Name;
  std::vector<ListingRow> Rows;  // in the table's order
  // One reference for each row, at the same index.
  std::vector<std::string> Refs;
  // Must be as long as Refs: the test checks the length of Refs alone and then uses the same index
  // here.
  std::vector<std::optional<std::string>> Purls;  // none: no purl
};

// GoogleTest finds this function through the argument's type when it prints a parameter. Without
// it, it would show the struct's raw bytes, which tell the reader nothing and differ between runs
// because they hold pointers.
void PrintTo(const LibraryRefCase& c, std::ostream* os) { *os << c.Name; }

class CycloneDxReferences : public testing::TestWithParam<LibraryRefCase> {};

// A library's reference is made of what it is, not of where it stands; only
// names that occur more than once add their place among them.
TEST_P(CycloneDxReferences, AreStableUniqueAndPercentEncoded) {
  const LibraryRefCase& c = GetParam();
  const json bom = json::parse(Bom(c.Rows, ImageFacts{"fw.bin", false, kSampleHash}));
  const json& libraries = bom["components"];
  ASSERT_EQ(libraries.size(), c.Refs.size());
  for (std::size_t i = 0; i < c.Refs.size(); ++i) {
    EXPECT_EQ(libraries[i]["bom-ref"], c.Refs[i]) << i;
    // A component without a purl becomes std::nullopt, so that "no purl" and "wrong purl" are told
    // apart by one comparison.
    EXPECT_EQ(libraries[i].contains("purl") ? std::optional<std::string>(libraries[i]["purl"]) : std::nullopt,
              c.Purls[i])
        << i;
    // The same string has to appear as the component's reference, in the image's list and as an
    // entry of its own; a difference in any of them would leave a dangling reference.
    EXPECT_EQ(bom["dependencies"][0]["dependsOn"][i], c.Refs[i]) << i;
    EXPECT_EQ(bom["dependencies"][i + 1]["ref"], c.Refs[i]) << i;
  }
}

// A missing revision gives "unstamped" in place of rN, and -5 gives "r-5". Blank, '/', '@', '?',
// '#', '%' and '+' are percent-encoded, while ':' and '~' stay, so the separators remain distinct
// from the same characters in a name. Without a name there is no purl; without a version the purl
// ends after the name. Names are compared without regard to case: libx, LIBX and libx get /1, /2
// and /3 and keep their own spelling, while a and z, which occur once, get no number.
INSTANTIATE_TEST_SUITE_P(
    Rows, CycloneDxReferences,
    testing::Values(
        LibraryRefCase{"Unstamped", {{"libx", "1.0", "", std::nullopt}}, {"lib/libx@1.0/unstamped"},
                       {"pkg:generic/libx@1.0"}},
        LibraryRefCase{"NegativeRevision", {{"libx", "1.0", "", -5}}, {"lib/libx@1.0/r-5"}, {"pkg:generic/libx@1.0"}},
        LibraryRefCase{"SeparatorsAndBlanksEncoded",
                       {{"a b/c@d?e#f%", "1.0+build:2~x", "", 1}},
                       {"lib/a%20b%2Fc%40d%3Fe%23f%25@1.0%2Bbuild:2~x/r1"},
                       {"pkg:generic/a%20b%2Fc%40d%3Fe%23f%25@1.0%2Bbuild:2~x"}},
        // The reference keeps each byte apart; the purl is of the text as the
        // document writes it, where a byte that is no UTF-8 is U+FFFD.
        LibraryRefCase{"NoUtf8",
                       {{"caf\xE9", "\xC3\xA9", "", 1}, {"caf\xFF", "1", "", 1}},
                       {"lib/caf%E9@%C3%A9/r1", "lib/caf%FF@1/r1"},
                       {"pkg:generic/caf%EF%BF%BD@%C3%A9", "pkg:generic/caf%EF%BF%BD@1"}},
        LibraryRefCase{"EmptyVersionAndName", {{"", "1.0", "", 1}, {"libx", "", "", 1}},
                       {"lib/@1.0/r1", "lib/libx@/r1"}, {std::nullopt, "pkg:generic/libx"}},
        // Equal names, even in another case, take their place among them.
        LibraryRefCase{"EqualNames",
                       {{"a", "1", "", 1}, {"libx", "1", "", std::nullopt}, {"LIBX", "1", "", std::nullopt},
                        {"libx", "1", "", std::nullopt}, {"z", "1", "", 1}},
                       {"lib/a@1/r1", "lib/libx@1/unstamped/1", "lib/LIBX@1/unstamped/2", "lib/libx@1/unstamped/3",
                        "lib/z@1/r1"},
                       {"pkg:generic/a@1", "pkg:generic/libx@1", "pkg:generic/LIBX@1", "pkg:generic/libx@1",
                        "pkg:generic/z@1"}}),
    fwtest::CaseName());

TEST(CycloneDxWriter, TextsThatAreNoDateOrTooLongForAVersionStayAsProperties) {
  // One character over the limit of 1024 for "version", and below it one exactly at the limit.
  const std::string longVersion(1025, 'v');
  const std::string longestVersion(1024, 'w');
  // Each byte that is no UTF-8 is one character, U+FFFD, however many bytes that takes.
  const std::string longestLatin1Version(1024, '\xE9');
  // The rows in turn: a text that is no date, a version too long, one just short enough, and one
  // whose 1024 bytes become 1024 replacement characters.
  const std::vector<ListingRow> rows = {{"odd", "1.0", "sometime", -1}, {"long", longVersion, "", std::nullopt},
                                        {"odd", longestVersion, "", 0}, {"latin1", longestLatin1Version, "", 0}};
  const json bom = json::parse(Bom(rows, ImageFacts{"fw.bcl", true, ""}));
  EXPECT_FALSE(bom["metadata"]["component"].contains("hashes"));
  // Too short, of the right length but with letters that are no hex digits, and a single byte that
  // is no UTF-8. In each case "hashes" is left out rather than written with a wrong value.
  for (const char* notAHash : {"abc", "zz86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "\xFF"}) {
    const json other =
        json::parse(Bom(rows, ImageFacts{"fw.bcl", true, notAHash}));
    EXPECT_FALSE(other["metadata"]["component"].contains("hashes")) << notAHash;
  }
  EXPECT_EQ(PropertiesOf(bom["metadata"]["component"])["fwtools:compressed"], "true");
  EXPECT_EQ(PropertiesOf(bom["metadata"]["component"])["bsi:component:archive"], "archive");
  const json& libraries = bom["components"];
  json properties = PropertiesOf(libraries[0]);
  for (const char* guideline : {"bsi:component:filename", "bsi:component:executable", "bsi:component:archive",
                                "bsi:component:structured"}) {
    // Takes out the four properties checked elsewhere, so that the comparison below is about the
    // tool's own ones.
    properties.erase(guideline);
  }
  // There is no fwtools:build_date, since "sometime" is no date. The revision -1 is an ordinary
  // value and does not mean unstamped.
  EXPECT_EQ(properties, json::parse(R"({"fwtools:stamped":"true", "fwtools:revision":"-1",
                                        "fwtools:build_date_text":"sometime"})"));
  EXPECT_EQ(PropertiesOf(libraries[1])["fwtools:stamped"], "false");
  // A version over the limit is not cut short: "version" is absent, and the whole text moves to
  // the property fwtools:version.
  EXPECT_FALSE(libraries[1].contains("version"));
  EXPECT_EQ(PropertiesOf(libraries[1])["fwtools:version"], longVersion);
  EXPECT_EQ(libraries[2]["version"], longestVersion);
  // 1024 characters of three bytes each make 3072 bytes, and the version is still accepted: the
  // limit counts characters, not bytes.
  EXPECT_EQ(libraries[3]["version"].get<std::string>().size(), 3 * longestLatin1Version.size());
}

// The serial number is written before the first library: it comes from what
// decides the document, the image's hash standing for the records read from
// the image's bytes.
TEST(CycloneDxWriter, TheSameImageNameTimeAndVersionGiveTheSameBytes) {
  const ImageFacts image{"firmware_crc.bin", false, kSampleHash};
  const std::string first = Bom(SampleRows(), image);
  // Compares the whole document and not just the serial number, so nothing in it may depend on the
  // clock or on chance.
  EXPECT_EQ(Bom(SampleRows(), image), first);
  const std::string serial = json::parse(first)["serialNumber"];
  EXPECT_TRUE(std::regex_match(serial, kVersion8Serial)) << serial;
  // The folder the image was listed from is no part of the document.
  EXPECT_EQ(json::parse(Bom(SampleRows(), ImageFacts{"out/firmware_crc.bin", false, kSampleHash}))["serialNumber"],
            serial);

  std::string otherHash = kSampleHash;
  // The sample hash starts with '9', so this gives a different hash that is still well-formed.
  otherHash[0] = '0';
  // One second later than the usual stamps, with no serial number so that one is derived again.
  const libsurvey::SbomStamps later{"2026-12-17T21:04:41Z", ""};
  // Each document differs from the first in a single point: hash, time, image name, tool version,
  // then the firmware name, firmware version, supplier and author from the options. An input that
  // the derivation left out would give the old serial number and fail here. An option that changes
  // the document belongs in this list too.
  for (const std::string& other :
       {Bom(SampleRows(), ImageFacts{"firmware_crc.bin", false, otherHash}), Bom(SampleRows(), image, later),
        Bom(SampleRows(), ImageFacts{"firmware.bin", false, kSampleHash}),
        Bom(SampleRows(), image, kFixedStamps, "1.1"),
        Bom(SampleRows(), image, kFixedStamps, "1.0", libsurvey::SbomOptions{.FirmwareName = "firmware.bin"}),
        Bom(SampleRows(), image, kFixedStamps, "1.0", libsurvey::SbomOptions{.FirmwareVersion = "2.0"}),
        Bom(SampleRows(), image, kFixedStamps, "1.0", libsurvey::SbomOptions{.Supplier = "Example Co."}),
        Bom(SampleRows(), image, kFixedStamps, "1.0", libsurvey::SbomOptions{.Author = "Release Team"})}) {
    EXPECT_NE(json::parse(other)["serialNumber"], serial);
  }
}

TEST(CycloneDxWriter, AGivenSerialNumberIsUsedAsItIs) {
  // The image has a hash, so a serial number could be derived; the one given takes precedence over
  // that.
  const libsurvey::SbomStamps stamps{"2026-12-17T21:04:40Z", "urn:uuid:3e671687-395b-41f5-a30f-a58921a69b79"};
  const json bom = json::parse(Bom(SampleRows(), ImageFacts{"fw.bin", false, kSampleHash}, stamps));
  EXPECT_EQ(bom["serialNumber"], "urn:uuid:3e671687-395b-41f5-a30f-a58921a69b79");
}

// With nothing that stands for the records, no serial number can be derived.
TEST(CycloneDxWriter, WithoutAHashTheSerialNumberIsRandom) {
  const ImageFacts image{"fw.bin", false, ""};
  const std::string first = json::parse(Bom(SampleRows(), image))["serialNumber"];
  // The time is fixed here, so the serial number alone makes the two documents differ.
  EXPECT_TRUE(std::regex_match(first, kVersion4Serial)) << first;
  EXPECT_NE(json::parse(Bom(SampleRows(), image))["serialNumber"], first);
}

TEST(CycloneDxWriter, NoLibrariesStillMakesADocument) {
  const json bom = json::parse(Bom({}, ImageFacts{"empty.bin", false, ""}));
  EXPECT_EQ(bom["components"], json::array());
  // A single image has the plain reference "firmware", without a number. Its "dependsOn" is
  // present though empty, unlike in a library's entry, where it is left out.
  EXPECT_EQ(bom["dependencies"], json::parse(R"([{"ref":"firmware","dependsOn":[]}])"));
}

// Every document is laid out as nlohmann-json's dump with an indent of two
// spaces lays it out: what scripts read stays as it was.
TEST(JsonWriter, LaysListingsOutAsNlohmannJsonDoes) {
  const ImageFacts image{"fw.bin", true, kSampleHash};
  // Documents with and without rows are both here because empty arrays are laid out differently
  // from filled ones, and the last sets several options so that the optional members are covered.
  for (const std::string& document :
       {Listing<JsonListingWriter>(SampleRows(), image), Listing<JsonListingWriter>({}, image),
        Bom(SampleRows(), image), Bom({}, image),
        Bom(SampleRows(), image, kFixedStamps, "1.0", libsurvey::SbomOptions{
                                                          .Supplier = "S", .Author = "A", .FirmwareName = "N",
                                                          .FirmwareVersion = "V", .ProductName = "P"})}) {
    // Needs ordered_json, which keeps the members in the order read; plain json sorts them by
    // name, so the dump would differ even where the layout is right. The writer ends with a line
    // feed, which dump does not add.
    EXPECT_EQ(document, nlohmann::ordered_json::parse(document).dump(2) + "\n");
  }
}


// --- Licence expressions ---------------------------------------------------

struct LicenseCase {
  const char* Name;
  const char* Expression;
  // The exact message, so a change of wording in the library has to be made in the table too.
  const char* Mistake;  // empty: none
};

class LicenseExpressionMistake : public testing::TestWithParam<LicenseCase> {};

TEST_P(LicenseExpressionMistake, ChecksTheSyntaxOfSpdxExpressions) {
  EXPECT_EQ(libsurvey::LicenseExpressionMistake(GetParam().Expression), GetParam().Mistake);
}

// The message depends on where parsing stops. In "MIT or ISC" a licence is complete, so "or" is
// merely unexpected; the lone "and" stands where a licence should be and gets the hint about
// capitals. "Apache 2.0" fails at its second word for lack of an operator between the two. A '+'
// may follow a plain identifier such as GPL-2.0 but not a LicenseRef, and WITH takes a single
// exception, never a parenthesised expression.
INSTANTIATE_TEST_SUITE_P(
    Expressions, LicenseExpressionMistake,
    testing::Values(
        LicenseCase{"One", "MIT", ""}, LicenseCase{"Or", "Apache-2.0 OR MIT", ""},
        LicenseCase{"OrLater", "GPL-2.0+", ""},
        LicenseCase{"WithException", "GPL-2.0-or-later WITH Classpath-exception-2.0", ""},
        LicenseCase{"Nested", "(MIT OR Apache-2.0) AND (BSD-3-Clause OR (ISC AND Zlib))", ""},
        LicenseCase{"WithInParentheses", "(GPL-3.0-only WITH GCC-exception-3.1) OR MIT", ""},
        LicenseCase{"LicenseRef", "LicenseRef-Acme-Proprietary", ""},
        LicenseCase{"DocumentRef", "DocumentRef-spdx-tool-1.2:LicenseRef-MIT-Style-2", ""},
        LicenseCase{"AdditionRef", "MIT WITH AdditionRef-Acme-exception", ""},
        LicenseCase{"Empty", "", "it is empty"}, LicenseCase{"Blank", "  ", "it is empty"},
        LicenseCase{"OperatorAtTheEnd", "MIT OR", "a licence is missing at the end"},
        LicenseCase{"OperatorFirst", "AND MIT", "unexpected \"AND\" where a licence should be"},
        LicenseCase{"TwoOperators", "MIT AND OR ISC", "unexpected \"OR\" where a licence should be"},
        LicenseCase{"LowerCaseOperator", "MIT or ISC", "unexpected \"or\""},
        LicenseCase{"LowerCaseOperatorFirst", "and", "\"and\": the operators are AND, OR and WITH"},
        LicenseCase{"TwoLicencesApart", "Apache 2.0", "unexpected \"2.0\""},
        LicenseCase{"Unclosed", "(MIT OR ISC", "a \"(\" is not closed"},
        LicenseCase{"ClosedTooOften", "MIT)", "unexpected \")\""},
        LicenseCase{"EmptyParentheses", "()", "unexpected \")\" where a licence should be"},
        LicenseCase{"WithoutException", "MIT WITH", "WITH has no exception after it"},
        LicenseCase{"WithAnExpression", "MIT WITH (ISC)", "unexpected \"(\""},
        LicenseCase{"BadCharacter", "MIT/ISC", "\"MIT/ISC\" is no licence identifier (letters, digits, '-' and '.', or LicenseRef-...)"},
        LicenseCase{"EmptyLicenseRef", "LicenseRef-", "\"LicenseRef-\" is no licence identifier (letters, digits, '-' and '.', or LicenseRef-...)"},
        LicenseCase{"LicenseRefOrLater", "LicenseRef-x+", "\"LicenseRef-x+\" is no licence identifier (letters, digits, '-' and '.', or LicenseRef-...)"}),
    fwtest::CaseName());

// --- The author ---------------------------------------------------------------

struct AuthorCase {
  const char* Name;
  const char* Author;
  // The expected split; an empty member means that the text has no such part.
  libsurvey::AuthorParts Parts;
  const char* SpdxCreator;
};

class SplitAuthor : public testing::TestWithParam<AuthorCase> {};

// "NAME <EMAIL>" and a URL reach every format as the guideline asks of a
// document's creator; any other text stays the name it has always been.
TEST_P(SplitAuthor, ReachesEveryFormat) {
  const AuthorCase& c = GetParam();
  const libsurvey::AuthorParts parts = libsurvey::SplitAuthor(c.Author);
  // std::tie compares the three members in one step without needing an operator== for AuthorParts.
  EXPECT_EQ(std::tie(parts.Name, parts.Email, parts.Url), std::tie(c.Parts.Name, c.Parts.Email, c.Parts.Url));
  const ImageFacts image{"fw.bin", false, kSampleHash};
  const libsurvey::SbomOptions options{.Author = c.Author};
  // This must be a copy: the parsed document is a temporary, and a reference to its "metadata"
  // would dangle after this line.
  const json metadata = json::parse(Bom({}, image, kFixedStamps, "1.0", options))["metadata"];
  // With a JSON pointer, value returns the default where the path does not exist, so an empty part
  // in the table also matches a member that is absent. A URL is looked for under the manufacturer
  // and not under the authors.
  EXPECT_EQ(metadata.value("/authors/0/name"_json_pointer, ""), c.Parts.Name);
  EXPECT_EQ(metadata.value("/authors/0/email"_json_pointer, ""), c.Parts.Email);
  EXPECT_EQ(metadata.value("/manufacturer/url/0"_json_pointer, ""), c.Parts.Url);
  const json spdx = json::parse(Listing<libsurvey::SpdxWriter>({}, image, kFixedStamps, "1.0", options));
  // The author is the second creator, at index 1.
  EXPECT_EQ(spdx["creationInfo"]["creators"][1], c.SpdxCreator);
}

// The split needs both a name and, in angle brackets, something with an '@'. "Team <release>"
// lacks the '@' and an address alone lacks the name, so each stays whole as the name, brackets
// included.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitAuthor,
    testing::Values(
        AuthorCase{"NameAndEmail", "Release Team <release@acme.example>", {"Release Team", "release@acme.example", ""},
                   "Person: Release Team (release@acme.example)"},
        AuthorCase{"Url", "https://acme.example/release", {"", "", "https://acme.example/release"},
                   "Organization: https://acme.example/release"},
        AuthorCase{"NameAlone", "Release Team", {"Release Team", "", ""}, "Person: Release Team"},
        AuthorCase{"AngleBracketsWithoutAnAddress", "Team <release>", {"Team <release>", "", ""},
                   "Person: Team <release>"},
        AuthorCase{"AddressAlone", "<release@acme.example>", {"<release@acme.example>", "", ""},
                   "Person: <release@acme.example>"}),
    fwtest::CaseName());

// --- Markdown -----------------------------------------------------------------

struct CellCase {
  const char* Name;
  std::string Text;
  // The cell's text alone, without the bars and blanks that the table puts around it.
  std::string Cell;
};

class PutMarkdownCell : public testing::TestWithParam<CellCase> {};

TEST_P(PutMarkdownCell, KeepsTheTableWhole) {
  EXPECT_EQ(Written([](libsurvey::ListingOutput& output) { libsurvey::PutMarkdownCell(output, GetParam().Text); }),
            GetParam().Cell);
}

// Characters with a meaning in Markdown get a backslash, and so does the backslash itself: in a\|
// both are escaped, giving a\\\|, as otherwise the bar could still end the cell. Parentheses, '-'
// and '.' stay. LF, CR and the pair CR LF each become one break tag, since a row must stay on one
// line. Other control characters, TAB among them, become U+FFFD like bytes that are no UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Texts, PutMarkdownCell,
    testing::Values(CellCase{"Plain", "libx 1.0-rc.2 (beta)", "libx 1.0-rc.2 (beta)"}, CellCase{"Empty", "", ""},
                    CellCase{"Bar", "a|b", "a\\|b"}, CellCase{"Backtick", "`code`", "\\`code\\`"},
                    CellCase{"Backslash", "a\\|", "a\\\\\\|"},
                    CellCase{"Emphasis", "*a* _b_ ~c~", "\\*a\\* \\_b\\_ \\~c\\~"},
                    CellCase{"LinkAndHtml", "[x](y) <b>&amp;", "\\[x\\](y) \\<b\\>\\&amp;"},
                    CellCase{"Mathematics", "$x$", "\\$x\\$"},
                    CellCase{"LineEnds", "a\nb\r\nc\rd\n", "a<br>b<br>c<br>d<br>"},
                    CellCase{"ControlCharacters", "a\tb\x01", "a" + kReplacement + "b" + kReplacement},
                    CellCase{"NoUtf8", "caf\xE9 \xC3\xA9", "caf" + kReplacement + " \xC3\xA9"}),
    fwtest::CaseName());

// --- Bills of materials of a release ------------------------------------------

// The documents of the three formats that a writer makes of `images`.
template <class Writer>
std::string Release(const std::vector<std::pair<ImageFacts, std::vector<ListingRow>>>& images,
                    const libsurvey::SbomOptions& options) {
  return Written([&](libsurvey::ListingOutput& output) {
    std::vector<libsurvey_test::RowsOf> rows;
    // Keeps the elements where they are: without it, a later emplace_back could move the rows from
    // which an earlier part was made. Both vectors live until Document returns.
    rows.reserve(images.size());
    std::vector<libsurvey::SbomImage> parts;
    for (const auto& [facts, records] : images) {
      rows.emplace_back(records);
      parts.push_back({facts, rows.back()});
    }
    // One call writes the whole document, as opposed to the sequence of Begin, Image, Failure and
    // End used for JSON and CSV listings.
    Writer(output, kFixedStamps, "1.0", options).Document(parts);
  });
}

std::vector<std::pair<ImageFacts, std::vector<ListingRow>>> TwoImages() {
  ImageFacts boot{"out/boot.bin", false, kSampleHash};
  boot.Sha512Hex = std::string(128, 'b');
  std::string otherHash = kSampleHash;
  // The images need different hashes, as two real files would have; the SHA-512 texts differ as
  // well, so that tests can tell whose hash they read.
  otherHash[0] = '0';
  ImageFacts app{"out/app.bin", true, otherHash};
  app.Sha512Hex = std::string(128, 'a');
  // The crypto row of the first image equals the one in SampleRows in name, version and revision,
  // so the two images hold five rows in all but four distinct libraries.
  return {{boot, {{"crypto", "3.1.0", "Dec 17 2026 20:44:40", 4242}}}, {app, SampleRows()}};
}

// The product's name and version; with these the document's root is the product and not an image.
const libsurvey::SbomOptions kRelease{.ProductName = "Speaker", .ProductVersion = "2027.1"};

// The product holds each image, and each image its own libraries: crypto,
// in both, is two components.
TEST(BillsOfMaterials, TwoImagesInOneCycloneDxDocument) {
  const json bom = json::parse(Release<CycloneDxWriter>(TwoImages(), kRelease));
  EXPECT_EQ(bom["metadata"]["component"]["bom-ref"], "product");
  EXPECT_EQ(bom["metadata"]["component"]["name"], "Speaker");
  EXPECT_EQ(bom["metadata"]["component"]["version"], "2027.1");
  const json& images = bom["components"];
  ASSERT_EQ(images.size(), 2u);
  // With several images each gets a number, counted from 1, and its libraries' references start
  // with the image's own. Otherwise the two crypto components would have the same reference.
  EXPECT_EQ(images[0]["bom-ref"], "firmware/1");
  EXPECT_EQ(images[0]["name"], "boot.bin");
  EXPECT_EQ(images[1]["hashes"][1]["content"], std::string(128, 'a'));
  EXPECT_EQ(images[0]["components"][0]["bom-ref"], "firmware/1/lib/crypto@3.1.0/r4242");
  ASSERT_EQ(images[1]["components"].size(), 4u);
  EXPECT_EQ(images[1]["components"][2]["bom-ref"], "firmware/2/lib/crypto@3.1.0/r4242");
  EXPECT_EQ(bom["dependencies"][0], json::parse(R"({"ref": "product", "dependsOn": ["firmware/1", "firmware/2"]})"));
  EXPECT_EQ(bom["dependencies"][1],
            json::parse(R"({"ref": "firmware/1", "dependsOn": ["firmware/1/lib/crypto@3.1.0/r4242"]})"));
  // The product, the two images, and the one and four libraries: eight entries.
  EXPECT_EQ(bom["dependencies"].size(), 1u + 2u + 5u);
  // Two statements about completeness: the product's and images' dependencies are fully listed,
  // whereas what the five libraries themselves depend on is not known.
  EXPECT_EQ(bom["compositions"][0], json::parse(R"({"aggregate": "complete",
                                                    "dependencies": ["product", "firmware/1", "firmware/2"]})"));
  EXPECT_EQ(bom["compositions"][1]["aggregate"], "unknown");
  EXPECT_EQ(bom["compositions"][1]["dependencies"].size(), 5u);
}

TEST(BillsOfMaterials, TwoImagesInOneSpdxDocument) {
  const json spdx = json::parse(Release<libsurvey::SpdxWriter>(TwoImages(), kRelease));
  EXPECT_EQ(spdx["name"], "Speaker");
  std::vector<std::string> ids;
  for (const json& package : spdx["packages"]) ids.push_back(package["SPDXID"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"SPDXRef-product", "SPDXRef-firmware--1",
                                           "SPDXRef-firmware--1--lib--crypto-403.1.0--r4242", "SPDXRef-firmware--2",
                                           "SPDXRef-firmware--2--lib--audio-5Fdsp-402.3.1--r4242",
                                           "SPDXRef-firmware--2--lib--Bootloader-401.00.006--r4242",
                                           "SPDXRef-firmware--2--lib--crypto-403.1.0--r4242",
                                           "SPDXRef-firmware--2--lib--USB-5Fstack-404.12--r4242"}));
  EXPECT_EQ(spdx["packages"][0]["primaryPackagePurpose"], "FIRMWARE");
  EXPECT_EQ(spdx["packages"][2]["primaryPackagePurpose"], "LIBRARY");
  EXPECT_EQ(spdx["packages"][2]["packageFileName"], "crypto.a");
  EXPECT_EQ(spdx["packages"][3]["checksums"][1],
            json::parse(R"({"algorithm": "SHA512", "checksumValue": ")" + std::string(128, 'a') + "\"}"));
  const json& relationships = spdx["relationships"];
  // One DESCRIBES for the product, one relationship for each image and one for each library. Index
  // 7 is therefore the last library of the second image.
  ASSERT_EQ(relationships.size(), 1u + 2u + 5u);
  EXPECT_EQ(relationships[0], json::parse(R"({"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                                              "relatedSpdxElement": "SPDXRef-product"})"));
  EXPECT_EQ(relationships[2]["relatedSpdxElement"], "SPDXRef-firmware--2");
  EXPECT_EQ(relationships[7], json::parse(R"({"spdxElementId": "SPDXRef-firmware--2", "relationshipType": "CONTAINS",
      "relatedSpdxElement": "SPDXRef-firmware--2--lib--USB-5Fstack-404.12--r4242"})"));
}

// The graph's nodes by their spdxId.
std::map<std::string, json> NodesOf(const json& document) {
  std::map<std::string, json> nodes;
  for (const json& node : document["@graph"]) {
    if (node.contains("spdxId")) nodes[node["spdxId"].get<std::string>()] = node;
  }
  return nodes;
}

TEST(BillsOfMaterials, TwoImagesInOneSpdx3Document) {
  const json spdx = json::parse(Release<libsurvey::Spdx3Writer>(TwoImages(), kRelease));
  const std::map<std::string, json> nodes = NodesOf(spdx);
  std::string base;
  for (const auto& [id, node] : nodes) {
    // The document's own id is the base of the others, which append '#' and a path. It contains a
    // derived UUID, so it has to be read from the output and cannot be written here.
    if (node["type"] == "SpdxDocument") base = id;
  }
  ASSERT_TRUE(base.starts_with("https://spdx.org/spdxdocs/libsurvey-")) << base;
  // map::at throws for an id that is absent, which fails the test, so each of these lookups also
  // checks that the node exists.
  EXPECT_EQ(nodes.at(base + "#sbom")["rootElement"], json::array({base + "#product"}));
  EXPECT_EQ(nodes.at(base + "#product")["software_packageVersion"], "2027.1");
  EXPECT_EQ(nodes.at(base + "#product/contains")["to"], json::array({base + "#firmware/1", base + "#firmware/2"}));
  const json& contains = nodes.at(base + "#firmware/2/contains");
  // That the image contains exactly these libraries is stated as complete; what a library depends
  // on is "noAssertion" further down, the counterpart of "unknown" in CycloneDX.
  EXPECT_EQ(contains["completeness"], "complete");
  EXPECT_EQ(contains["to"].size(), 4u);
  EXPECT_EQ(contains["to"][2], base + "#firmware/2/lib/crypto@3.1.0/r4242");
  EXPECT_EQ(nodes.at(base + "#firmware/1/contains")["to"],
            json::array({base + "#firmware/1/lib/crypto@3.1.0/r4242"}));
  const json& library = nodes.at(base + "#firmware/2/lib/crypto@3.1.0/r4242");
  EXPECT_EQ(library["software_primaryPurpose"], "library");
  EXPECT_EQ(library["software_packageUrl"], "pkg:generic/crypto@3.1.0");
  EXPECT_EQ(nodes.at(base + "#firmware/2/lib/crypto@3.1.0/r4242/dependsOn")["completeness"], "noAssertion");
  EXPECT_EQ(nodes.at(base + "#firmware/1")["verifiedUsing"][1],
            json::parse(R"({"type": "Hash", "algorithm": "sha512", "hashValue": ")" + std::string(128, 'b') + "\"}"));
}

// Whatever bytes a name holds, every document parses, gives it back and
// keeps its identifiers in their form.
TEST(BillsOfMaterials, ANameThatNeedsEscapingInEveryFormat) {
  // Holds what is special in one format or another: bar and backtick for Markdown, quote and
  // backslash for JSON, angle brackets for HTML, a CR LF pair, and blank, '/' and '@' for the
  // identifiers.
  const std::string name = "a|b`c\r\nd\"e\\f<g> h/i@j";
  const std::vector<ListingRow> rows = {{name, "1.0", "", 1}};
  const ImageFacts image{"fw.bin", false, kSampleHash};
  const json cdx = json::parse(Bom(rows, image));
  EXPECT_EQ(cdx["components"][0]["name"], name);
  EXPECT_EQ(cdx["components"][0]["bom-ref"], "lib/a%7Cb%60c%0D%0Ad%22e%5Cf%3Cg%3E%20h%2Fi%40j@1.0/r1");
  const json spdx = json::parse(Listing<libsurvey::SpdxWriter>(rows, image, kFixedStamps, "1.0"));
  EXPECT_EQ(spdx["packages"][1]["name"], name);
  // A slash within the name is "-2F" and stays apart from the "--" that stands for a separator.
  EXPECT_EQ(spdx["packages"][1]["SPDXID"], "SPDXRef-lib--a-7Cb-60c-0D-0Ad-22e-5Cf-3Cg-3E-20h-2Fi-40j-401.0--r1");
  EXPECT_EQ(spdx["packages"][1]["packageFileName"], name + ".a");
  const json spdx3 = json::parse(Listing<libsurvey::Spdx3Writer>(rows, image, kFixedStamps, "1.0"));
  std::size_t named = 0;
  for (const auto& [id, node] : NodesOf(spdx3)) {
    EXPECT_EQ(id.find_first_of(" |`\"\\<>\r\n"), std::string::npos) << id;
    // Adds one for each node that bears the name, so that the check below finds exactly one: the
    // relationships of the library must not carry it.
    named += node.value("name", "") == name;
  }
  EXPECT_EQ(named, 1u);
  // The CR LF pair inside the name gives a single break, so the row stays on one line. The cell
  // shows the name with ".a" added, and an empty date leaves an empty cell.
  EXPECT_EQ(Listing<libsurvey::MarkdownListingWriter>(rows, image, false),
            "| Library | Revision | Version | Build date |\n|---|---|---|---|\n"
            "| a\\|b\\`c<br>d\"e\\\\f\\<g\\> h/i@j.a | 1 | 1.0 |  |\n");
  for (const std::string& document : {Listing<libsurvey::SpdxWriter>(rows, image, kFixedStamps, "1.0"),
                                      Listing<libsurvey::Spdx3Writer>(rows, image, kFixedStamps, "1.0")}) {
    EXPECT_EQ(document, nlohmann::ordered_json::parse(document).dump(2) + "\n");
  }
}

// The identifiers are derived from what decides the document, in each format
// apart.
TEST(BillsOfMaterials, IdentifiersComeFromTheImagesAndTheOptions) {
  // Derives the namespace afresh from the same two images each time, so that the options alone can
  // make a difference.
  const auto namespaceOf = [](const libsurvey::SbomOptions& options) {
    return json::parse(Release<libsurvey::SpdxWriter>(TwoImages(), options))["documentNamespace"].get<std::string>();
  };
  const std::string first = namespaceOf(kRelease);
  EXPECT_EQ(namespaceOf(kRelease), first);
  EXPECT_TRUE(std::regex_match(first, std::regex("https://spdx.org/spdxdocs/libsurvey-[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-"
                                                 "[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first;
  // Changes the product's version alone, and the next line its name alone, so that each is shown
  // to enter the identifier by itself.
  EXPECT_NE(namespaceOf({.ProductName = "Speaker", .ProductVersion = "2027.2"}), first);
  EXPECT_NE(namespaceOf({.ProductName = "Speakers", .ProductVersion = "2027.1"}), first);
  const std::string cdxSerial = json::parse(Release<CycloneDxWriter>(TwoImages(), kRelease))["serialNumber"];
  // Cuts off "urn:uuid:", nine characters, from one and keeps the last 36, the length of a UUID,
  // of the other. Compared whole, the two would differ by their prefixes alone and the check would
  // prove nothing.
  EXPECT_NE(cdxSerial.substr(9), first.substr(first.size() - 36));
}

}  // namespace
