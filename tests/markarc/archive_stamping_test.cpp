// Stamping in place: the four bytes and nothing else, the same file before
// and after (its links, owner, mode and extended attributes), a failure at
// any step leaving the archive as it was, the rights of an ordinary user,
// batches flushed together, and two runs taking turns at an archive.
#include "markarc/archive_stamping.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/markarc/dialogue_texts.h"
#include "tests/markarc/faulty_file_system.h"
#include "tests/markarc/stamp_tree.h"
#ifndef _WIN32
#include "tests/support/process.h"
#endif

namespace markarc_test {
namespace {

using fwtest::Bytes;

// Field is written out by hand for each value, so the expected bytes do not come from any encoding
// routine that could share a mistake with the stamper.
struct RevisionCase {
  std::int32_t Revision;
  Bytes Field;
};

// GoogleTest finds PrintTo through the argument's namespace, so it has to stay beside its type; a
// failing case is then shown by its revision and not as raw bytes.
void PrintTo(const RevisionCase& c, std::ostream* os) { *os << c.Revision; }

class RevisionBytes : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(RevisionBytes, AreWrittenLeastSignificantFirstAndNothingElseChanges) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  markarc::StampRun run;
  run.Revision = GetParam().Revision;
  StampTree(tree.Path().string(), run);
  // The expected file is the archive as built with just the four field bytes replaced, and the
  // whole file is compared. A byte changed anywhere else, or a change of length, fails the test
  // too.
  Bytes expected = archive.Data;
  std::copy(GetParam().Field.begin(), GetParam().Field.end(),
            expected.begin() + static_cast<std::ptrdiff_t>(archive.RevisionFieldAt));
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), expected);
  EXPECT_EQ(run.FilesChanged, 1);
}

// The values cover byte order and sign: 258 is 0x0102 and so gives 02 01 00 00, -1 sets every bit,
// and INT32_MIN has only its top bit set, which lands in the last byte as 80.
INSTANTIATE_TEST_SUITE_P(Values, RevisionBytes,
                         ::testing::Values(RevisionCase{258, {0x02, 0x01, 0x00, 0x00}},
                                           RevisionCase{-1, {0xFF, 0xFF, 0xFF, 0xFF}},
                                           RevisionCase{0, {0x00, 0x00, 0x00, 0x00}},
                                           RevisionCase{INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
                                           RevisionCase{0x12345678, {0x78, 0x56, 0x34, 0x12}}));

TEST(StampArchive, TwoPlaceholdersTakeTwoRunsAndAThirdFindsNothing) {
  fwtest::TempDir tree;
  // The record is 39 characters long and ends in the four-byte placeholder, so the offsets below
  // can be worked out from its length alone.
  const std::string record = "libx#1.00.000_Dec 17 2026 12:34:56_,REV";
  const std::string filler(12, 'x');
  const std::string data = filler + record + "xxx" + record + filler;
  // With 12 bytes of filler, the first field lies at 12 + 39 - 4 = 47. The second lies one record
  // and the three separating bytes further on, at 47 + 39 + 3 = 89.
  const std::size_t first = filler.size() + record.size() - 4;
  const std::size_t second = first + record.size() + 3;
  fwtest::WriteFile(tree / "two.a", data);

  // This copy lives across both runs and collects their stamps, so after the second run the
  // comparison also shows that the 7 written by the first is still there.
  Bytes expected = fwtest::ToBytes(data);
  for (std::int32_t revision : {7, 9}) {
    markarc::StampRun run;
    run.Revision = revision;
    StampTree(tree.Path().string(), run);
    EXPECT_EQ(run.FilesChanged, 1);
    const std::string field = fwtest::RevisionFieldBytes(revision);
    // Revision 7 belongs to the first field and 9 to the second: once a field is stamped it no
    // longer reads as a placeholder, so the next run moves on to the later one.
    std::copy(field.begin(), field.end(),
              expected.begin() + static_cast<std::ptrdiff_t>(revision == 7 ? first : second));
    EXPECT_EQ(fwtest::ReadFile(tree / "two.a"), expected) << "after the run with " << revision;
  }
  markarc::StampRun third;
  StampTree(tree.Path().string(), third);
  EXPECT_EQ(third.FilesChanged, 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "two.a"), expected);
}

// Name becomes the suffix of the generated test's name, so it must be unique within the table and
// made of letters and digits.
struct FailureCase {
  const char* Name;
  FaultStep Step;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.Name; }

// Both step suites below are instantiated from this table, so a step added here is tried on a
// single archive and on one with two names. FaultReason has to supply the expected text for it.
const FailureCase kFailureCases[] = {
    {"OpenForWritingRefused", FaultStep::OpenForWriting},
    {"LockFails", FaultStep::Lock},
    {"ReadFails", FaultStep::Read},
    {"WriteFails", FaultStep::Write},
    {"WriteStopsHalfWay", FaultStep::ShortWrite},
    {"FlushFails", FaultStep::Flush},
    {"CloseFails", FaultStep::Close},
};

