/*
 * Builds firmware images in memory, finds the version section between its begin and end tags, and
 * compares the library table printed from it byte for byte. Report is the path of the table tests:
 * the scanner is fed, Finish judges the result against the image size, and only a section that was
 * found goes on to be collected into records and printed. Other tests take single stages of that
 * path: the scanner with fewer bytes held than the image size promises or with the image cut into
 * pieces, the tag search, and the name order. Expected rows are spelt out here from small text
 * helpers, so a change of column width or line ending in the printer fails these tests.
 */
#include "libsurvey/version_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "firmware/lib_version_list.h"
#include "firmware/version_section.h"
#include "tests/support/ample_budget.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_section_builder.h"

namespace {

using fwtest::Bytes;
using fwtest::LibRecordFields;
using fwtest::VersionSectionBuilder;
using firmware::SectionStatus;

// Stands above and below the rows of every table, 82 bytes with its line end. The tests that walk
// through the rows rely on that length to skip the first rule and stop at the last.
const std::string kRule = std::string(80, '*') + "\r\n";
// Expected behind the closing rule, and only when the image was reported as compressed.
const std::string kNotice = "This firmware is compressed!\r\n";
// The date column is 20 wide, so rows with this date need no padding at their end.
constexpr const char* kDate = "Jun 11 2024 12:34:56";  // exactly 20 characters

// Fills the name column, which is 36 wide with the ".a" suffix: "libx.a" takes 6 characters and is
// followed by 30 dashes or spaces.
std::string Dashes(std::size_t n) { return std::string(n, '-'); }
std::string Spaces(std::size_t n) { return std::string(n, ' '); }

// Joins the parts in the order given and adds nothing between them, so a test decides itself where
// a NUL stands.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The parentheses matter: braces would make a vector of the two elements n and 0.
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

struct ReportResult {
  SectionStatus Status;
  std::string Out;
};

// The image is copied into a buffer of exactly its held bytes, so that the
// sanitizer sees every read past them; `imageSize` may promise zero bytes
// beyond, as a compressed image's header does.
ReportResult Report(const Bytes& bytes, bool compressed, std::optional<std::size_t> imageSize = std::nullopt) {
  // An empty image still gets one byte of storage, while Feed is told a length of 0. For any other
  // image the buffer ends exactly where the image does.
  std::unique_ptr<std::uint8_t[]> held(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  // An empty vector may give a null data(), which memcpy must not receive even for a length of 0.
  if (!bytes.empty()) std::memcpy(held.get(), bytes.data(), bytes.size());
  ReportResult result{};
  firmware::VersionSectionScanner scanner(fwtest::AmpleBudget());
  scanner.Feed(held.get(), bytes.size());
  // The size given here, not the number of bytes fed, sets the last position at which a tag may
  // begin.
  result.Status = scanner.Finish(imageSize.value_or(bytes.size()));
  // Out stays empty for every status but Found, which is why those cases expect "".
  if (result.Status != SectionStatus::Found) return result;
  firmware::LibVersionList records;
  std::uint64_t wanted = 0;
  // Collecting must end in Done before the table means anything. EXPECT rather than ASSERT is used
  // because a fatal assertion cannot stand in a function that returns a value.
  EXPECT_EQ(firmware::CollectLibVersionRecords(scanner.TakeSection(), records, wanted),
            firmware::RecordListOutcome::Done);
  result.Out = fwtest::CaptureOutput([&](std::FILE* out) { libsurvey::PrintLibVersionTable(records, compressed, out); });
  return result;
}

// A section with room behind it, as in any real image.
Bytes InImage(const Bytes& section) { return Cat({fwtest::ToBytes("code#1_2_3"), Zeros(5), section, Zeros(32)}); }

// A record left without a revision is expected to print as 000000, as the rows made with the name
// alone show.
LibRecordFields Lib(std::string name, std::optional<std::int32_t> revision = std::nullopt,
                  std::string version = "1.00.000", std::string date = kDate) {
  return LibRecordFields{std::move(name), std::move(version), std::move(date), revision};
}

// Out is the whole expected output, both rules and the notice included, and is empty where Status
// is not Found.
struct ReportCase {
  const char* Name;
  Bytes Image;
  bool Compressed;
  SectionStatus Status;
  std::string Out;
};

// GoogleTest finds this by the type's namespace and then names the case in a failure instead of
// dumping the bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.Name; }

class ReportImages : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportImages, PrintsExactly) {
  const ReportCase& c = GetParam();
  const ReportResult result = Report(c.Image, c.Compressed);
  EXPECT_EQ(result.Status, c.Status);
  EXPECT_EQ(result.Out, c.Out);
}

// Must stay below kRule: constants of one source file that need code to set them up are
// initialised in the order of their definition. Two rules with nothing between them are a section
// without records.
const std::string kEmptyTable = kRule + kRule;

// The begin tag is 18 characters and needs its NUL, so 19 bytes are the smallest image that can
// hold it. For the end tag limit, both tags with their NULs take 19 + 17 = 36 bytes, and the end
// tag begins at 19. Two zeros behind make the size 38 and the limit 20, so it is found; one zero
// makes the limit 19, and 19 is not before 19.
INSTANTIATE_TEST_SUITE_P(
    Tags, ReportImages,
    testing::Values(
        ReportCase{"NoBeginTag", Cat({fwtest::ToBytes("libx#1_2_3"), Zeros(40)}), false, SectionStatus::NoBeginTag, ""},
        ReportCase{"EmptyImage", {}, true, SectionStatus::NoBeginTag, ""},
        ReportCase{"BeginTagNotFollowedByNul",
                   InImage(Cat({fwtest::ToBytes("version_info_beginX"), Zeros(1),
                                VersionSectionBuilder().EndTag().Section()})),
                   false, SectionStatus::NoBeginTag, ""},
        ReportCase{"ImageOf18BytesHasNoPosition", fwtest::ToBytes("version_info_begin"), false,
                   SectionStatus::NoBeginTag, ""},
        ReportCase{"CompressedImageOf17Bytes", fwtest::ToBytes("version_info_begi"), true,
                   SectionStatus::NoBeginTag, ""},
        ReportCase{"BeginTagIsWholeImageOf19Bytes", VersionSectionBuilder().BeginTag().Section(), false,
                   SectionStatus::NoEndTag, ""},
        ReportCase{"EndTagOnlyBeforeBeginTag",
                   InImage(VersionSectionBuilder().EndTag().Record(Lib("a")).BeginTag().Section()), false,
                   SectionStatus::NoEndTag, ""},
        ReportCase{"EndTagNotFollowedByNul",
                   InImage(Cat({VersionSectionBuilder().BeginTag().Section(), fwtest::ToBytes("version_info_endX"),
                                Zeros(1)})),
                   false, SectionStatus::NoEndTag, ""},
        // The end tag and its NUL are 17 bytes; it must begin before size - 18.
        ReportCase{"EndTagAtLastPosition",
                   Cat({VersionSectionBuilder().BeginTag().EndTag().Section(), Zeros(2)}), false,
                   SectionStatus::Found, kEmptyTable},
        ReportCase{"EndTagOnePastLastPosition",
                   Cat({VersionSectionBuilder().BeginTag().EndTag().Section(), Zeros(1)}), false,
                   SectionStatus::NoEndTag, ""},
        ReportCase{"OnlyNulsBetweenTagsCompressed",
                   InImage(VersionSectionBuilder().BeginTag().Nuls(9).EndTag().Section()), true,
                   SectionStatus::Found, kEmptyTable + kNotice},
        ReportCase{"OnlyNulsBetweenTagsPlain", InImage(VersionSectionBuilder().BeginTag().EndTag().Section()),
                   false, SectionStatus::Found, kEmptyTable}), fwtest::CaseName());

// A row is the name with ".a" filled to 36, a space, the revision with at least 6 characters, a
// colon, the version padded to 13, a space and the date padded to 20. Rows count from 0, and the
// even ones are filled with dashes. Values that are too long widen their column and are not cut: a
// name of 33 characters leaves room for one dash, 34 for none, and 35 pushes the rest of the row
// right. The sign counts towards the width, so -7 prints as -00007.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReportImages,
    testing::Values(
        ReportCase{"LeaderOnEvenRowsOnly", InImage(fwtest::BuildVersionSection({Lib("libx", 123), Lib("liby", 123)})),
                   false, SectionStatus::Found,
                   kRule + "libx.a" + Dashes(30) + " 000123:1.00.000      " + kDate + "\r\n" +  //
                       "liby.a" + Spaces(30) + " 000123:1.00.000      " + kDate + "\r\n" + kRule},
        ReportCase{"SortedWithoutCaseDigitsBeforeUnderscore",
                   InImage(fwtest::BuildVersionSection({Lib("Bcd"), Lib("abc"), Lib("a_b"), Lib("a1")})), false,
                   SectionStatus::Found,
                   kRule + "a1.a" + Dashes(32) + " 000000:1.00.000      " + kDate + "\r\n" +  //
                       "a_b.a" + Spaces(31) + " 000000:1.00.000      " + kDate + "\r\n" +  //
                       "abc.a" + Dashes(31) + " 000000:1.00.000      " + kDate + "\r\n" +  //
                       "Bcd.a" + Spaces(31) + " 000000:1.00.000      " + kDate + "\r\n" + kRule},
        ReportCase{"NamesOf33And34And35Characters",
                   InImage(fwtest::BuildVersionSection(
                       {Lib(std::string(33, 'a')), Lib(std::string(34, 'b')), Lib(std::string(35, 'c'))})),
                   false, SectionStatus::Found,
                   kRule + std::string(33, 'a') + ".a-" + " 000000:1.00.000      " + kDate + "\r\n" +
                       std::string(34, 'b') + ".a" + " 000000:1.00.000      " + kDate + "\r\n" +
                       std::string(35, 'c') + ".a" + " 000000:1.00.000      " + kDate + "\r\n" + kRule},
        ReportCase{"NameOf120CharactersPrintedWhole",
                   InImage(fwtest::BuildVersionSection({Lib(std::string(120, 'n'), 5)})), false, SectionStatus::Found,
                   kRule + std::string(120, 'n') + ".a 000005:1.00.000      " + kDate + "\r\n" + kRule},
        ReportCase{"RevisionWidths",
                   InImage(fwtest::BuildVersionSection({Lib("a", -7, "v", "d"), Lib("b", 1234567, "v", "d"),
                                                        Lib("c", -2147483647 - 1, "1234567890123456", std::string(25, 'D'))})),
                   false, SectionStatus::Found,
                   kRule + "a.a" + Dashes(33) + " -00007:v             d                   \r\n" +  //
                       "b.a" + Spaces(33) + " 1234567:v             d                   \r\n" +  //
                       "c.a" + Dashes(33) + " -2147483648:1234567890123456 " + std::string(25, 'D') + "\r\n" + kRule},
        ReportCase{"RecordWithoutRevisionField",
                   InImage(VersionSectionBuilder().BeginTag().Text("libx#1.0_12:00:00").EndTag().Section()), true,
                   SectionStatus::Found,
                   kRule + "libx.a" + Dashes(30) + " 000000:1.0           12:00:00            \r\n" + kRule + kNotice}),
    fwtest::CaseName());

