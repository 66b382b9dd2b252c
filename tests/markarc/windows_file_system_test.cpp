// The stamper's file services as Windows gives them: the read-only attribute,
// paths beyond 260 characters, links and other reparse points, names that
// hold a lone surrogate, folders known by their identity, and the run lock
// that every login session sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

#include "markarc/file_system.h"
#include "markarc/file_system_win32.h"
#include "tests/markarc/faulty_file_system.h"
#include "tests/markarc/stamp_tree.h"

namespace markarc_test {
namespace {

// Changes only the read-only bit and writes back the attributes it has just read, so flags such as
// the archive or folder bit survive. It gives false both where the path cannot be read and where
// the write is refused, so callers assert on the result before they rely on the new state.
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
  // The refusal shows in three places: the printed error with its reason, the ModifyFailed count,
  // and the archive's bytes, which must still equal what was put there.
  EXPECT_EQ(StampTree(tree.Path().string(), refused), Printed(ErrorLine(tree / "lib.a"), ReasonLine(tree / "lib.a", kReadOnly)));
  EXPECT_EQ(refused.ModifyFailed, 1u);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), archive.Data);

  ASSERT_TRUE(SetReadOnly(tree / "lib.a", false));
  // A new StampRun, so that FilesChanged counts this second run alone. The revision is 17 again,
  // which leaves the cleared attribute as the only difference between the two runs.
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
  // Windows takes a path behind this prefix literally: it resolves nothing relative and turns no
  // forward slash into a backslash. The path therefore has to be absolute and in preferred form
  // before the prefix goes on.
  const std::wstring longForm = L"\\\\?\\" + fs::absolute(tree.Path()).make_preferred().wstring();
  fs::path deep(longForm);
  // The same folder spelled without the prefix. It is never opened here and only supplies the path
  // that the messages are expected to print.
  fs::path named = tree.Path();
  for (int level = 0; level < 6; ++level) {
    // Each level is one letter repeated 60 times, "aaa..." down to "fff...". With its separator a
    // level adds 61 characters, so six levels add 366, while each single name stays well below the
    // 255 characters that a file system allows.
    const std::string name(60, static_cast<char>('a' + level));
    deep /= name;
    named /= name;
    // CreateDirectoryW makes the last folder of a path only, so every level is created before the
    // next one is appended.
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  }
  const fwtest::LibraryArchive archive = fwtest::BuildLibraryArchive();
  fwtest::WriteFile(deep / "lib.a", archive.Data);
  fwtest::WriteFile(deep / "ro.a", archive.Data);
  ASSERT_TRUE(SetReadOnly(deep / "ro.a", true));
  // Guards the premise of the test: 366 characters of folders and 5 for "\ro.a" make 371 even
  // before the temporary folder's own path is added.
  ASSERT_GT((named / "ro.a").string().size(), 300u);

  markarc::StampRun run;
  run.Revision = 300;
  // The run starts from the plain path, so the messages must show the plain spelling in full, with
  // no prefix and nothing cut off.
  EXPECT_EQ(StampTree(tree.Path().string(), run), Printed(ErrorLine(named / "ro.a"), ReasonLine(named / "ro.a", kReadOnly)));
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(deep / "lib.a"), StampedBytes(archive, 300));
  EXPECT_EQ(fwtest::ReadFile(deep / "ro.a"), archive.Data);
  // Taken down through the same "\\?\" paths, which plain paths do not reach.
  ASSERT_TRUE(SetReadOnly(deep / "ro.a", false));
  // DeleteFileW refuses a read-only file, which is why the attribute is cleared before the two
  // files go.
  EXPECT_TRUE(DeleteFileW((deep / "lib.a").c_str()));
  EXPECT_TRUE(DeleteFileW((deep / "ro.a").c_str()));
  // RemoveDirectoryW takes only an empty folder, so the removal starts at the innermost level and
  // climbs. After six steps deep is back at the temporary folder itself, which stays for its owner
  // to remove.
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
  // ".." is accepted as a subfolder name and leads back to "a". Together with the opening from its
  // parent and the one by its full path, this makes three ways to reach the same folder.
  auto up = b.Object->OpenSubfolder("..");
  ASSERT_NE(up.Object, nullptr);
  auto again = markarc::SystemFileSystem().OpenStartFolder((tree / "a").string());
  ASSERT_NE(again.Object, nullptr);
  EXPECT_EQ(up.Object->Identity(), a.Object->Identity());
  EXPECT_EQ(again.Object->Identity(), a.Object->Identity());
  // Without these two checks an identity that is equal for all folders would pass the two
  // comparisons above.
  EXPECT_FALSE(b.Object->Identity() == a.Object->Identity());
  EXPECT_FALSE(start.Object->Identity() == a.Object->Identity());
}