class StepFailure : public ::testing::TestWithParam<FailureCase> {};

// The fault is aimed at lib.a alone. Its neighbour other.a goes through the same run and must come
// out stamped, which shows that one failure neither ends the walk nor spoils the rest of the
// batch.
TEST_P(StepFailure, LeavesTheArchiveAsItWasAndNamesIt) {
  fwtest::TempDir tree;
  const auto failing = PutLibraryArchive(tree / "sub/lib.a");
  const auto other = PutLibraryArchive(tree / "sub/other.a");
  // Equal bytes would not reveal an archive that was replaced by a copy of itself; the inode
  // number taken here and compared after the run does.
  const std::uint64_t inode = InodeOf(tree / "sub/lib.a");
  FaultyFileSystem faulty(ArchiveFault(GetParam().Step, "lib.a"));

  markarc::StampRun run;
  run.Revision = 99;
  EXPECT_EQ(StampTree(tree.Path().string(), run, faulty),
            Printed(ErrorLine(tree / "sub/lib.a"), ReasonLine(tree / "sub/lib.a", FaultReason(GetParam().Step))));
  EXPECT_EQ(run.ModifyFailed, 1u);
  // The one file counted is other.a; the failed archive must not be counted, even where its stamp
  // had been written before the step failed.
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/lib.a"), failing.Data);
  EXPECT_EQ(InodeOf(tree / "sub/lib.a"), inode);
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/other.a"), StampedBytes(other, 99));
  // The folder must hold the same two names as before, so no temporary or backup file may be left
  // behind by a failure.
  EXPECT_EQ(NamesIn(tree / "sub"), (std::vector<std::string>{"lib.a", "other.a"}));
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// The archive's other name (a hard link) comes later in the same batch:
// whichever step failed under the first name, the second stamps it, also
// where the first name's stamp was written and only its flush or close failed.
class StepFailureUnderOneName : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StepFailureUnderOneName, LeavesTheArchiveToItsOtherName) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "sub/lib.a");
  // Both names lead to one file, so the placeholder has to be back in place before same.a is
  // searched; otherwise the second name would find nothing to stamp.
  fs::create_hard_link(tree / "sub/lib.a", tree / "sub/same.a");
  FaultyFileSystem faulty(ArchiveFault(GetParam().Step, "lib.a"));

  markarc::StampRun run;
  run.Revision = 98;
  EXPECT_EQ(StampTree(tree.Path().string(), run, faulty),
            Printed(ErrorLine(tree / "sub/lib.a"), ReasonLine(tree / "sub/lib.a", FaultReason(GetParam().Step))));
  EXPECT_EQ(run.FilesChanged, 1);
  // Reading same.a reads the contents of lib.a as well: the archive ends up stamped although one
  // of its names was reported as failed.
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/same.a"), StampedBytes(archive, 98));
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFailureUnderOneName, ::testing::ValuesIn(kFailureCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

#ifndef _WIN32
// An access ACL that grants user 4321 read and write: version 2, then
// (tag, permissions, id) entries for owner, the user, owning group, mask, others.
std::string AccessAclGrantingUser4321() {
  std::string acl;
  // Appends the lowest `bytes` bytes of the value, least significant first: 4321 is 0x10E1 and as
  // an id becomes E1 10 00 00. The whole list is 4 bytes of version and five entries of 8, 44
  // bytes in all.
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  // Entries that name no particular user or group carry this id; only the entry for user 4321 has
  // a real one.
  const std::uint32_t kNoId = 0xFFFFFFFF;
  // Permission 6 is read and write, 4 is read only. The mask entry limits what the named user
  // gets, so it must be 6 as well or the write right of user 4321 would have no effect.
  const std::uint32_t entries[][3] = {{0x01, 6, kNoId}, {0x02, 6, 4321}, {0x04, 4, kNoId},
                                      {0x10, 6, kNoId}, {0x20, 4, kNoId}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

std::string AttributeOf(const fs::path& path, const char* name) {
  char value[256];
  const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
  return length < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(length));
}
#endif

TEST(StampInPlace, TheArchiveStaysTheSameFileWithItsLinksOwnerModeAndAttributes) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: owner, mode and extended attributes are POSIX's "
                  "(the step failures check that the file index stays)";
#else
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  fs::create_directory(tree / "other");
  fs::create_hard_link(tree / "lib.a", tree / "other/linked.a");
  const std::string path = (tree / "lib.a").string();
  // Only root may give a file to another owner. Without root the archive keeps the present user,
  // and the owner checks below still compare the state before the run with the state after it.
  const bool privileged = geteuid() == 0;
  if (privileged) {
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
  }
  // After the change of owner, which would clear the set-group-id bit.
  ASSERT_EQ(chmod(path.c_str(), 02664), 0);
  const std::string attribute = "built by the test";
  const std::string acl = AccessAclGrantingUser4321();
  // Whether the file system took the attribute and the ACL is remembered here, because each is
  // compared later only if it could be set at all.
  const bool attributes =
      setxattr(path.c_str(), "user.markarc.test", attribute.data(), attribute.size(), 0) == 0;
  const bool acls = setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  struct stat before {};
  // This has to follow all the preparation, since the change of owner, chmod and the ACL may each
  // alter what stat reports.
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // As the kernel keeps it, which need not be byte for byte what was set.
  const std::string aclBefore = AttributeOf(tree / "lib.a", "system.posix_acl_access");

  markarc::StampRun run;
  run.Revision = 1;
  EXPECT_EQ(StampTree(tree.Path().string(), run), Printed());
  EXPECT_EQ(run.FilesChanged, 1) << "the second name finds the placeholder stamped";
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 1));
  // The second name shows the stamp only if both still lead to one file. Writing a new file and
  // renaming it over lib.a would leave this name with the old contents.
  EXPECT_EQ(fwtest::ReadFile(tree / "other/linked.a"), StampedBytes(archive, 1));

  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (attributes) {
    EXPECT_EQ(AttributeOf(tree / "lib.a", "user.markarc.test"), attribute);
  }
  if (acls) {
    EXPECT_EQ(AttributeOf(tree / "lib.a", "system.posix_acl_access"), aclBefore);
  }
  EXPECT_EQ(NamesIn(tree.Path()), (std::vector<std::string>{"lib.a", "other"}));
  // The skip comes last, so everything that does not depend on attributes has been checked by now;
  // a failure recorded above still counts as a failure.
  if (!attributes || !acls) GTEST_SKIP() << "this file system keeps no extended attributes or ACLs";