// Only whole texts between the first begin tag and the first end tag after it may give rows. A
// second begin tag inside is just another text without a record's separators, and "three" behind
// the first end tag is not listed. The revision cases guard the step over the stamped number: 256
// is stored as the bytes 00 01 00 00, so a reader that took its first zero byte for the end of the
// record would go on inside the number. In the last case "ab" comes first as the shorter name, and
// the four spellings of "abc" keep revisions 1 to 4 in order.
INSTANTIATE_TEST_SUITE_P(
    Section, ReportImages,
    testing::Values(
        ReportCase{"RecordRightBeforeEndTag",
                   InImage(VersionSectionBuilder().BeginTag().Record(Lib("z", 1)).EndTag().Section()), false,
                   SectionStatus::Found, kRule + "z.a" + Dashes(33) + " 000001:1.00.000      " + kDate + "\r\n" + kRule},
        ReportCase{"TextRunningIntoEndTagIsNotExamined",
                   InImage(Cat({VersionSectionBuilder().BeginTag().Section(), fwtest::ToBytes("q#1_2_"),
                                VersionSectionBuilder().EndTag().Section()})),
                   false, SectionStatus::Found, kEmptyTable},
        ReportCase{"TextsOutsideTheSectionAreNotListed",
                   InImage(VersionSectionBuilder()
                               .Record(Lib("before"))
                               .BeginTag()
                               .Record(Lib("inside"))
                               .EndTag()
                               .Record(Lib("after"))
                               .Section()),
                   false, SectionStatus::Found,
                   kRule + "inside.a" + Dashes(28) + " 000000:1.00.000      " + kDate + "\r\n" + kRule},
        ReportCase{"FirstBeginTagAndFirstEndTag",
                   InImage(VersionSectionBuilder()
                               .BeginTag()
                               .Record(Lib("one"))
                               .BeginTag()
                               .Record(Lib("two"))
                               .EndTag()
                               .Record(Lib("three"))
                               .EndTag()
                               .Section()),
                   false, SectionStatus::Found,
                   kRule + "one.a" + Dashes(31) + " 000000:1.00.000      " + kDate + "\r\n" +  //
                       "two.a" + Spaces(31) + " 000000:1.00.000      " + kDate + "\r\n" + kRule},
        ReportCase{"TextsThatAreNoRecordArePassedOver",
                   InImage(VersionSectionBuilder()
                               .BeginTag()
                               .Text("no hash here")
                               .Text("hash#but no underscore")
                               .Record(Lib("real", 2))
                               .EndTag()
                               .Section()),
                   false, SectionStatus::Found,
                   kRule + "real.a" + Dashes(30) + " 000002:1.00.000      " + kDate + "\r\n" + kRule},
        ReportCase{"PieceOfStampedNumberKeepsRevision256",
                   InImage(fwtest::BuildVersionSection({Lib("aa", 256), Lib("bb", 65536)})), false,
                   SectionStatus::Found,
                   kRule + "aa.a" + Dashes(32) + " 000256:1.00.000      " + kDate + "\r\n" +  //
                       "bb.a" + Spaces(32) + " 065536:1.00.000      " + kDate + "\r\n" + kRule},
        // The stamped number 0x415F2300 is the bytes 00 '#' '_' 'A': its text
        // ends at the zero byte, and "#_A" behind it looks like a record.
        ReportCase{"StampedRevisionHoldingHashAndUnderscore",
                   InImage(VersionSectionBuilder().BeginTag().Record(Lib("libx", 0x415F2300, "1.0")).EndTag().Section()),
                   false, SectionStatus::Found,
                   kRule + "libx.a" + Dashes(30) + " 1096753920:1.0" + Spaces(10) + " " + kDate + "\r\n" + kRule},
        // 0x5F236100 is 00 'a' '#' '_': a whole record "a#_" in the number.
        ReportCase{"StampedRevisionSpellingARecord",
                   InImage(VersionSectionBuilder()
                               .BeginTag()
                               .Record(Lib("liby", 0x5F236100, "2"))
                               .Text("zz")
                               .EndTag()
                               .Section()),
                   false, SectionStatus::Found,
                   kRule + "liby.a" + Dashes(30) + " 1596154112:2" + Spaces(12) + " " + kDate + "\r\n" + kRule},
        ReportCase{"EqualNamesKeepImageOrder",
                   InImage(fwtest::BuildVersionSection(
                       {Lib("ABC", 1), Lib("abc", 2), Lib("Abc", 3), Lib("aBC", 4), Lib("ab", 5)})),
                   false, SectionStatus::Found,
                   kRule + "ab.a" + Dashes(32) + " 000005:1.00.000      " + kDate + "\r\n" +   //
                       "ABC.a" + Spaces(31) + " 000001:1.00.000      " + kDate + "\r\n" +  //
                       "abc.a" + Dashes(31) + " 000002:1.00.000      " + kDate + "\r\n" +  //
                       "Abc.a" + Spaces(31) + " 000003:1.00.000      " + kDate + "\r\n" +  //
                       "aBC.a" + Dashes(31) + " 000004:1.00.000      " + kDate + "\r\n" + kRule}), fwtest::CaseName());

