/*
 * Checks how version records are found in an image and cut into name, version, build time and
 * revision within the image's own bytes. A walk hands out one NUL-ended text at a time and moves
 * its cursor past it. The separators of that text are then looked up and written over, and the
 * revision is read afterwards from the four bytes behind the second underscore. Those bytes may
 * hold zeros that end the text early, so the tests join the walk, the split and the revision read
 * on one buffer.
 */
#include "firmware/version_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_section_builder.h"

namespace {

using fwtest::Bytes;
using fwtest::LibRecordFields;
using firmware::GetLibRevision;
using firmware::LibVersionRecord;
using firmware::NextRecordText;

constexpr const char* kDateTime = "Jun 11 2024 12:34:56";

struct SplitCase {
  const char* Name;
  Bytes Text;  // with its NUL, and whatever follows in the image
  // When false, the fields below are not compared; the test checks instead that the bytes are
  // unchanged.
  bool IsRecord;
  std::string LibName;
  std::string LibVersion;
  std::string BuildDateTime;
  // Kept apart from Revision because a missing field and an unstamped placeholder both read as 0.
  bool HasRevisionField;
  std::int32_t Revision;
};

// Lets GoogleTest name a failing case instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.Name; }

// Without a number the record keeps its placeholder, which must read as revision 0.
Bytes Stamped(std::optional<std::int32_t> revision) {
  return fwtest::RecordText(LibRecordFields{"libx", "1.00.000", kDateTime, revision});
}

// The view's length leaves out the NUL, so it is added here; an empty text becomes a single zero
// byte.
Bytes Text(std::string_view text) {
  Bytes bytes = fwtest::ToBytes(text);
  bytes.push_back(0);
  return bytes;
}

// A text split as the record list splits it: its separators found, then
// written over; no record where there are none.
std::optional<LibVersionRecord> SplitLibVersionRecord(char* text) {
  const std::optional<firmware::RecordSeparators> separators = firmware::FindRecordSeparators(text);
  // Leaving before the split keeps a text that is no record unchanged, because only the split
  // writes.
  if (!separators) return std::nullopt;
  return firmware::SplitLibVersionRecord(text, *separators);
}

class SplitRecord : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitRecord, FindsFieldsAndRevision) {
  const SplitCase& c = GetParam();
  Bytes image = c.Text;
  // What stands behind the text, so that a read of the revision field stays in bounds.
  image.insert(image.end(), {'v', 'e', 'r', 's', 0});
  // Taken after the padding is added and before the split writes, so that the whole buffer can be
  // compared.
  const Bytes before = image;
  const std::optional<LibVersionRecord> record = SplitLibVersionRecord(reinterpret_cast<char*>(image.data()));
  ASSERT_EQ(record.has_value(), c.IsRecord);
  if (!c.IsRecord) {
    EXPECT_EQ(image, before) << "a text that is no record must stay as it was";
    return;
  }
  EXPECT_EQ(record->LibName, c.LibName);
  EXPECT_EQ(record->LibVersion, c.LibVersion);
  EXPECT_EQ(record->BuildDateTime, c.BuildDateTime);
  // The pointer shows whether the field exists, which a revision of 0 cannot tell.
  EXPECT_EQ(record->RevisionField != nullptr, c.HasRevisionField);
  EXPECT_EQ(GetLibRevision(*record), c.Revision);
}