#endif
}

// Root may open a file for writing whatever its mode bits say, so when this runs as root the
// refusal has to come from a look at the bits and not from a failed open.
TEST(StampInPlace, AnArchiveWithoutAnyWriteBitIsRefusedEvenToRoot) {
  fwtest::TempDir tree;
  const auto readOnly = PutLibraryArchive(tree / "a_ro.a");
  const auto writable = PutLibraryArchive(tree / "b_rw.a");
  MakeReadOnly(tree / "a_ro.a");
  markarc::StampRun run;
  run.Revision = 4;
  EXPECT_EQ(StampTree(tree.Path().string(), run), Printed(ErrorLine(tree / "a_ro.a"), ReasonLine(tree / "a_ro.a", kReadOnly)));
  EXPECT_EQ(run.ModifyFailed, 1u);
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "a_ro.a"), readOnly.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "b_rw.a"), StampedBytes(writable, 4));
}

TEST(StampInPlace, AnOrdinaryUserStampsWhatTheRightsAllowAndNamesWhatTheyDoNot) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: POSIX rights and other users (wine runs as the user who started it)";
#else
  if (geteuid() != 0) GTEST_SKIP() << "needs root to build a tree of another owner's files";
  fwtest::TempDir tree;
  using fs::perms;
  const perms rw = perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                   perms::others_read | perms::others_write;
  const perms r = perms::owner_read | perms::group_read | perms::others_read;
  const perms openFolder = perms::owner_all | perms::group_read | perms::group_exec |
                           perms::others_read | perms::others_exec;
  // The mode is replaced as a whole and not added to, so the rights in this tree do not depend on
  // the umask the test was started with.
  const auto setMode = [&](const char* name, perms mode) {
    fs::permissions(tree / name, mode, fs::perm_options::replace);
  };
  const auto closedAway = PutLibraryArchive(tree / "closed/lib.a");
  const auto unreadable = PutLibraryArchive(tree / "unreadable.a");
  const auto groupWritable = PutLibraryArchive(tree / "shared/group.a");
  const auto notMine = PutLibraryArchive(tree / "shared/not_mine.a");
  const auto inLockedFolder = PutLibraryArchive(tree / "locked/open.a");
  // An empty name stands for the top folder of the tree itself. It has to be opened to others, or
  // the ordinary user might not get as far as the folders below.
  setMode("", openFolder);
  setMode("closed", perms::owner_all);  // may not be listed
  // The user may not read this archive. The output expected below has no line for it in either
  // stream, and only its unchanged bytes are checked.
  setMode("unreadable.a", perms::owner_read | perms::owner_write);
  setMode("shared", openFolder);
  // Another owner's archive that the user's group may write.
  ASSERT_EQ(chown((tree / "shared/group.a").c_str(), 4321, kNobody), 0);
  setMode("shared/group.a", r | perms::owner_write | perms::group_write);
  setMode("shared/not_mine.a", r | perms::owner_write);
  setMode("locked", openFolder);  // no file may be added here, the archive may still be written
  setMode("locked/open.a", rw);

  // Root is given up in a child process, because the parent still needs it afterwards to read the
  // archives in places closed to the user.
  const ChildWalk walk = StampTreeInChild(tree.Path().string(), 55, [] { return fwtest::BecomeUser(kNobody); });
  ASSERT_TRUE(walk.Ran);
  const std::string root = tree.Path().string();
  EXPECT_EQ(walk.Output.Out, ErrorLine(tree / "shared/not_mine.a"));
  EXPECT_EQ(walk.Output.Err, UnlistedLine(tree / "closed", "Permission denied") +
                                 ReasonLine(tree / "shared/not_mine.a", kReadOnly));
  // The two are shared/group.a, written through the group's right, and locked/open.a, written
  // through the right of others.
  EXPECT_EQ(walk.Run.FilesChanged, 2);
  EXPECT_EQ(walk.Run.ModifyFailed, 1u);
  EXPECT_EQ(walk.Run.FoldersUnlisted, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "closed/lib.a"), closedAway.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "unreadable.a"), unreadable.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "shared/not_mine.a"), notMine.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "shared/group.a"), StampedBytes(groupWritable, 55));
  EXPECT_EQ(fwtest::ReadFile(tree / "locked/open.a"), StampedBytes(inLockedFolder, 55));
  struct stat info {};
  ASSERT_EQ(stat((tree / "shared/group.a").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u) << "the owner stays";
  // The user could not create a file in this folder, so a stamper that wrote a copy beside the
  // archive and renamed it would have failed here. Writing in place needs only the archive's own
  // write right.
  EXPECT_EQ(NamesIn(tree / "locked"), std::vector<std::string>{"open.a"});
#endif
}