TEST(WindowsFiles, NamesWithSeparatorsOrNothingAreNoEntries) {
  fwtest::TempDir tree;
  fs::create_directories(tree / "a/b");
  PutLibraryArchive(tree / "a/lib.a");
  auto start = markarc::SystemFileSystem().OpenStartFolder(tree.Path().string());
  ASSERT_NE(start.Object, nullptr);
  // The folder a/b really exists, so a null object for the first two names comes from the
  // separator in the name and not from a missing folder.
  for (const char* name : {"a\\b", "a/b", ""}) {
    EXPECT_EQ(start.Object->OpenSubfolder(name).Object, nullptr) << name;
  }
  // This archive exists as well, one level down. A folder object opens its direct entries only.
  EXPECT_EQ(start.Object->OpenArchive("a\\lib.a", markarc::ArchiveAccess::ReadOnly).Object, nullptr);
  // "a" exists but is a folder. Asked for as an archive it gives the same answer as a name that is
  // missing altogether.
  EXPECT_EQ(start.Object->OpenArchive("a", markarc::ArchiveAccess::ReadOnly).Failure,
            markarc::OpenFailure::NotThere);
  EXPECT_EQ(start.Object->OpenSubfolder("missing").Failure, markarc::OpenFailure::NotThere);
}

// What wine cannot show: each entry kind as Windows lists it, with the
// reparse tag that its listing carries.
using markarc::EntryKind;

