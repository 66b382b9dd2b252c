// The walk and the stamping, over trees that the tests build in temporary folders.
#include "markarc/archive_stamping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "markarc/folder_walk.h"
#include "tests/markarc/stamp_tree.h"

namespace markarc_test {
namespace {

using fwtest::Bytes;
using fwtest::ToBytes;

// Bytes that fill an archive around a placeholder without looking like one.
std::string Filler(std::size_t n) { return std::string(n, 'x'); }

struct PatternCase {
  const char* Name;
  std::string Data;
  std::optional<std::size_t> CommaAt;  // where ",REV" is stamped, or nothing
};

const std::string kRecord = "libx#1.00.000_Dec 17 2026 12:34:56_,REV";
const std::size_t kRecordComma = kRecord.size() - 4;

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.Name; }

const PatternCase kPatternCases[] = {
    {"ExactMatch", Filler(20) + kRecord + std::string(1, '\0') + Filler(11), 20 + kRecordComma},
    {"LetterForATimeDigit", Filler(20) + "libx#1_Dec 17 2026 12:3a:56_,REV" + Filler(12), {}},
    {"NoSpaceBeforeTheTime", Filler(20) + "libx#1_Dec 17 2026_12:34:56_,REV" + Filler(12), {}},
    {"LowerCasePlaceholder", Filler(20) + "libx#1_Dec 17 2026 12:34:56_,rev" + Filler(12), {}},
    {"MixedCasePlaceholder", Filler(20) + "libx#1_Dec 17 2026 12:34:56_,ReV" + Filler(12), {}},
    {"DashForTheSeparator", Filler(20) + "libx#1_Dec 17 2026 12:34:56-,REV" + Filler(12), {}},
    {"DotForAColon", Filler(20) + "libx#1_Dec 17 2026 12.34:56_,REV" + Filler(12), {}},
    {"HighByteForADigit", Filler(20) + "libx#1_Dec 17 2026 12:34:5\xB9_,REV" + Filler(12), {}},
    {"CommaWithOnlyElevenBytesBehind", Filler(20) + kRecord + Filler(8), {}},
    {"CommaWithTwelveBytesBehind", Filler(20) + kRecord + Filler(9), 20 + kRecordComma},
    {"TwentyTwoByteArchive", " 12:34:56_,REV" + Filler(8), {}},
    {"TwentyThreeByteArchive", " 12:34:56_,REV" + Filler(9), 10},
    {"OtherCommasBeforeThePlaceholder", "a,b,c,,,REV,12:34:56_," + kRecord + Filler(12),
     22 + kRecordComma},
    {"TwoPlaceholdersFirstWins", Filler(12) + kRecord + Filler(3) + kRecord + Filler(12),
     12 + kRecordComma},
    {"EmptyArchive", "", {}},
    {"OnlyThePlaceholder", ",REV", {}},
};

class PatternTable : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTable, FindsOnlyTheWholePatternWithinTheScanBounds) {
  const PatternCase& c = GetParam();
  const Bytes data = ToBytes(c.Data);
  EXPECT_EQ(markarc::FindRevisionPlaceholder(data.data(), data.size()), c.CommaAt);
}