TEST(StampInPlace, AnArchiveThatIsRunningCannotBeOpenedForWriting) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: a running program's file is kept from writers by sharing, "
                  "not by a refusal to open it for writing";
#else
  // A program being run may not be opened for writing, not even by root: a
  // real refusal to open for writing, with the write bits all present.
  fwtest::TempDir tree;
  const auto program = tree / "busy.a";
  // The archive has to be a program that can really run. The record and the zeros are appended
  // behind the end of the executable, where they do not disturb loading it, and give the search a
  // placeholder to find.
  fs::copy_file("/bin/sleep", program);
  Bytes bytes = fwtest::ReadFile(program);
  const Bytes record = fwtest::MakeLibVersionRecord();
  bytes.insert(bytes.end(), record.begin(), record.end());
  bytes.insert(bytes.end(), 16, 0);
  fwtest::WriteFile(program, bytes);
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(program.c_str(), "busy.a", "5", static_cast<char*>(nullptr));
    // Reached only if the program could not be started. _exit leaves out the exit handlers and
    // buffered output the child inherited from the test process.
    _exit(127);
  }
  // Wait until the program runs (its executable is mapped) before trying.
  bool running = false;
  // At most 200 tries of 10 ms, so about two of the five seconds the program sleeps; the rest is
  // left for the probe and the stamping.
  for (int i = 0; i < 200 && !running; ++i) {
    usleep(10000);
    std::error_code ec;
    // Until execl has succeeded the link leads to the test's own executable. A failed read gives
    // an empty path, which is unequal too, so both cases simply lead to another try and in the end
    // to a skip.
    running = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == program;
  }
  // Asked of the system directly, so that the program's own check is what is tested.
  const int probe = running ? ::open(program.c_str(), O_WRONLY) : -1;
  // errno is looked at straight after the open, before another call can change it, and only this
  // one error counts as the refusal the test is about.
  const bool refused = running && probe < 0 && errno == ETXTBSY;
  if (probe >= 0) close(probe);
  markarc::StampRun run;
  // The stamping must happen while the program is still running, so the kill comes after it.
  // Without the refusal there is nothing to test and the archive is not touched.
  const WalkOutput printed = refused ? StampTree(tree.Path().string(), run) : Printed();
  kill(child, SIGKILL);
  // The child is stopped and collected before the skip and the checks, so no way out of the test
  // leaves it behind.
  waitpid(child, nullptr, 0);
  if (!refused) GTEST_SKIP() << "this system lets a running program be opened for writing";

  EXPECT_EQ(printed, Printed(ErrorLine(program), ReasonLine(program, "cannot be opened for writing: Text file busy")));
  EXPECT_EQ(run.ModifyFailed, 1u);
  EXPECT_EQ(fwtest::ReadFile(program), bytes);
