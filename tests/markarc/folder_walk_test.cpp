// The walk: which entries are archives, which folders are entered and in
// what order, links, loops and second mounts, deep trees with few open
// folders, and folders that cannot be listed.
#include "markarc/folder_walk.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "tests/markarc/faulty_file_system.h"
#include "tests/markarc/stamp_tree.h"

namespace markarc_test {
namespace {

using fwtest::Bytes;

// The name of the folder at `depth` in the deep tree.
fs::path LevelName(int depth) { return fs::path("d").concat(std::to_string(depth)); }

// Which entries of a tree count as archives, which folders are walked.
struct WalkCase {
  const char* RelativePath;
  bool Stamped;
};

const WalkCase kWalkCases[] = {
    {"lib.a", true},
    {"upper/LIB.A", true},  // apart from "lib.a": Windows names ignore case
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
  EXPECT_EQ(StampTree(tree.Path().string(), run), Printed());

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
  std::string reasons;
  for (const auto& name : visitOrder) {
    expected += ErrorLine(tree / name);
    reasons += ReasonLine(tree / name, kReadOnly);
  }
  EXPECT_EQ(StampTree(tree.Path().string(), run), Printed(expected, reasons));
  EXPECT_EQ(run.ModifyFailed, 1u);
}

TEST(StampFolder, JoinsWithOneSeparatorWhenTheStartEndsInOne) {
  fwtest::TempDir tree;
  PutLibraryArchive(tree / "sub/ro.a");
  MakeReadOnly(tree / "sub/ro.a");
  markarc::StampRun run;
  EXPECT_EQ(StampTree(tree.Path().string() + Named("/"), run), Printed(ErrorLine(tree / "sub/ro.a"), ReasonLine(tree / "sub/ro.a", kReadOnly)));
}

TEST(StampFolder, TheStartMayBeALinkBelowItLinksAreNeverFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "making links needs a privilege on Windows; the command-line tests walk links made on Linux";
#else
  fwtest::TempDir outside;
  const auto outsideArchive = PutLibraryArchive(outside / "libs/lib.a");
  fwtest::TempDir tree;
  fs::create_directory_symlink(outside / "libs", tree / "linked_folder");
  fs::create_symlink(outside / "libs/lib.a", tree / "linked.a");
  // A link inside the tree to an archive inside the tree: stamped once, by its own name.
  const auto inside = PutLibraryArchive(tree / "real/lib.a");
  fs::create_symlink(tree / "real/lib.a", tree / "alias.a");
  fs::create_directory_symlink(tree.Path(), outside / "to_tree");

  markarc::StampRun run;
  run.Revision = 12;
  EXPECT_EQ(StampTree((outside / "to_tree").string(), run), Printed());
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(outside / "libs/lib.a"), outsideArchive.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "real/lib.a"), StampedBytes(inside, 12));
  EXPECT_TRUE(fs::is_symlink(tree / "linked.a"));
  EXPECT_TRUE(fs::is_symlink(tree / "alias.a"));
#endif
}

TEST(StampFolder, APipeNamedLikeAnArchiveIsPassedOverWithoutWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes have no place among the folders of Windows";
#else
  fwtest::TempDir tree;
  ASSERT_EQ(mkfifo((tree / "pipe.a").c_str(), 0644), 0);
  const auto archive = PutLibraryArchive(tree / "real.a");
  markarc::StampRun run;
  run.Revision = 3;
  EXPECT_EQ(StampTree(tree.Path().string(), run), Printed());
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "real.a"), StampedBytes(archive, 3));
#endif
}

TEST(StampFolder, AFolderMetAgainIsNotWalkedAgain) {
  // "sub/loop" leads back to the start, as a bind mount of the tree into
  // itself would: the walk must end, and meet each archive once.
  fwtest::TempDir tree;
  PutLibraryArchive(tree / "ro.a");
  MakeReadOnly(tree / "ro.a");
  const auto archive = PutLibraryArchive(tree / "sub/lib.a");
  fs::create_directory(tree / "sub/loop");
  Faults faults;
  faults.LoopFolder = "loop";
  FaultyFileSystem looping(faults);
  markarc::StampRun run;
  run.Revision = 8;
  EXPECT_EQ(StampTree(tree.Path().string(), run, looping), Printed(ErrorLine(tree / "ro.a"), ReasonLine(tree / "ro.a", kReadOnly)));
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(run.FoldersWalked, 2);
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/lib.a"), StampedBytes(archive, 8));
}