TEST_P(PatternTable, StampsTheArchiveInATreeOrLeavesItUnwritten) {
  const PatternCase& c = GetParam();
  fwtest::TempDir tree;
  const auto path = tree / "lib.a";
  fwtest::WriteFile(path, c.Data);
  const std::uint64_t identityBefore = FileIdentity(path);

  markarc::StampRun run;
  run.Revision = 258;
  EXPECT_EQ(StampTree(tree.Path().string(), run), "");

  Bytes expected = ToBytes(c.Data);
  if (c.CommaAt) {
    const Bytes stamped = {0x02, 0x01, 0x00, 0x00};
    std::copy(stamped.begin(), stamped.end(), expected.begin() + static_cast<std::ptrdiff_t>(*c.CommaAt));
  }
  EXPECT_EQ(fwtest::ReadFile(path), expected);
  EXPECT_EQ(run.FilesChanged, c.CommaAt ? 1 : 0);
  EXPECT_EQ(run.ModifyFailed, 0u);
  if (!c.CommaAt) {
    EXPECT_EQ(FileIdentity(path), identityBefore) << "rewritten without a placeholder";
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, PatternTable, ::testing::ValuesIn(kPatternCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

TEST(StampArchive, AnArchiveWithoutPlaceholderIsNeverOpenedForWriting) {
  // A read-only archive would draw the error line the moment a write was tried.
  fwtest::TempDir tree;
  fwtest::WriteFile(tree / "done.a", Filler(40) + "libx#1_Dec 17 2026 12:34:56_\x01\x02\x03\x04" + Filler(20));
  MakeReadOnly(tree / "done.a");
  markarc::StampRun run;
  EXPECT_EQ(StampTree(tree.Path().string(), run), "");
  EXPECT_EQ(run.ModifyFailed, 0u);
  EXPECT_EQ(run.FilesChanged, 0);
}

struct RevisionCase {
  std::int32_t Revision;
  Bytes Field;
};

void PrintTo(const RevisionCase& c, std::ostream* os) { *os << c.Revision; }

class RevisionBytes : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(RevisionBytes, AreWrittenLeastSignificantFirstAndNothingElseChanges) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  markarc::StampRun run;
  run.Revision = GetParam().Revision;
  StampTree(tree.Path().string(), run);
  Bytes expected = archive.Data;
  std::copy(GetParam().Field.begin(), GetParam().Field.end(),
            expected.begin() + static_cast<std::ptrdiff_t>(archive.RevisionFieldAt));
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), expected);
}

INSTANTIATE_TEST_SUITE_P(Values, RevisionBytes,
                         ::testing::Values(RevisionCase{258, {0x02, 0x01, 0x00, 0x00}},
                                           RevisionCase{-1, {0xFF, 0xFF, 0xFF, 0xFF}},
                                           RevisionCase{0, {0x00, 0x00, 0x00, 0x00}},
                                           RevisionCase{INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
                                           RevisionCase{0x12345678, {0x78, 0x56, 0x34, 0x12}}));

TEST(StampArchive, TwoPlaceholdersTakeTwoRunsAndAThirdFindsNothing) {
  fwtest::TempDir tree;
  const std::string data = Filler(12) + kRecord + Filler(3) + kRecord + Filler(12);
  const std::size_t first = 12 + kRecordComma;
  const std::size_t second = 12 + kRecord.size() + 3 + kRecordComma;
  fwtest::WriteFile(tree / "two.a", data);

  Bytes expected = ToBytes(data);
  for (std::int32_t revision : {7, 9}) {
    markarc::StampRun run;
    run.Revision = revision;
    StampTree(tree.Path().string(), run);
    EXPECT_EQ(run.FilesChanged, 1);
    const std::string field = fwtest::RevisionFieldBytes(revision);
    std::copy(field.begin(), field.end(),
              expected.begin() + static_cast<std::ptrdiff_t>(revision == 7 ? first : second));
    EXPECT_EQ(fwtest::ReadFile(tree / "two.a"), expected) << "after the run with " << revision;
  }
  markarc::StampRun third;
  StampTree(tree.Path().string(), third);
  EXPECT_EQ(third.FilesChanged, 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "two.a"), expected);
}

// Which entries of a tree count as archives, which folders are walked.
struct WalkCase {
  const char* RelativePath;
  bool Stamped;
};

const WalkCase kWalkCases[] = {
    {"lib.a", true},
    {"LIB.A", true},
    {"Mixed.A", true},
    {".a", true},
    {"lib.ar", false},
    {"lib.a.bak", false},
    {"lib.ab", false},
    {"liba", false},
    {"x.a/inside.a", true},  // a folder named like an archive is walked into
    {".svn/inside.a", true},
    {"..old/inside.a", false},
    {"...more/inside.a", false},
    {"deep/er/and/deeper/lib.a", true},
};