// Attributes and Tag are the input as a listing would carry them, and Kind is the expected answer.
// Tag is 0 in the rows without the reparse attribute.
struct ListedCase {
  const char* Name;
  DWORD Attributes;
  DWORD Tag;
  EntryKind Kind;
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay beside
// ListedCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ListedCase& c, std::ostream* os) { *os << c.Name; }

constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;

// The attributes alone do not settle the kind. Junction and CloudFolder have the same two bits,
// yet one is Other and the other Folder, because their tags differ. A tag that marks neither a
// link nor a special file leaves the decision to the folder bit, as the unknown tag 0x00001234
// shows.
const ListedCase kListedCases[] = {
    {"PlainFile", FILE_ATTRIBUTE_ARCHIVE, 0, EntryKind::RegularFile},
    {"PlainFolder", kFolder, 0, EntryKind::Folder},
    {"SymbolicLinkToAFile", kReparse, IO_REPARSE_TAG_SYMLINK, EntryKind::Other},
    {"SymbolicLinkToAFolder", kFolder | kReparse, IO_REPARSE_TAG_SYMLINK, EntryKind::Other},
    {"Junction", kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::Other},
    {"WslSymbolicLink", kReparse, 0xA000001D, EntryKind::Other},
    {"DeduplicatedFile", kReparse | FILE_ATTRIBUTE_SPARSE_FILE, IO_REPARSE_TAG_DEDUP, EntryKind::RegularFile},
    {"CompressedByCompactExe", kReparse, IO_REPARSE_TAG_WOF, EntryKind::RegularFile},
    {"CloudFilePlaceholder", kReparse | FILE_ATTRIBUTE_OFFLINE, IO_REPARSE_TAG_CLOUD_3, EntryKind::RegularFile},
    {"CloudFolder", kFolder | kReparse, IO_REPARSE_TAG_CLOUD, EntryKind::Folder},
    {"AnotherVendorsTag", kReparse, 0x00001234, EntryKind::RegularFile},
    {"Socket", kReparse, IO_REPARSE_TAG_AF_UNIX, EntryKind::Other},
    {"WslNamedPipe", kReparse, 0x80000024, EntryKind::Other},
    {"Device", FILE_ATTRIBUTE_DEVICE, 0, EntryKind::Other},
};

class ListedEntry : public ::testing::TestWithParam<ListedCase> {};

// KindOfListedEntry works on the two numbers only, so the kinds are checked without creating such
// entries on a volume.
TEST_P(ListedEntry, OnlyLinksAndSpecialFilesArePassedOver) {
  const ListedCase& c = GetParam();
  EXPECT_EQ(markarc::KindOfListedEntry(c.Attributes, c.Tag), c.Kind);
}

// The row's Name becomes part of the test's name, so a new row needs a unique one made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Kinds, ListedEntry, ::testing::ValuesIn(kListedCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// Names as the listing gives them, as the walk carries them and as messages
// show them.
struct NameCase {
  const char* Name;
  std::wstring Wide;
  // Not always valid UTF-8: a lone surrogate is written as three bytes of its own, as if it were a
  // character. 0xD800 becomes ED A0 80 and 0xDC00 becomes ED B0 80, which keeps the two apart and
  // lets the name be turned back.
  std::string Walk;
  // Valid UTF-8 for messages. Each lone surrogate becomes the replacement character, so different
  // names can look alike here and this form cannot be used to open anything.
  std::string Shown;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.Name; }

// U+FFFD in UTF-8. It has to be defined above kNameCases, whose rows are built from it when the
// program starts, in the order of definition.
const std::string kReplacement = "\xEF\xBF\xBD";

const NameCase kNameCases[] = {
    {"Ascii", L"lib.a", "lib.a", "lib.a"},
    {"Latin", L"m\u00FCll.a", "m\xC3\xBCll.a", "m\xC3\xBCll.a"},
    {"SurrogatePair", L"\U0001F600.a", "\xF0\x9F\x98\x80.a", "\xF0\x9F\x98\x80.a"},
    {"LoneHighSurrogate", std::wstring(L"x") + wchar_t(0xD800) + L"y.a", "x\xED\xA0\x80y.a",
     "x" + kReplacement + "y.a"},
    {"LoneLowSurrogateAtTheEnd", std::wstring(L"x") + wchar_t(0xDC00), "x\xED\xB0\x80", "x" + kReplacement},
    {"PairTheWrongWayRound", std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, "\xED\xB8\x80\xED\xA0\xBD",
     kReplacement + kReplacement},
};

class WalkName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WalkName, ComesBackExactlyAndShowsAsUtf8) {
  const NameCase& c = GetParam();
  EXPECT_EQ(markarc::WalkNameOf(c.Wide), c.Walk);
  std::wstring back;
  // An assertion, since the comparison after it means nothing if the name was not converted.
  ASSERT_TRUE(markarc::WideNameOf(c.Walk, back));
  EXPECT_EQ(back, c.Wide);
  EXPECT_EQ(markarc::ShownName(c.Walk), c.Shown);
}

INSTANTIATE_TEST_SUITE_P(Names, WalkName, ::testing::ValuesIn(kNameCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

TEST(WalkName, BytesThatNoListingGivesAreNoName) {
  // Overlong, cut short, beyond U+10FFFF, and a pair's halves written apart.
  for (const char* bytes : {"\xC0\xAF", "\xE2\x82", "\xF4\x90\x80\x80", "\xED\xA0\xBD\xED\xB8\x80"}) {
    std::wstring wide;
    // The last entry spells 0xD83D and 0xDE00 as three bytes each, but WalkNameOf writes that pair
    // as the four bytes F0 9F 98 80. Accepting both would give one file two walk names.
    EXPECT_FALSE(markarc::WideNameOf(bytes, wide)) << ::testing::PrintToString(std::string(bytes));
  }
}

// Windows lets a name hold a lone surrogate; wine lists no such name, and
// opens none, so the listing here shows two that the system cannot open.
TEST(WindowsFiles, ANameWithALoneSurrogateThatCannotBeOpenedIsNamedNotPassedOver) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  Faults faults;
  // One entry of each kind, since a folder that cannot be opened and an archive that cannot be
  // opened are reported and counted differently.
  faults.ListedButMissing = {
      {markarc::WalkNameOf(std::wstring(L"sub") + wchar_t(0xD800)), EntryKind::Folder},
      {markarc::WalkNameOf(std::wstring(L"x") + wchar_t(0xDC00) + L".a"), EntryKind::RegularFile},
  };
  FaultyFileSystem fileSystem(faults);
  markarc::StampRun run;
  run.Revision = 12;
  const std::string start = tree.Path().string();
  // The archive is named in both texts, the folder only in the second. Both appear with the
  // replacement character, not with the bytes of their walk names.
  EXPECT_EQ(StampTree(start, run, fileSystem),
            Printed("[ERROR] Cannot modify " + start + "\\x" + kReplacement + ".a!\r\n",
                    "markarc: " + start + "\\sub" + kReplacement +
                        ": cannot list the folder: No such file or directory\r\n" +
                        "markarc: " + start + "\\x" + kReplacement + ".a: not stamped: No such file or directory\r\n"));
  // The real archive beside the two is still stamped, so neither failure ends the walk.
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(run.ModifyFailed, 1u);
  EXPECT_EQ(run.FoldersUnlisted, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 12));
}

