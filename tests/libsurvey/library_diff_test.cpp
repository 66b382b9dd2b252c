// The matching of two images' libraries: which are added, removed or
// changed, in what order, however names repeat.
#include "libsurvey/library_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/libsurvey/sample_listing.h"
#include "tests/support/case_name.h"

namespace {

using libsurvey::LibraryChange;
using libsurvey::LibraryDifference;
using libsurvey::ListingRow;

// One comparison and what it must report. Differences is compared as a whole vector, so the order
// in which differences are reported is part of what each case checks.
struct DiffCase {
  const char* Name;
  std::vector<ListingRow> Old;
  std::vector<ListingRow> New;
  // "+name version", "-name version", "~name oldversion>newversion fields"
  std::vector<std::string> Differences;
  // Counts matched pairs, not rows: TheSame has two rows on either side and expects 2.
  std::size_t Unchanged;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.Name; }

// Turns one difference into a line of the form DiffCase lists, so that a failed expectation shows
// readable text.
std::string Describe(const LibraryDifference& d) {
  std::string text(1, d.Change == LibraryChange::Added ? '+' : d.Change == LibraryChange::Removed ? '-' : '~');
  text.append(d.Name).append(" ");
  // An added or removed library may have a row on one side only, so the version comes from New if
  // it is set and otherwise from Old. Past this line both rows are dereferenced, which a changed
  // library must allow.
  if (d.Change != LibraryChange::Changed) return text.append((d.New ? d.New : d.Old)->LibVersion);
  text.append(d.Old->LibVersion).append(">").append(d.New->LibVersion).append(" ");
  // Fields is a bit set tested in a fixed order, so a row with version, revision and date all
  // changed always ends in "vrd".
  if ((d.Fields & libsurvey::kVersionChanged) != 0) text += "v";
  if ((d.Fields & libsurvey::kRevisionChanged) != 0) text += "r";
  if ((d.Fields & libsurvey::kBuildDateChanged) != 0) text += "d";
  return text;
}

class CompareLibraries : public testing::TestWithParam<DiffCase> {};

TEST_P(CompareLibraries, ListsWhatDiffersByName) {
  const DiffCase& c = GetParam();
  std::vector<std::string> differences;
  // The callback stores text rather than the difference itself, so nothing collected refers to the
  // row lists, which are temporaries that may end with this statement.
  const libsurvey::DiffCounts counts = libsurvey::CompareLibraries(
      libsurvey_test::RowsOf(c.Old), libsurvey_test::RowsOf(c.New),
      [&](const LibraryDifference& difference) { differences.push_back(Describe(difference)); });
  EXPECT_EQ(differences, c.Differences);
  EXPECT_EQ(counts.Unchanged, c.Unchanged);
  // Ties the counts to the callback: each counted difference must also have been reported, once.
  EXPECT_EQ(counts.Added + counts.Removed + counts.Changed, c.Differences.size());
  EXPECT_EQ(counts.Same(), c.Differences.empty());
}

// One stamped and one unstamped record, so TheSame has to match both kinds, with the sides listed
// in opposite order.
const ListingRow kLibx{"libx", "1.0", "Jun 11 2024 12:34:56", 5};
const ListingRow kCodec{"codec", "2.0", "Jan  2 2024 08:00:00", std::nullopt};

// In RepeatedNameOneChanged the two 1.0 rows pair as alike, which leaves 2.0 against 2.1: one
// change, one unchanged. In RepeatedNameChangedAndAdded the old 1.0 takes the lowest new version,
// 1.5, and 2.0 and 3.0 are left over as added.
INSTANTIATE_TEST_SUITE_P(
    Images, CompareLibraries,
    testing::Values(
        DiffCase{"NothingAtAll", {}, {}, {}, 0},
        DiffCase{"TheSame", {kLibx, kCodec}, {kCodec, kLibx}, {}, 2},
        DiffCase{"AddedAndRemoved", {kLibx}, {kCodec}, {"+codec 2.0", "-libx 1.0"}, 0},
        DiffCase{"EachField",
                 {{"a", "1.0", "d", 1}, {"b", "1.0", "d", 1}, {"c", "1.0", "d", 1}, {"e", "1.0", "d", 1}},
                 {{"a", "1.1", "d", 1}, {"b", "1.0", "d", 2}, {"c", "1.0", "d2", 1}, {"e", "2.0", "d2", 3}},
                 {"~a 1.0>1.1 v", "~b 1.0>1.0 r", "~c 1.0>1.0 d", "~e 1.0>2.0 vrd"}, 0},
        // An unstamped record is not one stamped 0.
        DiffCase{"StampedZeroIsNotUnstamped", {{"a", "1", "d", std::nullopt}}, {{"a", "1", "d", 0}}, {"~a 1>1 r"}, 0},
        // Sorted as the table sorts: letters of either case after '_'.
        DiffCase{"InTheTablesOrder", {{"Bcd", "1", "", 1}}, {{"abc", "1", "", 1}, {"a_b", "1", "", 1}},
                 {"+a_b 1", "+abc 1", "-Bcd 1"}, 0},
        // Names that differ only in case are other libraries.
        DiffCase{"CaseMakesAnotherLibrary", {{"libx", "1", "", 1}}, {{"LIBX", "1", "", 1}}, {"+LIBX 1", "-libx 1"},
                 0},
        // A name that occurs twice: alike records match first, whatever
        // their order; the rest pair by version; the surplus is removed or
        // added.
        DiffCase{"RepeatedNameInAnotherOrder", {{"x", "1.0", "", 1}, {"x", "2.0", "", 1}},
                 {{"x", "2.0", "", 1}, {"x", "1.0", "", 1}}, {}, 2},
        DiffCase{"RepeatedNameOneChanged", {{"x", "2.0", "", 1}, {"x", "1.0", "", 1}},
                 {{"x", "1.0", "", 1}, {"x", "2.1", "", 1}}, {"~x 2.0>2.1 v"}, 1},
        DiffCase{"RepeatedNameBothChanged", {{"x", "2.0", "", 1}, {"x", "1.0", "", 1}},
                 {{"x", "1.1", "", 1}, {"x", "2.1", "", 1}}, {"~x 1.0>1.1 v", "~x 2.0>2.1 v"}, 0},
        DiffCase{"RepeatedNameOneGone", {{"x", "1.0", "", 1}, {"x", "1.0", "", 1}, {"y", "1", "", 1}},
                 {{"x", "1.0", "", 1}, {"y", "1", "", 1}}, {"-x 1.0"}, 2},
        DiffCase{"RepeatedNameChangedAndAdded", {{"x", "1.0", "", 1}},
                 {{"x", "3.0", "", 1}, {"x", "2.0", "", 1}, {"x", "1.5", "", 1}}, {"~x 1.0>1.5 v", "+x 2.0", "+x 3.0"},
                 0}),
    fwtest::CaseName());

}  // namespace