TEST(StampFolder, BindMountsIntoTheTreeAreWalkedOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no bind mounts";
#else
  // In a child with mounts of its own, so that nothing stays mounted.
  fwtest::TempDir tree;
  PutLibraryArchive(tree / "a/ro.a");
  MakeReadOnly(tree / "a/ro.a");
  const auto archive = PutLibraryArchive(tree / "a/lib.a");
  fs::create_directories(tree / "b/again");
  fs::create_directories(tree / "c/loop");
  const std::string root = tree.Path().string();
  const auto mountLoops = [&] {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount((root + "/a").c_str(), (root + "/b/again").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(root.c_str(), (root + "/c/loop").c_str(), nullptr, MS_BIND, nullptr) == 0;
  };
  const ChildWalk walk = StampTreeInChild(root, 6, mountLoops);
  if (!walk.Ran) GTEST_SKIP() << "this system does not let the test mount";
  EXPECT_EQ(walk.Output, Printed(ErrorLine(tree / "a/ro.a"), ReasonLine(tree / "a/ro.a", kReadOnly)));
  EXPECT_EQ(walk.Run.FilesChanged, 1);
  // The start, a, b and c: b/again is a, c/loop the start, both met before.
  EXPECT_EQ(walk.Run.FoldersWalked, 4);
  EXPECT_EQ(fwtest::ReadFile(tree / "a/lib.a"), StampedBytes(archive, 6));
#endif
}

// A tree deeper than the folders the walk may hold open: every archive is
// still met, in the same order, whether the folders above are opened again
// by ".." or by name from the start.
struct DepthCase {
  const char* Name;
  std::size_t OpenFolderLimit;
  bool NoWayUp;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.Name; }

class DeepTree : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DeepTree, IsWalkedWholeInOrderWithFewFoldersOpen) {
  fwtest::TempDir tree;
  std::string expected;
  std::string reasons;
  std::vector<std::pair<fs::path, fwtest::LibraryArchive>> writable;
  fs::path level = tree.Path();
  for (int depth = 0; depth < 12; ++depth) {
    level /= LevelName(depth);
    // "a.a" comes before the next level in name order, "z.a" after it.
    writable.emplace_back(level / "a.a", PutLibraryArchive(level / "a.a"));
    PutLibraryArchive(level / "side" / "ro.a");
    MakeReadOnly(level / "side" / "ro.a");
    PutLibraryArchive(level / "z.a");
    MakeReadOnly(level / "z.a");
  }
  // Visit order: each level's a.a, its deeper level, its side folder, its
  // z.a; so the deepest level's error lines come first.
  for (int depth = 11; depth >= 0; --depth) {
    fs::path at = tree.Path();
    for (int i = 0; i <= depth; ++i) at /= LevelName(i);
    expected += ErrorLine(at / "side/ro.a") + ErrorLine(at / "z.a");
    reasons += ReasonLine(at / "side/ro.a", kReadOnly) + ReasonLine(at / "z.a", kReadOnly);
  }
  Faults faults;
  faults.NoWayUp = GetParam().NoWayUp;
  FaultyFileSystem fileSystem(faults);
  markarc::WalkSettings settings;
  settings.OpenFolderLimit = GetParam().OpenFolderLimit;
  markarc::StampRun run;
  run.Revision = 21;
  EXPECT_EQ(StampTree(tree.Path().string(), run, fileSystem, settings), Printed(expected, reasons));
  EXPECT_EQ(run.FilesChanged, 12);
  for (const auto& [path, archive] : writable) {
    EXPECT_EQ(fwtest::ReadFile(path), StampedBytes(archive, 21)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, DeepTree,
                         ::testing::Values(DepthCase{"AllOpen", 64, false},
                                           DepthCase{"TwoOpenBackByDotDot", 2, false},
                                           DepthCase{"ThreeOpenBackByDotDot", 3, false},
                                           DepthCase{"TwoOpenBackByName", 2, true},
                                           DepthCase{"FiveOpenBackByName", 5, true}),
                         [](const auto& tp) { return std::string(tp.param.Name); });

TEST(StampFolder, AFolderMovedWhileItsHandleWasLetGoIsNamedAndLeft) {
#ifdef _WIN32
  // Windows lists a folder through its handle wherever it has moved; wine
  // finds the folder by the path it had, and reports the handle as invalid.
  GTEST_SKIP() << "wine cannot list a folder by its handle once a folder above it has moved";
#endif
  fwtest::TempDir tree;
  const auto deep = PutLibraryArchive(tree / "a/b/c/d/e/lib.a");
  const auto after = PutLibraryArchive(tree / "a/z.a");
  Faults faults;
  faults.NoWayUp = true;
  faults.BeforeOpeningFolder = [&](std::string_view name) {
    if (name == "e") fs::rename(tree / "a", tree / "a-moved");
  };
  FaultyFileSystem fileSystem(faults);
  markarc::WalkSettings settings;
  settings.OpenFolderLimit = 2;
  markarc::StampRun run;
  run.Revision = 2;
  EXPECT_EQ(StampTree(tree.Path().string(), run, fileSystem, settings),
            (Printed("", UnlistedLine(tree / "a", "it was moved or replaced during the walk"))));
  EXPECT_EQ(run.FoldersUnlisted, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "a-moved/b/c/d/e/lib.a"), StampedBytes(deep, 2));
  EXPECT_EQ(fwtest::ReadFile(tree / "a-moved/z.a"), after.Data);
}

TEST(StampFolder, FoldersThatCannotBeListedAreNamedAndTheWalkGoesOn) {
  fwtest::TempDir tree;
  const auto first = PutLibraryArchive(tree / "half/a.a");
  const auto second = PutLibraryArchive(tree / "half/b.a");
  const auto locked = PutLibraryArchive(tree / "locked/lib.a");
  const auto open = PutLibraryArchive(tree / "open/lib.a");
  const auto swapped = PutLibraryArchive(tree / "swapped/lib.a");
  Faults faults;
  faults.UnlistableFolder = "half";  // its listing breaks off after the first entry
  faults.RefusedFolder = "locked";
  faults.ReplacedFolder = "swapped";  // listed as a folder, a link when it is opened
  FaultyFileSystem fileSystem(faults);
  markarc::StampRun run;
  run.Revision = 70;
  EXPECT_EQ(StampTree(tree.Path().string(), run, fileSystem),
            (Printed("", UnlistedLine(tree / "half", "Input/output error") +
                             UnlistedLine(tree / "locked", "Permission denied") +
                             UnlistedLine(tree / "swapped", "it was moved or replaced during the walk"))));
  EXPECT_EQ(run.FoldersUnlisted, 3);
  EXPECT_EQ(run.ModifyFailed, 0u);
  EXPECT_EQ(run.FilesChanged, 2);
  EXPECT_EQ(fwtest::ReadFile(tree / "half/a.a"), StampedBytes(first, 70));
  EXPECT_EQ(fwtest::ReadFile(tree / "half/b.a"), second.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "locked/lib.a"), locked.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "open/lib.a"), StampedBytes(open, 70));
  EXPECT_EQ(fwtest::ReadFile(tree / "swapped/lib.a"), swapped.Data);
}