TEST(StampFolder, PicksArchivesByExtensionAndWalksEveryFolderButDotDotOnes) {
  fwtest::TempDir tree;
  std::vector<fwtest::LibraryArchive> archives;
  for (const WalkCase& c : kWalkCases) archives.push_back(PutLibraryArchive(tree / c.RelativePath));

  markarc::StampRun run;
  run.Revision = 31;
  EXPECT_EQ(StampTree(tree.Path().string(), run), "");

  int stamped = 0;
  for (std::size_t i = 0; i < std::size(kWalkCases); ++i) {
    const WalkCase& c = kWalkCases[i];
    const Bytes expected = c.Stamped ? StampedBytes(archives[i], 31) : archives[i].Data;
    EXPECT_EQ(fwtest::ReadFile(tree / c.RelativePath), expected) << c.RelativePath;
    stamped += c.Stamped ? 1 : 0;
  }
  EXPECT_EQ(run.FilesChanged, stamped);
  EXPECT_TRUE(fs::is_directory(tree / "x.a"));
}

TEST(StampFolder, FinishesEachSubfolderBeforeTheNextEntryOfItsParent) {
  // Read-only archives leave their error lines behind, in the order visited.
  fwtest::TempDir tree;
  const std::vector<std::string> visitOrder = {"a.a", "m/n/deep.a", "m/z.a", "q.a", "z/last.a"};
  for (const auto& name : {"z/last.a", "q.a", "m/z.a", "m/n/deep.a", "a.a"}) {
    PutLibraryArchive(tree / name);
    MakeReadOnly(tree / name);
  }
  markarc::StampRun run;
  std::string expected;
  for (const auto& name : visitOrder) {
    expected += "[ERROR] Cannot modify " + tree.Path().string() + "/" + name + "!\r\n";
  }
  EXPECT_EQ(StampTree(tree.Path().string(), run), expected);
  EXPECT_EQ(run.ModifyFailed, 1u);
}

TEST(StampFolder, JoinsWithOneSeparatorWhenTheStartEndsInOne) {
  fwtest::TempDir tree;
  PutLibraryArchive(tree / "sub/ro.a");
  MakeReadOnly(tree / "sub/ro.a");
  markarc::StampRun run;
  EXPECT_EQ(StampTree(tree.Path().string() + "/", run),
            "[ERROR] Cannot modify " + tree.Path().string() + "/sub/ro.a!\r\n");
}

TEST(StampFolder, AMissingStartOrAnArchiveNamedAsTheStartChangesNothing) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  for (const fs::path& start : {tree / "missing", tree / "lib.a", tree / "lib.a/"}) {
    markarc::StampRun run;
    run.Revision = 5;
    EXPECT_EQ(StampTree(start.string(), run), "") << start;
    EXPECT_EQ(run.FilesChanged, 0) << start;
    EXPECT_EQ(run.ModifyFailed, 0u) << start;
    EXPECT_EQ(run.Revision, 5) << start;
  }
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), archive.Data);
}

TEST(StampFolder, ReadOnlyArchiveIsReportedAndTheWalkGoesOn) {
  // The write bits are looked at on their own: as root, opening would succeed.
  fwtest::TempDir tree;
  const auto readOnly = PutLibraryArchive(tree / "a_ro.a");
  const auto writable = PutLibraryArchive(tree / "b_rw.a");
  MakeReadOnly(tree / "a_ro.a");
  markarc::StampRun run;
  run.Revision = 4;
  EXPECT_EQ(StampTree(tree.Path().string(), run),
            "[ERROR] Cannot modify " + (tree / "a_ro.a").string() + "!\r\n");
  EXPECT_EQ(run.ModifyFailed, 1u);
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "a_ro.a"), readOnly.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "b_rw.a"), StampedBytes(writable, 4));
}

