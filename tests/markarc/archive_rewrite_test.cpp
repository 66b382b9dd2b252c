// The atomic rewrite: a failure at any step leaves the archive as it was and
// no temporary file behind; a success keeps the archive's mode and owner.
#include "markarc/archive_rewrite.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "markarc/folder_walk.h"
#include "tests/markarc/stamp_tree.h"

namespace markarc_test {
namespace {

const markarc::RewriteOps& System() { return markarc::SystemRewriteOps(); }

bool FailingWrite(int, const std::uint8_t*, std::size_t) { return false; }
// Half of the bytes reach the temporary file, as when the disk fills up.
bool ShortWrite(int fd, const std::uint8_t* data, std::size_t length) {
  // The result is ignored because the caller hears failure either way. The division rounds down,
  // so 7 bytes send 3 and a single byte sends none.
  System().WriteAll(fd, data, length / 2);
  return false;
}
bool FailingFlush(int) { return false; }
// The descriptor is really closed before failure is reported; otherwise each failed rewrite would
// leave one open in the test process.
bool FailingClose(int fd) {
  System().CloseFile(fd);
  return false;
}
// Nothing is moved, so the finished temporary file is still there and the rewrite itself has to
// remove it.
bool FailingRename(const char*, const char*) { return false; }

// Name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct FailureCase {
  const char* Name;
  markarc::RewriteOps Ops;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FailureCase's namespace.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.Name; }

// Each row swaps one of the four operations and keeps the other three real, so a failure belongs
// to exactly one step. The values go by position: write, flush, close, rename. FailingFlush and
// FailingClose share a signature, so exchanging them would still compile.
const FailureCase kFailureCases[] = {
    {"WriteRefused", {FailingWrite, System().FlushToDisk, System().CloseFile, System().RenameOver}},
    {"DiskFullHalfWay", {ShortWrite, System().FlushToDisk, System().CloseFile, System().RenameOver}},
    {"FlushFails", {System().WriteAll, FailingFlush, System().CloseFile, System().RenameOver}},
    {"CloseFails", {System().WriteAll, System().FlushToDisk, FailingClose, System().RenameOver}},
    {"RenameRefused", {System().WriteAll, System().FlushToDisk, System().CloseFile, FailingRename}},
};

class RewriteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RewriteFailure, LeavesTheArchiveByteIdenticalAndNoTemporaryFile) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const auto other = PutLibraryArchive(tree / "sub/other.a");
  // Taken once both archives exist and before stamping, so any extra name found later was left by
  // the rewrite.
  const auto namesBefore = NamesIn(tree.Path());

  markarc::StampRun run;
  run.Revision = 99;
  const std::string printed = StampTree(tree.Path().string(), run, GetParam().Ops);

  // Two messages show that the walk goes on to the next archive after the first one fails.
  EXPECT_EQ(printed, "[ERROR] Cannot modify " + (tree / "lib.a").string() + "!\r\n"
                     "[ERROR] Cannot modify " + (tree / "sub/other.a").string() + "!\r\n");
  // Two archives failed yet the value is 1: it works as a flag, not as a tally.
  EXPECT_EQ(run.ModifyFailed, 1u);
  EXPECT_EQ(run.FilesChanged, 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), archive.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/other.a"), other.Data);
  EXPECT_EQ(NamesIn(tree.Path()), namesBefore);
  EXPECT_EQ(NamesIn(tree / "sub"), std::vector<std::string>{"other.a"});
}

INSTANTIATE_TEST_SUITE_P(Steps, RewriteFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// Global because a plain function such as RecordingRename has no captured state to write to. It
// holds the source path of the latest rename only.
std::string gRenamedFrom;
bool RecordingRename(const char* fromPath, const char* toPath) {
  gRenamedFrom = fromPath;
  return System().RenameOver(fromPath, toPath);
}

TEST(Rewrite, TemporaryFileLiesBesideTheArchiveAndIsNeverTakenForOne) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "sub/LIB.A");
  markarc::StampRun run;
  run.Revision = 2;
  const markarc::RewriteOps recording{System().WriteAll, System().FlushToDisk, System().CloseFile,
                                      RecordingRename};
  EXPECT_EQ(StampTree(tree.Path().string(), run, recording), "");
  // Stops here if no rename was recorded, since the path checks below would then examine an empty
  // path.
  ASSERT_FALSE(gRenamedFrom.empty());
  const fs::path temp(gRenamedFrom);
  EXPECT_EQ(temp.parent_path(), tree / "sub");
  // The archive is named LIB.A, so matching ignores case; a temporary name must not match either,
  // or a walk could take it for an archive.
  EXPECT_FALSE(markarc::HasArchiveExtension(temp.filename().string())) << temp;
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/LIB.A"), StampedBytes(archive, 2));
  EXPECT_EQ(NamesIn(tree / "sub"), std::vector<std::string>{"LIB.A"});
}