#ifndef _WIN32
// Symbolic links on the way to the start folder: whose they are decides
// whether the start is opened.
struct StartLinkCase {
  const char* Name;
  const char* Start;        // below the test's folder
  const char* ForeignLink;  // the link not followed, below the test's folder; null: opened
};

void PrintTo(const StartLinkCase& c, std::ostream* os) { *os << c.Name; }

const StartLinkCase kStartLinkCases[] = {
    {"OwnLinksAreFollowed", "mine/sdk", nullptr},
    {"NoLinkAtAll", "real/sdk", nullptr},
    {"ForeignLinkNamed", "theirs", "theirs"},
    {"ForeignLinkAboveTheFolder", "theirs/sdk", "theirs"},
    {"ForeignLinkInTheFolderNamed", "real/their_sdk", "real/their_sdk"},
    {"ForeignLinkInAnOwnLinksTarget", "chain", "theirs"},
    {"ForeignLinkInAnAbsoluteTarget", "absolute/sdk", "theirs"},
};

class StartLink : public ::testing::TestWithParam<StartLinkCase> {};

TEST_P(StartLink, IsFollowedOnlyWhenItBelongsToRootOrTheUserRunning) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  fwtest::TempDir tree;
  fs::create_directories(tree / "real/sdk");
  const auto link = [&](const fs::path& target, const char* name, bool theirs) {
    fs::create_directory_symlink(target, tree / name);
    if (theirs) {
      ASSERT_EQ(lchown((tree / name).c_str(), kNobody, kNobody), 0);
    }
  };
  link(tree / "real", "mine", false);
  link(tree / "real", "theirs", true);
  link("sdk", "real/their_sdk", true);
  link("theirs/sdk", "chain", false);
  link(tree / "theirs", "absolute", false);
  const StartLinkCase& c = GetParam();
  auto start = markarc::SystemFileSystem().OpenStartFolder((tree / c.Start).string());
  if (c.ForeignLink == nullptr) {
    ASSERT_NE(start.Object, nullptr) << start.Status.Code;
    auto real = markarc::SystemFileSystem().OpenStartFolder((tree / "real/sdk").string());
    ASSERT_NE(real.Object, nullptr);
    EXPECT_EQ(start.Object->Identity(), real.Object->Identity());
    return;
  }
  EXPECT_EQ(start.Object, nullptr);
  EXPECT_EQ(start.Failure, markarc::OpenFailure::ForeignLink);
  EXPECT_EQ(start.Link.Path, (tree / c.ForeignLink).string());
  EXPECT_EQ(start.Link.Owner, static_cast<std::uint64_t>(kNobody));
}