#endif
}

TEST(StampInPlace, ArchivesAreFlushedABatchAtATimeAndOnlyAFailingOneIsNamed) {
  fwtest::TempDir tree;
  std::vector<fwtest::LibraryArchive> archives;
  for (int i = 0; i < 25; ++i) {
    // Counting from 100 gives all names the same width, lib100.a to lib124.a, and archive i can be
    // found again by its number: lib106.a is archives[6].
    archives.push_back(PutLibraryArchive(tree / ("lib" + std::to_string(100 + i) + ".a")));
  }
  FaultyFileSystem faulty(ArchiveFault(FaultStep::Flush, "lib106.a"));
  markarc::WalkSettings settings;
  // 25 archives in batches of four make six full batches and a last one with a single archive.
  settings.ArchivesPerFlush = 4;
  markarc::StampRun run;
  run.Revision = 12;
  EXPECT_EQ(StampTree(tree.Path().string(), run, faulty, settings),
            Printed(ErrorLine(tree / "lib106.a"), ReasonLine(tree / "lib106.a", FaultReason(FaultStep::Flush))));
  // Seven batches of at most four, and one more for the placeholder put back.
  EXPECT_EQ(faulty.FlushCalls(), 8);
  // The failing archive shares its batch with others, and those keep their stamps: only one of the
  // 25 is put back.
  EXPECT_EQ(run.FilesChanged, 24);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(fwtest::ReadFile(tree / ("lib" + std::to_string(100 + i) + ".a")),
              i == 6 ? archives[i].Data : StampedBytes(archives[i], 12))
        << i;
  }
}

// Another handle on `archive`, opened as the stamper opens one: its lock
// stands for the lock of another process.
std::unique_ptr<markarc::ArchiveFile> OpenElsewhere(const fs::path& archive) {
  // The folder is opened first and the archive by its name within it. Null comes back if either
  // step fails, so callers check the pointer before they use the lock.
  auto folder = markarc::SystemFileSystem().OpenStartFolder(archive.parent_path().string());
  if (folder.Object == nullptr) return nullptr;
  return folder.Object->OpenArchive(archive.filename().string(), markarc::ArchiveAccess::ReadWrite).Object;
}

// Both handles belong to this one process, so the test also shows that the lock goes with the
// handle and not with the process. The other lock tests here rely on that.
TEST(ArchiveLock, IsTriedWithoutWaitingAndLetGoWhileTheArchiveStaysOpen) {
  fwtest::TempDir tree;
  PutLibraryArchive(tree / "lib.a");
  const auto first = OpenElsewhere(tree / "lib.a");
  const auto second = OpenElsewhere(tree / "lib.a");
  ASSERT_TRUE(first != nullptr && second != nullptr);
  const markarc::FileSystem& fileSystem = markarc::SystemFileSystem();
  ASSERT_TRUE(first->TryLockExclusive().Ok());
  const markarc::SystemStatus refused = second->TryLockExclusive();
  // A lock held by someone else must be distinguishable from a lock call that failed for another
  // reason, as only the former is worth waiting for.
  EXPECT_TRUE(fileSystem.IsLockHeldElsewhere(refused)) << refused.Code;
  EXPECT_TRUE(first->Unlock().Ok());
  EXPECT_TRUE(second->TryLockExclusive().Ok());
  // The roles are now swapped: the first handle is still open and usable but is refused, because
  // the second holds the lock.
  EXPECT_TRUE(fileSystem.IsLockHeldElsewhere(first->TryLockExclusive()));
}

TEST(StampInPlace, NoArchiveIsLockedWhileItsBatchWaitsForTheFlush) {
  fwtest::TempDir tree;
  std::vector<fwtest::LibraryArchive> archives;
  for (int i = 0; i < 3; ++i) archives.push_back(PutLibraryArchive(tree / ("lib" + std::to_string(i) + ".a")));
  int lockable = 0;
  Faults faults;
  // The hook runs inside the stamping run, when the archives have been written but not yet
  // flushed, and tries the lock of each from a handle of its own.
  faults.BeforeFlush = [&] {
    for (int i = 0; i < 3; ++i) {
      const auto other = OpenElsewhere(tree / ("lib" + std::to_string(i) + ".a"));
      if (other != nullptr && other->TryLockExclusive().Ok()) ++lockable;
    }
  };
  FaultyFileSystem faulty(faults);
  markarc::WalkSettings settings;
  settings.ArchivesPerFlush = 3;
  markarc::StampRun run;
  run.Revision = 13;
  EXPECT_EQ(StampTree(tree.Path().string(), run, faulty, settings), Printed());
  // With a batch size of three all the archives share one flush, so the hook ran once and a count
  // of 3 means that each of them could be locked.
  EXPECT_EQ(faulty.FlushCalls(), 1);
  EXPECT_EQ(lockable, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fwtest::ReadFile(tree / ("lib" + std::to_string(i) + ".a")), StampedBytes(archives[i], 13));
  }
}