// Mode 02751 gives owner, group and others different digits, so a mixed-up or dropped class shows.
// When run as root it also catches a rewrite that sets the mode before the owner, because the
// change of owner can clear the set-group-id bit.
TEST(Rewrite, KeepsPermissionBitsAndOwner) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string path = (tree / "lib.a").string();
  const bool privileged = geteuid() == 0;
  // Only an administrator can give the file away; then the rewrite must give it back.
  if (privileged) {
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
  }
  // After the change of owner, which would clear the set-group-id bit.
  ASSERT_EQ(chmod(path.c_str(), 02751), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  markarc::StampRun run;
  run.Revision = 1;
  EXPECT_EQ(StampTree(tree.Path().string(), run), "");
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 1));

  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (privileged) {
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 8765u);
  }
  // Both files exist at the moment of the rename, so they can't share an inode number; an
  // unchanged number would mean the old file was written in place.
  EXPECT_NE(after.st_ino, before.st_ino) << "the archive should have been replaced, not patched";
  EXPECT_EQ(NamesIn(tree.Path()), std::vector<std::string>{"lib.a"});
}

TEST(Rewrite, WriteBitsAreCheckedEvenWhereOpeningWouldSucceed) {
  fwtest::TempDir tree;
  const std::string path = (tree / "f.a").string();
  fwtest::WriteFile(path, "abc");
  // The flag says whether any write bit is set, which is the answer expected for root. An ordinary
  // owner also needs 0200: 0464 gives true for root, but false for the owner because 0464 & 0200
  // is 0.
  const std::pair<mode_t, bool> cases[] = {
      {0644, true}, {0444, false}, {0400, false}, {0000, false}, {0464, true}, {0446, true},
  };
  for (const auto& [mode, writable] : cases) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    // A group or other bit alone does not let the owner write.
    const bool expected = writable && (geteuid() == 0 || (mode & 0200) != 0);
    EXPECT_EQ(markarc::IsFileWritable(path), expected) << std::oct << mode;
  }
  EXPECT_FALSE(markarc::IsFileWritable((tree / "missing.a").string()));
}

// What a walk by an ordinary user prints and counts: the test process, which
// CI runs as root, gives up its rights in a child and lets that child walk.
struct UnprivilegedWalk {
  // Becomes true only when the child exited with 0 and at least a whole StampRun arrived; until
  // then the other two fields mean nothing.
  bool Ran = false;
  std::string Printed;
  markarc::StampRun Run;
};

UnprivilegedWalk StampTreeAsNobody(const std::string& folder, std::int32_t revision) {
  constexpr uid_t kNobody = 65534;
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // The user id goes last: once it is given up, the process may no longer change its groups.
    // _exit is used so that the child doesn't run the test program's exit handlers or flush its
    // inherited output buffers.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    markarc::StampRun run;
    run.Revision = revision;
    const std::string printed = StampTree(folder, run);
    // The record travels as raw bytes, followed by the text. This holds only while StampRun is
    // plain data; a string or vector member would arrive as pointers into the child's memory.
    const bool sent = write(channel[1], &run, sizeof run) == static_cast<ssize_t>(sizeof run) &&
                      write(channel[1], printed.data(), printed.size()) ==
                          static_cast<ssize_t>(printed.size());
    _exit(sent ? 0 : 4);
  }
  // While the parent holds its own copy of the write end, read would never report the end and the
  // loop below would hang.
  close(channel[1]);
  UnprivilegedWalk walk;
  std::string received;
  char chunk[4096];
  // The pipe is drained before waitpid, because a child with more output than the pipe can hold
  // would block in write and never exit.
  for (ssize_t got; (got = read(channel[0], chunk, sizeof chunk)) > 0;) {
    received.append(chunk, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.size() < sizeof walk.Run) return walk;
  std::memcpy(&walk.Run, received.data(), sizeof walk.Run);
  // Everything after the fixed-size record is text, so no length has to be sent.
  walk.Printed = received.substr(sizeof walk.Run);
  walk.Ran = true;
  return walk;
}

