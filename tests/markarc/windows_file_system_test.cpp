// The stamper's file services as Windows gives them: the read-only attribute,
// paths beyond 260 characters, links and junctions seen as reparse points,
// and folders known by their identity.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "markarc/file_system.h"
#include "tests/markarc/stamp_tree.h"

namespace markarc_test {
namespace {

bool SetReadOnly(const fs::path& path, bool readOnly) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD wanted = readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY;
  return SetFileAttributesW(path.c_str(), wanted) != 0;
}

TEST(WindowsFiles, TheReadOnlyAttributeKeepsAnArchiveAsItIsUntilItIsCleared) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  ASSERT_TRUE(SetReadOnly(tree / "lib.a", true));
  markarc::StampRun refused;
  refused.Revision = 17;
  EXPECT_EQ(StampTree(tree.Path().string(), refused), Printed(ErrorLine(tree / "lib.a")));
  EXPECT_EQ(refused.ModifyFailed, 1u);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), archive.Data);

  ASSERT_TRUE(SetReadOnly(tree / "lib.a", false));
  markarc::StampRun stamped;
  stamped.Revision = 17;
  EXPECT_EQ(StampTree(tree.Path().string(), stamped), Printed());
  EXPECT_EQ(stamped.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 17));
}

// Folders made and named through "\\?\" paths, as nothing else reaches them
// beyond 260 characters; the walk itself needs no such form below the start.
TEST(WindowsFiles, ArchivesBeyond260CharactersAreStampedAndNamedWhole) {
  fwtest::TempDir tree;
  const std::wstring longForm = L"\\\\?\\" + fs::absolute(tree.Path()).make_preferred().wstring();
  fs::path deep(longForm);
  fs::path named = tree.Path();
  for (int level = 0; level < 6; ++level) {
    const std::string name(60, static_cast<char>('a' + level));
    deep /= name;
    named /= name;
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  }
  const fwtest::LibraryArchive archive = fwtest::BuildLibraryArchive();
  fwtest::WriteFile(deep / "lib.a", archive.Data);
  fwtest::WriteFile(deep / "ro.a", archive.Data);
  ASSERT_TRUE(SetReadOnly(deep / "ro.a", true));
  ASSERT_GT((named / "ro.a").string().size(), 300u);

  markarc::StampRun run;
  run.Revision = 300;
  EXPECT_EQ(StampTree(tree.Path().string(), run), Printed(ErrorLine(named / "ro.a")));
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(deep / "lib.a"), StampedBytes(archive, 300));
  EXPECT_EQ(fwtest::ReadFile(deep / "ro.a"), archive.Data);
  // Taken down through the same "\\?\" paths, which plain paths do not reach.
  ASSERT_TRUE(SetReadOnly(deep / "ro.a", false));
  EXPECT_TRUE(DeleteFileW((deep / "lib.a").c_str()));
  EXPECT_TRUE(DeleteFileW((deep / "ro.a").c_str()));
  for (int level = 0; level < 6; ++level, deep = deep.parent_path()) {
    EXPECT_TRUE(RemoveDirectoryW(deep.c_str())) << GetLastError();
  }
}

TEST(WindowsFiles, AFolderIsKnownByItsIdentityWhicheverWayItIsOpened) {
  fwtest::TempDir tree;
  fs::create_directories(tree / "a/b");
  auto start = markarc::SystemFileSystem().OpenStartFolder(tree.Path().string());
  ASSERT_NE(start.Object, nullptr);
  auto a = start.Object->OpenSubfolder("a");
  ASSERT_NE(a.Object, nullptr);
  auto b = a.Object->OpenSubfolder("b");
  ASSERT_NE(b.Object, nullptr);
  auto up = b.Object->OpenSubfolder("..");
  ASSERT_NE(up.Object, nullptr);
  auto again = markarc::SystemFileSystem().OpenStartFolder((tree / "a").string());
  ASSERT_NE(again.Object, nullptr);
  EXPECT_EQ(up.Object->Identity(), a.Object->Identity());
  EXPECT_EQ(again.Object->Identity(), a.Object->Identity());
  EXPECT_FALSE(b.Object->Identity() == a.Object->Identity());
  EXPECT_FALSE(start.Object->Identity() == a.Object->Identity());
}

TEST(WindowsFiles, NamesWithSeparatorsOrNothingAreNoEntries) {
  fwtest::TempDir tree;
  fs::create_directories(tree / "a/b");
  PutLibraryArchive(tree / "a/lib.a");
  auto start = markarc::SystemFileSystem().OpenStartFolder(tree.Path().string());
  ASSERT_NE(start.Object, nullptr);
  for (const char* name : {"a\\b", "a/b", ""}) {
    EXPECT_EQ(start.Object->OpenSubfolder(name).Object, nullptr) << name;
  }
  EXPECT_EQ(start.Object->OpenArchive("a\\lib.a", markarc::ArchiveAccess::ReadOnly).Object, nullptr);
  EXPECT_EQ(start.Object->OpenArchive("a", markarc::ArchiveAccess::ReadOnly).Failure,
            markarc::OpenFailure::NotThere);
  EXPECT_EQ(start.Object->OpenSubfolder("missing").Failure, markarc::OpenFailure::NotThere);
}

}  // namespace
}  // namespace markarc_test