// The records go in from 1499 down to 0, so the sort has to reverse the whole list. The revision
// equals the number in the name.
TEST(LibVersionTable, ListsMoreThanAThousandRecordsSorted) {
  std::vector<LibRecordFields> records;
  for (int i = 1499; i >= 0; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "lib%04d", i);
    records.push_back(Lib(name, i));
  }
  const ReportResult result = Report(InImage(fwtest::BuildVersionSection(records)), false);
  ASSERT_EQ(result.Status, SectionStatus::Found);
  std::vector<std::string> lines;
  // Each pass cuts one line and steps over its two line-end bytes. Text without a line end at the
  // very end would not be counted.
  for (std::size_t at = 0, next; (next = result.Out.find("\r\n", at)) != std::string::npos; at = next + 2) {
    lines.push_back(result.Out.substr(at, next - at));
  }
  // 1500 rows and the two rules. This is an ASSERT because the loop below indexes into the lines.
  ASSERT_EQ(lines.size(), 1502u);
  for (int i = 0; i < 1500; ++i) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "lib%04d.a", i);
    // The + 1 skips the opening rule. Nine characters cover the name with its suffix, as in
    // "lib0042.a".
    EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1].substr(0, 9), expected);
  }
}

// Enough equal names that an unstable sort (which sorts short runs stably
// by insertion) would partition them out of their order.
TEST(LibVersionTable, EqualNamesKeepImageOrderInLargeLists) {
  std::vector<LibRecordFields> records;
  const char* const spellings[] = {"lib", "LIB", "Lib", "lIb", "liB"};
  for (int i = 0; i < 300; ++i) {
    // Every third record is "zzz", which makes 100 of them; the other 200 are spellings of one
    // name that compare equal. The revision is the position in the image, so a stable sort leaves
    // it rising within each group.
    records.push_back(Lib(i % 3 == 0 ? "zzz" : spellings[i % 5], i));
  }
  const ReportResult result = Report(InImage(fwtest::BuildVersionSection(records)), false);
  ASSERT_EQ(result.Status, SectionStatus::Found);
  int lastLib = -1;
  int lastZzz = -1;
  // Starts behind the opening rule and ends when only the closing rule is left, since then `at`
  // plus the rule's length equals the size of the output.
  for (std::size_t at = kRule.size(); at + kRule.size() < result.Out.size(); at = result.Out.find("\r\n", at) + 2) {
    const bool isZzz = result.Out.compare(at, 3, "zzz") == 0;
    // The revision begins at column 37, behind the 36 of the name column and one space. All
    // revisions here are below 300 and fill exactly 6 digits.
    const int revision = std::stoi(result.Out.substr(at + 37, 6));
    int& last = isZzz ? lastZzz : lastLib;
    EXPECT_GT(revision, last) << "row at " << at;
    // Once a zzz row has been seen, lastZzz is no longer negative, so a lib row after it fails.
    EXPECT_TRUE(isZzz || lastZzz < 0) << "every lib row comes before the zzz rows";
    last = revision;
  }
  // The last multiple of 3 below 300 is 297, and 299 belongs to the other group. Reaching both
  // shows that the walk got to the end of each group.
  EXPECT_EQ(lastZzz, 297);
  EXPECT_EQ(lastLib, 299);
}