TEST(Rewrite, AnOrdinaryUserStampsOnlyWhatTheRightsAllow) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to build a tree of another owner's files";
  fwtest::TempDir tree;
  const auto setMode = [&](const char* name, fs::perms mode) {
    fs::permissions(tree / name, mode, fs::perm_options::replace);
  };
  using fs::perms;
  const perms rw = perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                   perms::others_read | perms::others_write;
  const perms r = perms::owner_read | perms::group_read | perms::others_read;
  // This is 0755: others may list and enter the folder but not create files in it.
  const perms openFolder = perms::owner_all | perms::group_read | perms::group_exec |
                           perms::others_read | perms::others_exec;
  const auto closedAway = PutLibraryArchive(tree / "closed/lib.a");
  const auto unreadable = PutLibraryArchive(tree / "unreadable.a");
  const auto notMine = PutLibraryArchive(tree / "shared/not_mine.a");
  const auto open = PutLibraryArchive(tree / "shared/open.a");
  const auto inLockedFolder = PutLibraryArchive(tree / "locked/open.a");
  setMode("", openFolder);
  setMode("closed", perms::owner_all);      // may not be listed
  setMode("unreadable.a", perms::owner_read | perms::owner_write);
  setMode("shared", perms::all);            // anyone may add files here
  // Mode 0644 in a folder open to all: a rename needs rights on the folder, not on the file, so
  // only the check of the file's own write permission keeps this archive from being replaced.
  setMode("shared/not_mine.a", r | perms::owner_write);
  setMode("shared/open.a", rw);
  setMode("locked", openFolder);            // no temporary file can be made here
  setMode("locked/open.a", rw);

  const UnprivilegedWalk walk = StampTreeAsNobody(tree.Path().string(), 55);
  ASSERT_TRUE(walk.Ran);
  const std::string root = tree.Path().string();
  // The closed folder and the unreadable archive yield no message; only archives that could be
  // read but not rewritten are reported.
  EXPECT_EQ(walk.Printed, "[ERROR] Cannot modify " + root + "/locked/open.a!\r\n"
                          "[ERROR] Cannot modify " + root + "/shared/not_mine.a!\r\n");
  EXPECT_EQ(walk.Run.FilesChanged, 1);
  EXPECT_EQ(walk.Run.ModifyFailed, 1u);
  EXPECT_EQ(fwtest::ReadFile(tree / "closed/lib.a"), closedAway.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "unreadable.a"), unreadable.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "shared/not_mine.a"), notMine.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "locked/open.a"), inLockedFolder.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "shared/open.a"), StampedBytes(open, 55));
  // The replacement was created by another user and must still end up with the full 0666.
  EXPECT_EQ(fs::status(tree / "shared/open.a").permissions(), rw);
  EXPECT_EQ(NamesIn(tree / "shared"), (std::vector<std::string>{"not_mine.a", "open.a"}));
  EXPECT_EQ(NamesIn(tree / "locked"), std::vector<std::string>{"open.a"});
}

TEST(Rewrite, AnArchiveThatIsRunningCannotBeOpenedForWriting) {
  // A program being run may not be opened for writing, not even by root: a
  // real refusal to open for writing, with the write bits all present.
  fwtest::TempDir tree;
  const auto program = tree / "busy.a";
  fs::copy_file("/bin/sleep", program);
  fwtest::Bytes bytes = fwtest::ReadFile(program);
  const fwtest::Bytes record = fwtest::MakeLibVersionRecord();
  // Bytes after the end of an executable don't stop it from running, so the file is both a working
  // program and something with a version record to stamp.
  bytes.insert(bytes.end(), record.begin(), record.end());
  bytes.insert(bytes.end(), 16, 0);
  fwtest::WriteFile(program, bytes);
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(program.c_str(), "busy.a", "5", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the program runs (its executable is mapped) before trying.
  bool running = false;
  // Waits at most 200 times 10 ms, about 2 seconds, well within the 5 the program sleeps. Until
  // execl succeeds the link names the test program itself, so equality proves the switch; a failed
  // read gives an empty path and counts as not running.
  for (int i = 0; i < 200 && !running; ++i) {
    usleep(10000);
    std::error_code ec;
    running = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == program;
  }
  // Asked of the system directly, so that the program's own check is what is tested.
  const int probe = running ? ::open(program.c_str(), O_WRONLY) : -1;
  const bool refused = running && probe < 0 && errno == ETXTBSY;
  if (probe >= 0) close(probe);
  markarc::StampRun run;
  // Stamping must happen while the child is alive, since the refusal ends with it.
  const std::string printed = refused ? StampTree(tree.Path().string(), run) : "";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The skip comes after the kill and the wait, so that leaving early doesn't abandon a running
  // child.
  if (!refused) GTEST_SKIP() << "this system lets a running program be opened for writing";

  EXPECT_EQ(printed, "[ERROR] Cannot modify " + program.string() + "!\r\n");
  EXPECT_EQ(run.ModifyFailed, 1u);
  EXPECT_EQ(fwtest::ReadFile(program), bytes);
}

}  // namespace
}  // namespace markarc_test