// The exact text of the notice, CR LF included. It is shared by the test that gives up waiting and
// the one that gets its turn.
std::string WaitingLine(const fs::path& archive) {
  return "markarc: " + Named(archive) + ": another process holds it locked; waiting\r\n";
}

TEST(StampInPlace, AnArchiveLockedElsewhereIsWaitedForAWhileThenNamedWithTheReason) {
  fwtest::TempDir tree;
  const auto held = PutLibraryArchive(tree / "held.a");
  const auto other = PutLibraryArchive(tree / "other.a");
  // The handle lives until the end of the test and is not unlocked, so the run can only reach the
  // end of its patience.
  const auto holder = OpenElsewhere(tree / "held.a");
  ASSERT_TRUE(holder != nullptr && holder->TryLockExclusive().Ok());
  markarc::WalkSettings settings;
  // The second time is the limit after which the run gives up, and it reappears in the expected
  // reason as 150 ms.
  settings.ArchiveLockWait = {std::chrono::milliseconds(20), std::chrono::milliseconds(150)};
  markarc::StampRun run;
  run.Revision = 6;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StampTree(tree.Path().string(), run, markarc::SystemFileSystem(), settings),
            Printed(ErrorLine(tree / "held.a"), WaitingLine(tree / "held.a") +
                                                    ReasonLine(tree / "held.a", "another process held it locked for 150 ms")));
  // Only a lower bound is checked: the run must not give up early, while a busy machine may well
  // take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(run.ModifyFailed, 1u);
  EXPECT_EQ(run.FilesChanged, 1);
  EXPECT_EQ(fwtest::ReadFile(tree / "held.a"), held.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "other.a"), StampedBytes(other, 6));
}

// The stamp of a failed flush goes back under the lock, which another
// process may hold for a moment by then: the write-back waits its turn.
TEST(StampInPlace, AStampWhoseFlushFailedGoesBackOnceAnotherHolderLetsGo) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const auto holder = OpenElsewhere(tree / "lib.a");
  ASSERT_NE(holder, nullptr);
  std::thread lettingGo;
  Faults faults = ArchiveFault(FaultStep::Flush, "lib.a");
  faults.BeforeFlush = [&] {
    // The hook may be called again for the flush of the write-back. By then the thread exists, and
    // assigning a new one over a joinable std::thread would end the program, so that is checked
    // before the lock is tried.
    if (lettingGo.joinable() || !holder->TryLockExclusive().Ok()) return;
    // The hook has to return with the lock still held, or the flush could not go on and fail. A
    // thread therefore lets go 50 ms later, while the run is trying to put the placeholder back.
    lettingGo = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      holder->Unlock();
    });
  };
  FaultyFileSystem faulty(faults);
  markarc::StampRun run;
  run.Revision = 5;
  EXPECT_EQ(StampTree(tree.Path().string(), run, faulty),
            Printed(ErrorLine(tree / "lib.a"), ReasonLine(tree / "lib.a", FaultReason(FaultStep::Flush))));
  // If the hook never got the lock, the write-back had nobody to wait for and the test would show
  // nothing. The join is needed before the handle and the thread object go out of scope.
  ASSERT_TRUE(lettingGo.joinable());
  lettingGo.join();
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), archive.Data);
}

// Another process that pays no heed to the lock changes the archive's
// length between the search and the stamp: the stamp goes back, every byte
// the other process left stays, and the archive is named.
struct LengthChangeCase {
  const char* Name;
  std::int64_t NewLengthFromComma;  // the archive's new length, counted from its ','
};

void PrintTo(const LengthChangeCase& c, std::ostream* os) { *os << c.Name; }

class LengthChange : public ::testing::TestWithParam<LengthChangeCase> {};