// A compressed image holds only what its stream produced; the rest up to the
// header's size counts as zero. A tag that ends right where the held bytes
// end takes its NUL from there, and the size still sets the limits.
struct HeldCase {
  const char* Name;
  Bytes Held;
  // Larger than Held in each case; the difference is what counts as zero without being in the
  // buffer.
  std::size_t ImageSize;
  SectionStatus Status;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.Name; }

class HeldBytes : public testing::TestWithParam<HeldCase> {};

// Only the status is compared. A read past the held bytes would show through the sanitizer, as
// Report allocates no more than those bytes.
TEST_P(HeldBytes, ZerosBeyondAreNeitherHeldNorRead) {
  const HeldCase& c = GetParam();
  EXPECT_EQ(Report(c.Held, true, c.ImageSize).Status, c.Status);
}

// Ends with the 16 characters of the end tag and no NUL, so the tag begins 16 bytes before the end
// of what is held.
Bytes SectionWithoutEndTagNul() {
  Bytes held = Cat({Zeros(3), VersionSectionBuilder().BeginTag().Record(Lib("z", 1)).Section(),
                    fwtest::ToBytes("version_info_end")});
  return held;
}

// With H bytes held, the end tag begins at H - 16. An image size of H + 3 puts the limit at H -
// 15, so the tag is in time; H + 2 puts it at H - 16, which is too late. A begin tag whose NUL
// lies beyond the held bytes counts as found, hence NoEndTag, but one that lacks its last letter
// does not, as the bytes beyond are zeros.
INSTANTIATE_TEST_SUITE_P(
    Limits, HeldBytes,
    testing::Values(
        HeldCase{"EndTagNulBeyondHeldBytes", SectionWithoutEndTagNul(), SectionWithoutEndTagNul().size() + 3,
                 SectionStatus::Found},
        // The end tag must begin before size - 18: one byte short.
        HeldCase{"EndTagNulBeyondButPastLimit", SectionWithoutEndTagNul(), SectionWithoutEndTagNul().size() + 2,
                 SectionStatus::NoEndTag},
        HeldCase{"BeginTagNulBeyondHeldBytes", Cat({Zeros(3), fwtest::ToBytes("version_info_begin")}), 1000,
                 SectionStatus::NoEndTag},
        HeldCase{"BeginTagCutByHeldBytes", Cat({Zeros(3), fwtest::ToBytes("version_info_begi")}), 1000,
                 SectionStatus::NoBeginTag},
        HeldCase{"NothingHeld", {}, 1000, SectionStatus::NoBeginTag}), fwtest::CaseName());