TEST(StampFolder, LinksAreNeverFollowedOutOfTheTree) {
  fwtest::TempDir outside;
  const auto outsideArchive = PutLibraryArchive(outside / "libs/lib.a");
  fwtest::TempDir tree;
  fs::create_directory_symlink(outside / "libs", tree / "linked_folder");
  fs::create_symlink(outside / "libs/lib.a", tree / "linked.a");
  // A link inside the tree to an archive inside the tree: stamped once, by its own name.
  const auto inside = PutLibraryArchive(tree / "real/lib.a");
  fs::create_symlink(tree / "real/lib.a", tree / "alias.a");

  markarc::StampRun run;
  run.Revision = 12;
  EXPECT_EQ(StampTree(tree.Path().string(), run), "");
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(outside / "libs/lib.a"), outsideArchive.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "real/lib.a"), StampedBytes(inside, 12));
  EXPECT_TRUE(fs::is_symlink(tree / "linked.a"));
  EXPECT_TRUE(fs::is_symlink(tree / "alias.a"));
}

TEST(StampFolder, APipeNamedLikeAnArchiveIsPassedOverWithoutWaiting) {
  fwtest::TempDir tree;
  ASSERT_EQ(mkfifo((tree / "pipe.a").c_str(), 0644), 0);
  const auto archive = PutLibraryArchive(tree / "real.a");
  markarc::StampRun run;
  run.Revision = 3;
  EXPECT_EQ(StampTree(tree.Path().string(), run), "");
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "real.a"), StampedBytes(archive, 3));
}

TEST(StampFolder, PathsLongerThanTheOldLimitAreWalkedAndNamedWhole) {
  fwtest::TempDir tree;
  const std::string level(120, 'd');
  const fs::path deep = tree.Path() / level / level / level / level;
  const auto stampable = PutLibraryArchive(deep / "lib.a");
  PutLibraryArchive(deep / "ro.a");
  MakeReadOnly(deep / "ro.a");
  ASSERT_GT((deep / "ro.a").string().size(), 480u);

  markarc::StampRun run;
  run.Revision = 77;
  EXPECT_EQ(StampTree(tree.Path().string(), run),
            "[ERROR] Cannot modify " + (deep / "ro.a").string() + "!\r\n");
  EXPECT_EQ(fwtest::ReadFile(deep / "lib.a"), StampedBytes(stampable, 77));
}

struct NameCase {
  const char* Name;
  const char* Extension;
  bool Archive;
};

TEST(FolderWalk, ExtensionComesFromTheLastDot) {
  const NameCase cases[] = {
      {"lib.a", ".a", true},     {"LIB.A", ".A", true},   {".a", ".a", true},
      {"x.tar.a", ".a", true},   {"lib.a.bak", ".bak", false}, {"lib", "", false},
      {"lib.", ".", false},      {"lib.ar", ".ar", false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(markarc::ExtensionOf(c.Name), c.Extension) << c.Name;
    EXPECT_EQ(markarc::HasArchiveExtension(c.Name), c.Archive) << c.Name;
  }
}

TEST(FolderWalk, ListingIsSortedByNameAndTellsFoldersFromFilesAndLinks) {
  fwtest::TempDir tree;
  fwtest::WriteFile(tree / "b.a", "x");
  fs::create_directory(tree / "a");
  fs::create_directory(tree / "C");
  fs::create_symlink(tree / "a", tree / "link");
  std::vector<markarc::FolderEntry> entries;
  ASSERT_TRUE(markarc::ListFolder(tree.Path().string(), entries));
  ASSERT_EQ(entries.size(), 4u);
  const std::pair<const char*, markarc::EntryKind> expected[] = {
      {"C", markarc::EntryKind::Folder},
      {"a", markarc::EntryKind::Folder},
      {"b.a", markarc::EntryKind::RegularFile},
      {"link", markarc::EntryKind::Other},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Name, expected[i].first);
    EXPECT_EQ(entries[i].Kind, expected[i].second) << entries[i].Name;
  }
  EXPECT_FALSE(markarc::ListFolder((tree / "b.a").string(), entries));
  EXPECT_FALSE(markarc::ListFolder((tree / "none").string(), entries));
}

}  // namespace
}  // namespace markarc_test