TEST_P(LengthChange, TakesTheStampBackAndNamesTheArchive) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  // The offset may be negative, so the sum is formed with signed numbers and turned into a file
  // length only afterwards.
  const auto newLength =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(archive.RevisionFieldAt) + GetParam().NewLengthFromComma);
  Faults faults;
  // The resize comes after the search has found the placeholder and before the stamp is written,
  // so the run works with a position that may by now lie beyond the end of the file.
  faults.BeforeWriting = [&](std::string_view) { fs::resize_file(tree / "lib.a", newLength); };
  FaultyFileSystem faulty(faults);
  markarc::StampRun run;
  run.Revision = 77;
  EXPECT_EQ(StampTree(tree.Path().string(), run, faulty),
            Printed(ErrorLine(tree / "lib.a"), ReasonLine(tree / "lib.a", "it changed length while it was being stamped")));
  EXPECT_EQ(run.ModifyFailed, 1u);
  EXPECT_EQ(run.FilesChanged, 0);
  // What the other process left; a stamp beyond its new end was written
  // there with zeros before it, and only the placeholder came back.
  Bytes expected = archive.Data;
  expected.resize(newLength, 0);
  // Cut to 20 bytes before the comma, the file grows again to the comma plus 4: 20 zeros, then the
  // placeholder. A new length of comma plus 8 leaves the placeholder whole and this branch is not
  // taken.
  if (newLength < archive.RevisionFieldAt + 4) {
    expected.resize(archive.RevisionFieldAt + 4, 0);
    std::copy_n(archive.Data.begin() + static_cast<std::ptrdiff_t>(archive.RevisionFieldAt), 4,
                expected.begin() + static_cast<std::ptrdiff_t>(archive.RevisionFieldAt));
  }
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), expected);
}

// Lengths count from the comma and not from the end, so "Grown" makes the archive longer only as
// long as fewer than 1000 bytes follow from the comma on in the archive that was built.
INSTANTIATE_TEST_SUITE_P(Races, LengthChange,
                         ::testing::Values(LengthChangeCase{"CutBeforeThePlaceholder", -20},
                                           LengthChangeCase{"CutBehindThePlaceholder", 8},
                                           LengthChangeCase{"Grown", 1000}),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// A sparse archive: `dataAt` bytes of holes, then a library's bytes with
// its placeholder, `holeBehind` bytes of holes after them.
fwtest::LibraryArchive PutSparseArchive(const fs::path& path, std::uint64_t dataAt, std::uint64_t holeBehind) {
  fwtest::LibraryArchive archive = fwtest::BuildLibraryArchive();
  // The file has to exist first: a stream opened for both reading and writing does not create one.
  fwtest::WriteFile(path, "");
  {
    // The block closes the stream, and so writes out its buffer, before the file is given its
    // final length.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(dataAt));
    out.write(reinterpret_cast<const char*>(archive.Data.data()), static_cast<std::streamsize>(archive.Data.size()));
  }
  fs::resize_file(path, dataAt + archive.Data.size() + holeBehind);
  // Only the position is moved to where the field lies in the file. Data still holds the library's
  // bytes without the holes, so the two no longer fit together as index and buffer; these tests
  // read the field with FieldAt.
  archive.RevisionFieldAt += dataAt;
  return archive;
}

// The four bytes at `offset` of the file at `path`.
std::string FieldAt(const fs::path& path, std::uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  // A read that comes up short leaves zeros here. The length is passed on explicitly because a
  // stamped field usually contains zero bytes: revision 3 is 03 00 00 00.
  char field[4] = {};
  in.read(field, 4);
  return std::string(field, 4);
}

TEST(SparseArchive, OnlyItsDataIsRead) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: its archives are searched whole, holes and all";
#else
  fwtest::TempDir tree;
  const std::uint64_t gib = std::uint64_t{1} << 30;
  // One GiB of hole before the data and half a GiB behind it keep the archive under the 2 GiB
  // limit, so it is searched and not refused.
  const auto archive = PutSparseArchive(tree / "sparse.a", gib, gib / 2);
  // No fault is set; the wrapper is used only for its count of the bytes read.
  FaultyFileSystem counting(Faults{});
  markarc::StampRun run;
  run.Revision = 3;
  EXPECT_EQ(StampTree(tree.Path().string(), run, counting), Printed());
  EXPECT_EQ(run.FilesChanged, 1);
  // Less than 1 MiB may be read of a file of more than 1.5 GiB, which is possible only if both
  // holes are passed over.
  EXPECT_LT(counting.BytesRead(), std::uint64_t{1} << 20);
  EXPECT_EQ(FieldAt(tree / "sparse.a", archive.RevisionFieldAt), fwtest::RevisionFieldBytes(3));
#endif
}

struct ArchiveSizeCase {
  const char* Name;
  std::uint64_t Length;
  bool Refused;
  const char* PosixOnly;  // why the case cannot run on Windows
};

void PrintTo(const ArchiveSizeCase& c, std::ostream* os) { *os << c.Name; }

class ArchiveSize : public ::testing::TestWithParam<ArchiveSizeCase> {};