// The section is the same however the image is cut into pieces, and found
// as soon as it is complete.
TEST(VersionSectionScanner, PiecesOfAnySizeGiveTheSameSection) {
  // Revision 256 puts zero bytes on both sides of a nonzero byte inside a record, and the last
  // record has no revision given.
  const Bytes section = fwtest::BuildVersionSection({Lib("one", 1), Lib("two", 256), Lib("three")});
  const std::vector<Bytes> images = {
      InImage(section),
      Cat({Zeros(1), section, Zeros(2)}),                            // end tag at the last position
      Cat({fwtest::ToBytes("version_info_begi"), section, Zeros(40)}),  // a false start just before
      Cat({section, Zeros(1)}),                                      // end tag one past the last position
      Cat({VersionSectionBuilder().BeginTag().Section(), Zeros(70000), VersionSectionBuilder().EndTag().Section(),
           Zeros(2)}),                                               // a long section
  };
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Bytes& image = images[i];
    firmware::VersionSectionScanner oneFeed(fwtest::AmpleBudget());
    oneFeed.Feed(image.data(), image.size());
    const SectionStatus expected = oneFeed.Finish(image.size());
    // The section is taken only after Found; otherwise `whole` stays empty and is not compared.
    const firmware::VersionSection whole = expected == SectionStatus::Found ? oneFeed.TakeSection() : firmware::VersionSection{};
    // The sizes around 16 to 20 lie about the lengths of the tags with and without their NULs, so
    // cuts fall inside and right beside them. The long section exceeds even 65537, so each of
    // these sizes splits that image.
    for (const std::size_t piece : {1, 2, 3, 5, 16, 17, 18, 19, 20, 33, 4096, 65537}) {
      firmware::VersionSectionScanner scanner(fwtest::AmpleBudget());
      std::size_t at = 0;
      // Feeding stops as soon as the scanner reports that it is complete, so Finish below gets the
      // number of bytes fed and not the size of the image. The status must still be the same. An
      // end tag that begins before size - 18 needs at least 19 bytes from its start: 17 for itself
      // and its NUL, and two more.
      while (at < image.size() && !scanner.Complete()) {
        const std::size_t length = std::min(piece, image.size() - at);
        scanner.Feed(image.data() + at, length);
        at += length;
      }
      ASSERT_EQ(scanner.Finish(at), expected)
          << "image " << i << " in pieces of " << piece;
      if (expected != SectionStatus::Found) continue;
      const firmware::VersionSection found = scanner.TakeSection();
      // An ASSERT, because the byte comparison below builds its two vectors from these lengths.
      ASSERT_EQ(found.Length, whole.Length);
      EXPECT_EQ(found.EndTagAt, whole.EndTagAt);
      EXPECT_EQ(Bytes(found.Bytes.get(), found.Bytes.get() + found.Length),
                Bytes(whole.Bytes.get(), whole.Bytes.get() + whole.Length));
      // Two bytes behind the end tag's NUL complete the section.
      EXPECT_LE(at, image.size());
    }
  }
}