// What FileIdInfo and GetFileInformationByHandle answer, as a volume would.
FILE_ID_INFO FileIdOf(std::uint64_t volume, std::uint64_t low, std::uint64_t high) {
  FILE_ID_INFO id{};
  id.VolumeSerialNumber = volume;
  // The identifier is a plain array of 16 bytes: the low half fills the first eight and the high
  // half the rest, each in the machine's own byte order.
  std::memcpy(id.FileId.Identifier, &low, sizeof low);
  std::memcpy(id.FileId.Identifier + sizeof low, &high, sizeof high);
  return id;
}

// FileIdError is what the query for the 128-bit id is taken to have answered, 0 for success.
// Result is what ChooseIdentity should return for it.
struct IdentityCase {
  const char* Name;
  DWORD FileIdError;
  DWORD Result;
  markarc::FileIdentity Identity;  // looked at where Result is 0
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.Name; }

// The fallback rows join the two index halves: high 1 and low 7 give 1 * 2^32 + 7 = 0x100000007,
// with the 32-bit volume serial and nothing in the upper half. Only the three errors that mean the
// query does not exist lead there; others are handed on unchanged.
const IdentityCase kIdentityCases[] = {
    {"TheWhole128BitId", 0, 0, {0x1122334455667788, 0x0B, 0xA0}},
    {"FileIndexWhereTheQueryIsUnknown", ERROR_INVALID_PARAMETER, 0, {0x55667788, 0x100000007, 0}},
    {"FileIndexWhereTheQueryIsNotSupported", ERROR_NOT_SUPPORTED, 0, {0x55667788, 0x100000007, 0}},
    {"FileIndexOnARedirectorWithoutIt", ERROR_INVALID_FUNCTION, 0, {0x55667788, 0x100000007, 0}},
    {"AnyOtherFailureIsTheOpensFailure", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, {}},
    {"AnIoErrorToo", ERROR_IO_DEVICE, ERROR_IO_DEVICE, {}},
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, ComesFromThe128BitIdAndFromTheFileIndexOnlyWhereThereIsNone) {
  const IdentityCase& c = GetParam();
  // On ReFS two files can share the low 64 bits of their id.
  const FILE_ID_INFO fileId = FileIdOf(0x1122334455667788, 0x0B, 0xA0);
  // Both answers are filled in for every case, whatever the error, and differ in each part. An
  // identity taken from the wrong source therefore shows up in the comparison.
  BY_HANDLE_FILE_INFORMATION info{};
  info.dwVolumeSerialNumber = 0x55667788;
  info.nFileIndexHigh = 1;
  info.nFileIndexLow = 7;
  markarc::FileIdentity identity;
  EXPECT_EQ(markarc::ChooseIdentity(c.FileIdError, fileId, info, identity), c.Result);
  if (c.Result == 0) {
    EXPECT_EQ(identity, c.Identity);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, Identity, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// The run lock's mutex by the name other programs know it by.
std::wstring GlobalRunLockName(const markarc::FileIdentity& id) {
  // Room to spare: 19 characters of prefix, 16 for the volume, a hyphen and 32 for the index make
  // 68, plus the closing zero.
  wchar_t name[128];
  // The high half of the index comes before the low one, and each number is padded to 16 digits,
  // so different identities cannot run together into one name. This must match the lock's own
  // format to the character, or the tests would hold a mutex that no run looks at.
  std::swprintf(name, sizeof name / sizeof name[0], L"Global\\markarc-run-%016llx-%016llx%016llx",
                static_cast<unsigned long long>(id.Volume), static_cast<unsigned long long>(id.IndexHigh),
                static_cast<unsigned long long>(id.Index));
  return name;
}

// Waits for the attempt to finish, so the captured folder reference stays valid throughout. The
// status is dropped, as callers compare the result only.
markarc::RunLockResult LockOnAnotherThread(markarc::Folder& folder) {
  // A mutex is taken again by the thread that holds it.
  return std::async(std::launch::async, [&folder] {
           markarc::SystemStatus status;
           return folder.LockAgainstOtherRuns(status);
         }).get();
}

TEST(WindowsRunLock, ARunOfAnotherSessionHoldsTheSameGlobalLock) {
  fwtest::TempDir tree;
  auto start = markarc::SystemFileSystem().OpenStartFolder(tree.Path().string());
  ASSERT_NE(start.Object, nullptr);
  // Held as a run in another login session holds it: "Local\" differs there.
  const HANDLE otherSession = CreateMutexW(nullptr, TRUE, GlobalRunLockName(start.Object->Identity()).c_str());
  ASSERT_NE(otherSession, nullptr);
  // TRUE in the call above made this thread the owner, so an attempt made here would simply
  // succeed. The other thread is what makes the mutex count as held.
  EXPECT_EQ(LockOnAnotherThread(*start.Object), markarc::RunLockResult::HeldElsewhere);
  ReleaseMutex(otherSession);
  CloseHandle(otherSession);
  // The same folder object gets the lock once the mutex is released, which ties the earlier
  // refusal to that mutex and to nothing else.
  EXPECT_EQ(LockOnAnotherThread(*start.Object), markarc::RunLockResult::Locked);
}

TEST(WindowsRunLock, WhereAGlobalLockIsRefusedTheSessionsOwnStandsInAndTheRunSaysSo) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string folder = tree.Path().string();
  auto start = markarc::SystemFileSystem().OpenStartFolder(folder);
  ASSERT_NE(start.Object, nullptr);
  // A global object that this process may not open, as in a sandbox.
  SECURITY_DESCRIPTOR noAccess;
  ACL noOne;
  ASSERT_TRUE(InitializeSecurityDescriptor(&noAccess, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(InitializeAcl(&noOne, sizeof noOne, ACL_REVISION));
  // The list is present but empty, which denies everyone; a null list would admit everyone. The
  // descriptor only points to noOne, so both must live until the mutex is created.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&noAccess, TRUE, &noOne, FALSE));
  SECURITY_ATTRIBUTES refused{sizeof refused, &noAccess, FALSE};
  // Not owned by anyone, so what stops the lock is the denied access and not a holder. The handle
  // stays open to the end of the test, because the object vanishes with its last handle and the
  // global lock could then be taken after all.
  const HANDLE global = CreateMutexW(&refused, FALSE, GlobalRunLockName(start.Object->Identity()).c_str());
  ASSERT_NE(global, nullptr);

  markarc::SystemStatus status;
  ASSERT_EQ(start.Object->LockAgainstOtherRuns(status), markarc::RunLockResult::LockedForThisSessionOnly);
  // The status keeps the reason why the global lock failed, even though a lock was taken in the
  // end.
  EXPECT_EQ(status.Code, ERROR_ACCESS_DENIED);
  auto again = markarc::SystemFileSystem().OpenStartFolder(folder);
  ASSERT_NE(again.Object, nullptr);
  EXPECT_EQ(LockOnAnotherThread(*again.Object), markarc::RunLockResult::HeldElsewhere);
  // Drops the object that took the session's lock before the run below locks the same folder for
  // itself.
  start.Object.reset();

  const char* argv[] = {"markarc", "-r", "6", "-y", folder.c_str()};
  markarc::StreamConsole unused(stdin);  // -r and -y answer everything
  const DialogueRun run = RunDialogue(5, argv, unused);
  // The weaker lock is only a warning: the run still stamps the archive and ends with status 0.
  EXPECT_EQ(run.Err,
            "markarc: " + folder + ": warning: locked against runs of this session only: Permission denied\r\n");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 6));
  CloseHandle(global);
}

}  // namespace
}  // namespace markarc_test