INSTANTIATE_TEST_SUITE_P(Paths, StartLink, ::testing::ValuesIn(kStartLinkCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });
#endif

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

TEST(FolderWalk, AListingTellsFoldersFromFilesAndFromEverythingElse) {
#ifdef _WIN32
  GTEST_SKIP() << "making links needs a privilege on Windows, and named pipes live apart from its folders";
#else
  fwtest::TempDir tree;
  fwtest::WriteFile(tree / "b.a", "x");
  fs::create_directory(tree / "a");
  fs::create_symlink(tree / "a", tree / "link");
  fs::create_symlink(tree / "b.a", tree / "file_link.a");
  ASSERT_EQ(mkfifo((tree / "pipe").c_str(), 0644), 0);
  auto start = markarc::SystemFileSystem().OpenStartFolder(tree.Path().string());
  ASSERT_NE(start.Object, nullptr);
  std::vector<markarc::FolderEntry> entries;
  ASSERT_TRUE(start.Object->List(entries).Ok());
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.Name < y.Name; });
  const std::pair<const char*, markarc::EntryKind> expected[] = {
      {"a", markarc::EntryKind::Folder},
      {"b.a", markarc::EntryKind::RegularFile},
      {"file_link.a", markarc::EntryKind::Other},
      {"link", markarc::EntryKind::Other},
      {"pipe", markarc::EntryKind::Other},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Name, expected[i].first);
    EXPECT_EQ(entries[i].Kind, expected[i].second) << entries[i].Name;
  }
  // Listed again, the folder gives every entry again.
  std::vector<markarc::FolderEntry> again;
  ASSERT_TRUE(start.Object->List(again).Ok());
  EXPECT_EQ(again.size(), entries.size());
  // Opening by name checks again: a link is no folder, a folder no archive.
  EXPECT_EQ(start.Object->OpenSubfolder("link").Failure, markarc::OpenFailure::NotThere);
  EXPECT_EQ(start.Object->OpenSubfolder("b.a").Failure, markarc::OpenFailure::NotThere);
  EXPECT_EQ(start.Object->OpenArchive("a", markarc::ArchiveAccess::ReadOnly).Failure,
            markarc::OpenFailure::NotThere);
  EXPECT_EQ(start.Object->OpenArchive("file_link.a", markarc::ArchiveAccess::ReadOnly).Failure,
            markarc::OpenFailure::NotThere);
  EXPECT_EQ(start.Object->OpenArchive("pipe", markarc::ArchiveAccess::ReadWrite).Failure,
            markarc::OpenFailure::NotThere);
#endif
}

}  // namespace
}  // namespace markarc_test