struct FindCase {
  const char* Name;
  std::string Haystack;
  std::size_t From;
  // Bounds where a match may begin, not where it may end: with Limit 3 a tag at 2 is found
  // although it runs on to 18.
  std::size_t Limit;
  std::ptrdiff_t Expected;  // -1: none
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.Name; }

class FindTag : public testing::TestWithParam<FindCase> {};

TEST_P(FindTag, FindsFirstMatchBeforeLimit) {
  const FindCase& c = GetParam();
  const Bytes haystack = fwtest::ToBytes(c.Haystack);
  // The search takes its limit as a pointer, and the haystack holds bytes beyond it that the match
  // may read.
  const std::uint8_t* found =
      firmware::FindVersionTag(haystack.data() + c.From, haystack.data() + c.Limit, "version_info_end");
  // The offset counts from the start of the haystack, not from From, and a null result becomes -1.
  EXPECT_EQ(found == nullptr ? -1 : found - haystack.data(), c.Expected);
}

using namespace std::string_literals;

// The s suffix keeps the NULs inside the texts; a plain literal would be cut at the first one. In
// AfterFalseStarts, "vv" and the 15 characters of "version_info_en" come first, so the match is at
// 17 and Limit 18 just admits it. In BeforeFrom the tag at 0 is skipped, and the next one follows
// 17 bytes later.
INSTANTIATE_TEST_SUITE_P(
    Positions, FindTag,
    testing::Values(FindCase{"AtStart", "version_info_end\0xx"s, 0, 3, 0},
                    FindCase{"AfterFalseStarts", "vvversion_info_enversion_info_end\0"s, 0, 18, 17},
                    FindCase{"NeedsItsNul", "version_info_endX version_info_end\0"s, 0, 19, 18},
                    FindCase{"StartsAtLastPositionBeforeLimit", "xxversion_info_end\0"s, 0, 3, 2},
                    FindCase{"StartsAtLimit", "xxversion_info_end\0"s, 0, 2, -1},
                    FindCase{"BeforeFrom", "version_info_end\0version_info_end\0"s, 1, 18, 17},
                    FindCase{"FromAtLimit", "version_info_end\0"s, 1, 1, -1},
                    FindCase{"NoneAtAll", "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"s, 0, 19, -1}), fwtest::CaseName());