// Revisions are stored low byte first: 123 is 7B 00 00 00, so its text ends after one byte of the
// number, and 256 is 00 01 00 00, so its text ends before any. 1447383596 is 2C 52 45 56, which
// spells ",REV" like the placeholder and therefore reads as 0. The name ends at the first '#', and
// underscores count only after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitRecord,
    testing::Values(
        SplitCase{"Placeholder", Stamped(std::nullopt), true, "libx", "1.00.000", kDateTime, true, 0},
        SplitCase{"Revision123EndsTextEarly", Stamped(123), true, "libx", "1.00.000", kDateTime, true, 123},
        SplitCase{"RevisionMinusOne", Stamped(-1), true, "libx", "1.00.000", kDateTime, true, -1},
        SplitCase{"Revision256StartsWithZero", Stamped(256), true, "libx", "1.00.000", kDateTime, true, 256},
        SplitCase{"StampedValueSpellingPlaceholder", Stamped(1447383596), true, "libx", "1.00.000", kDateTime,
                  true, 0},
        SplitCase{"NameKeepsUnderscore", fwtest::RecordText({"lib_a", "2.1", kDateTime, 7}), true, "lib_a", "2.1",
                  kDateTime, true, 7},
        SplitCase{"VersionKeepsLaterHash", Text("a#b#c_12:00:00"), true, "a", "b#c", "12:00:00", false, 0},
        SplitCase{"NoRevisionField", Text("libx#1.0_12:00:00"), true, "libx", "1.0", "12:00:00", false, 0},
        SplitCase{"EmptyFields", Text("#_"), true, "", "", "", false, 0},
        SplitCase{"EndsRightAfterSecondUnderscore", Text("n#v_d_"), true, "n", "v", "d", true,
                  // The field's bytes are the NUL and what follows: 00 'v' 'e' 'r'.
                  0x72657600},
        SplitCase{"NoHash", Text("abc"), false, "", "", "", false, 0},
        SplitCase{"HashWithoutUnderscore", Text("ab#cd"), false, "", "", "", false, 0},
        SplitCase{"UnderscoreOnlyBeforeHash", Text("a_b#cd"), false, "", "", "", false, 0},
        SplitCase{"EmptyText", Text(""), false, "", "", "", false, 0}), fwtest::CaseName());

TEST(SplitRecord, StopsAtTheTextsNul) {
  // The next text holds the separators that this one lacks.
  Bytes image = Text("ab#cd");
  // A search that ran past the first NUL would take these underscores for the missing separator
  // and accept "ab#cd".
  const Bytes next = Text("x_y_z");
  image.insert(image.end(), next.begin(), next.end());
  const Bytes before = image;
  EXPECT_FALSE(SplitLibVersionRecord(reinterpret_cast<char*>(image.data())).has_value());
  EXPECT_EQ(image, before);
}

// The cursor is moved by the call: the text "abc" at 3 has its NUL at 6, so the next search starts
// at 7. After "d" it stands at 9, the end of the image.
TEST(NextRecordText, SkipsNulsAndStepsPastTheText) {
  Bytes image = {0, 0, 0, 'a', 'b', 'c', 0, 'd', 0};
  std::uint8_t* cursor = image.data();
  std::uint8_t* end = image.data() + image.size();
  EXPECT_EQ(NextRecordText(cursor, end), image.data() + 3);
  EXPECT_EQ(cursor, image.data() + 7);
  EXPECT_EQ(NextRecordText(cursor, end), image.data() + 7);
  EXPECT_EQ(cursor, image.data() + 9);
}

TEST(NextRecordText, StopsAtTheEndWithoutANul) {
  Bytes image = {0, 'a', 'b'};
  std::uint8_t* cursor = image.data();
  std::uint8_t* end = image.data() + image.size();
  EXPECT_EQ(NextRecordText(cursor, end), image.data() + 1);
  EXPECT_EQ(cursor, end);
  // Returning the end pointer is how the walk says that no text is left; repeating the call leaves
  // the cursor in place.
  EXPECT_EQ(NextRecordText(cursor, end), end);
  EXPECT_EQ(cursor, end);
}

// Revision 256 ends its text right after the second '_'; the rest of the
// number becomes a text of its own that is no record and is left alone.
TEST(NextRecordText, PieceOfStampedNumberIsNoRecordAndKeepsTheRevision) {
  Bytes image = Stamped(256);
  // Added before any pointer is taken, since growing the vector may move its bytes.
  image.insert(image.end(), {'v', 'e', 'r', 's', 0});
  std::uint8_t* end = image.data() + image.size();
  std::uint8_t* cursor = image.data();
  // The walk steps past the text before the split writes into it, so the changed separators cannot
  // mislead the next step.
  const std::optional<LibVersionRecord> record =
      SplitLibVersionRecord(reinterpret_cast<char*>(NextRecordText(cursor, end)));
  ASSERT_TRUE(record.has_value());
  // The cursor stands behind the revision's first byte, a zero, so the next text is the lone byte
  // 01 from 00 01 00 00.
  std::uint8_t* piece = NextRecordText(cursor, end);
  EXPECT_EQ(piece[0], 0x01);
  EXPECT_FALSE(SplitLibVersionRecord(reinterpret_cast<char*>(piece)).has_value());
  // Read only now, to show that trying to split the piece did not disturb the number it belongs
  // to.
  EXPECT_EQ(GetLibRevision(*record), 256);
}

}  // namespace