TEST_P(ArchiveSize, OfTwoGibibytesOrMoreIsRefusedByTheListingAndTheStamping) {
  const ArchiveSizeCase& c = GetParam();
#ifdef _WIN32
  if (c.PosixOnly != nullptr) GTEST_SKIP() << "not on Windows: " << c.PosixOnly;
#endif
  fwtest::TempDir tree;
  const std::uint64_t dataAt = std::uint64_t{1} << 30;
  // The hole behind fills the file up to the wanted length. The subtraction is unsigned, so a case
  // must be at least 1 GiB plus the size of the library's bytes; the check below confirms the
  // result.
  const auto archive = PutSparseArchive(tree / "lib.a", dataAt, c.Length - dataAt - fwtest::BuildLibraryArchive().Data.size());
  ASSERT_EQ(fs::file_size(tree / "lib.a"), c.Length);
  const std::string path = Named(tree / "lib.a");
  const std::string tooLarge = std::to_string(c.Length) + " bytes, an archive must be smaller than 2 GiB";

  // The listing goes first because it leaves the archive unchanged, so the stamping after it still
  // meets the placeholder.
  markarc::StampRun listing;
  markarc::WalkSettings listOnly;
  listOnly.Action = markarc::WalkAction::ListPlaceholders;
  EXPECT_EQ(StampTree(tree.Path().string(), listing, markarc::SystemFileSystem(), listOnly),
            c.Refused ? Printed("", "markarc: " + path + ": cannot read: " + tooLarge + "\r\n") : Printed(path + "\n"));
  // A refused archive counts as unsearched in a listing, while the stamping run below reports it
  // as an archive that could not be modified.
  EXPECT_EQ(listing.ArchivesUnsearched, c.Refused ? 1 : 0);

  markarc::StampRun run;
  run.Revision = 4;
  EXPECT_EQ(StampTree(tree.Path().string(), run),
            c.Refused ? Printed(ErrorLine(tree / "lib.a"), ReasonLine(tree / "lib.a", tooLarge)) : Printed());
  EXPECT_EQ(run.FilesChanged, c.Refused ? 0 : 1);
  // A refused archive must still hold its placeholder; the accepted one shows that a field beyond
  // the first GiB is written at the right place.
  EXPECT_EQ(FieldAt(tree / "lib.a", archive.RevisionFieldAt), c.Refused ? ",REV" : fwtest::RevisionFieldBytes(4));
}

// The limit is tried on both sides: 2147483648 bytes are refused and 2147483647 accepted. Four GiB
// is there because its low 32 bits are all zero, so a length cut to 32 bits would look like an
// empty file.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ArchiveSize,
    ::testing::Values(ArchiveSizeCase{"TwoGibibytes", std::uint64_t{1} << 31, true, nullptr},
                      ArchiveSizeCase{"FourGibibytes", std::uint64_t{1} << 32, true, nullptr},
                      ArchiveSizeCase{"OneByteLess", (std::uint64_t{1} << 31) - 1, false,
                                      "archives are searched whole there, which takes long at 2 GiB under wine"}),
    [](const auto& tp) { return std::string(tp.param.Name); });

TEST(StampInPlace, ARunWaitsForTheArchiveLockSaysSoAndSearchesWhatTheHolderLeft) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: another process's lock is taken with flock here; "
                  "the Windows lock is tried in-process by the lock tests";
#else
  // Another run holds the archive for two seconds and stamps it; the
  // waiting run says so after one, then finds no placeholder, instead of
  // stamping over the other run's number or giving up.
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  // Not handed down to the run, or its own copy would hold the lock for ever.
  const int held = ::open((tree / "lib.a").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  fwtest::ProcessOptions options;
  // The answers are the revision 5 and a yes. The 5 must never reach the archive, since the holder
  // stamps it with 9 first.
  options.Stdin = "5\ny\n";
  fwtest::RunningProcess waiting(MARKARC_EXE, {tree.Path().string()}, options);
  // The walk begins once the question is answered.
  EXPECT_TRUE(waiting.OutputUpTo(QuestionText("5")).ends_with(QuestionText("5")));
  // Sleeping from the moment the question is shown keeps the lock well past the second after which
  // the run announces that it is waiting.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string stamp = fwtest::RevisionFieldBytes(9);
  // The number is written while the lock is still held, and closing the descriptor then lets the
  // lock go. In the other order the run could search the archive while the placeholder was still
  // there.
  ASSERT_EQ(pwrite(held, stamp.data(), stamp.size(), static_cast<off_t>(archive.RevisionFieldAt)), 4);
  close(held);
  const fwtest::ProcessResult result = waiting.Wait();

  // Both lines are expected in this order: first the notice of waiting, then the result of a
  // search made only after the lock was obtained.
  EXPECT_EQ(result.Err, WaitingLine(tree / "lib.a") + "markarc: " + tree.Path().string() +
                            ": no archive holds a placeholder (1 archive looked at)\r\n");
  EXPECT_EQ(result.ExitCode, 253) << result.Out;
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 9));
#endif
}

}  // namespace
}  // namespace markarc_test