// The fast search against the byte-by-byte comparison it replaces, on data
// dense with pieces of the tag.
TEST(FindTag, AgreesWithTheObviousSearch) {
  // The fixed seed makes every run search the same data, so the round in a failure message is
  // enough to repeat it.
  std::mt19937 random(31337u);
  const std::string tag = "version_info_end";
  for (int round = 0; round < 500; ++round) {
    Bytes haystack(random() % 200 + 20);
    for (auto& byte : haystack) {
      const std::uint32_t pick = random() % 8;
      // About one byte in eight is zero and the rest are letters of the tag, which gives many
      // partial matches.
      byte = pick == 0 ? 0 : static_cast<std::uint8_t>(tag[random() % tag.size()]);
    }
    for (int planted = static_cast<int>(random() % 3); planted > 0; --planted) {
      const std::size_t at = random() % (haystack.size() - tag.size());
      // Plants the first 1 to 16 characters of the tag, so a full tag is only one of the outcomes.
      // `at` is below the size less 16, so the longest piece still fits.
      std::copy(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(random() % tag.size() + 1), haystack.begin() + static_cast<std::ptrdiff_t>(at));
      if (random() % 2 == 0 && at + tag.size() < haystack.size()) haystack[at + tag.size()] = 0;
    }
    // At most the size less 17, so a comparison of 17 bytes from any start below the limit stays
    // inside the haystack.
    const std::size_t limit = random() % (haystack.size() - tag.size());
    // Can be one more than the limit, which covers an empty and even a reversed range; both must
    // find nothing.
    const std::size_t from = random() % (limit + 2);
    std::ptrdiff_t expected = -1;
    for (std::size_t p = from; p < limit && expected < 0; ++p) {
      // The + 1 takes the tag's terminating NUL into the comparison, as a tag without it is no
      // match.
      if (std::memcmp(haystack.data() + p, tag.c_str(), tag.size() + 1) == 0) expected = static_cast<std::ptrdiff_t>(p);
    }
    const std::uint8_t* found = firmware::FindVersionTag(haystack.data() + from, haystack.data() + limit, tag);
    EXPECT_EQ(found == nullptr ? -1 : found - haystack.data(), expected) << "round " << round;
  }
}

// Sign is -1 if A sorts before B, 0 if they are equal, and 1 if A sorts after B.
struct CompareCase {
  std::string A;
  std::string B;
  int Sign;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  const auto name = [os](const std::string& text) {
    for (const char ch : text) {
      // Without this cast a negative char would widen to a large number, and 0xE9 would print as
      // ffffffe9 where char is signed. The stream goes back to decimal after each byte because it
      // belongs to the caller.
      const auto byte = static_cast<unsigned char>(ch);
      if (byte >= 0x20 && byte < 0x7F) {
        *os << ch;
      } else {
        *os << '<' << std::hex << static_cast<unsigned>(byte) << std::dec << '>';
      }
    }
  };
  *os << '"';
  name(c.A);
  *os << (c.Sign < 0 ? "\" before \"" : c.Sign > 0 ? "\" after \"" : "\" equals \"");
  name(c.B);
  *os << '"';
}

class CompareNames : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareNames, OrdersByFoldedBytes) {
  const CompareCase& c = GetParam();
  firmware::LibVersionRecord a;
  firmware::LibVersionRecord b;
  a.LibName = c.A.c_str();
  b.LibName = c.B.c_str();
  const int ab = firmware::CompareLibNames(a, b);
  const int ba = firmware::CompareLibNames(b, a);
  // Only the sign of the result is fixed, so any positive or negative value is reduced to 1 or -1
  // first. The swapped call must give the opposite sign, which a sort relies on.
  EXPECT_EQ((ab > 0) - (ab < 0), c.Sign) << c.A << " vs " << c.B;
  EXPECT_EQ((ba > 0) - (ba < 0), -c.Sign) << c.B << " vs " << c.A;
}

// Letters fold to lower case, not upper: '_' is 0x5F and sorts before 'b' (0x62), but would sort
// after 'B' (0x42). In "a_" against "aZ" the Z counts as 0x7A, while unfolded 0x5A would turn the
// order round. A name that is the beginning of another sorts first, and the empty name before all
// others.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CompareNames,
    testing::Values(CompareCase{"a_b", "abc", -1}, CompareCase{"abc", "Bcd", -1}, CompareCase{"ABC", "abc", 0},
                    CompareCase{"a1", "a_", -1}, CompareCase{"a_", "aZ", -1}, CompareCase{"ab", "abc", -1},
                    CompareCase{"", "a", -1}, CompareCase{"[", "Z", -1},  // '[' is no letter: 0x5B < 'z'
                    CompareCase{"z", "\xE9", -1},                          // bytes above 0x7F sort last
                    CompareCase{"\xC9", "\xE9", -1}));                     // and are not folded



}  // namespace
