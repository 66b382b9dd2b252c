// The dialogue in-process, with a scripted console: the prompt and question
// loop, the closing messages and the statuses.
#include "markarc/stamper_dialogue.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tests/markarc/dialogue_texts.h"
#include "tests/markarc/faulty_file_system.h"
#include "tests/markarc/stamp_tree.h"

namespace markarc_test {
namespace {

// Plays back numbers and keys; once a list runs dry the input has ended.
// Every call is noted, so the order of discards and reads can be checked.
class ScriptedConsole final : public markarc::Console {
 public:
  // One scripted answer to ReadDecimal. Converted is what the call returns, 1 for a number and 0
  // for input that is none; Value counts only with 1.
  struct Number {
    int Converted;
    std::int32_t Value;
  };
  ScriptedConsole(std::vector<Number> numbers, std::vector<int> keys)
      : numbers_(numbers.begin(), numbers.end()), keys_(keys.begin(), keys.end()) {}

  // The letters form the record that tests compare: a number confirmed by the first key reads
  // "DNK".
  void DiscardPendingInput() override { calls_ += 'D'; }
  // Leaves `value` alone unless a number was converted, so {0, 0} does not store its zero. The
  // call is noted before the list is checked, so a read that meets the end of input counts too.
  int ReadDecimal(std::int32_t& value) override {
    calls_ += 'N';
    if (numbers_.empty()) return markarc::kEndOfInput;
    const Number next = numbers_.front();
    numbers_.pop_front();
    if (next.Converted == 1) value = next.Value;
    return next.Converted;
  }
  // Hands the key over as scripted, without masking, so that 0x100 | 'y' reaches the dialogue
  // whole.
  int ReadKey() override {
    calls_ += 'K';
    if (keys_.empty()) return markarc::kEndOfInput;
    const int key = keys_.front();
    keys_.pop_front();
    return key;
  }
  const std::string& Calls() const { return calls_; }

 private:
  std::deque<Number> numbers_;
  std::deque<int> keys_;
  std::string calls_;
};

struct DialogueCase {
  const char* Name;
  std::vector<ScriptedConsole::Number> Numbers;
  std::vector<int> Keys;
  std::string Conversation;  // everything after the "Parsing Folder" line
  int Status;
  std::string Calls;
  // Number expected in the archive; empty means that its bytes must not change.
  std::optional<std::int32_t> Stamped;
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.Name; }

// Pending input is discarded before each number but not before a key: two failed numbers, then 5
// and 'y', give "DNDNDNK", while three other keys before 'y' give "DNKKKK". Of 0x100 | 'y', which
// is 0x179, the low eight bits are 0x79, again 'y'. A list that runs dry ends the run with -4 and
// no stamp; at the prompt a newline precedes the closing text, at the question none does.
const DialogueCase kDialogueCases[] = {
    {"NumberThenYes", {{1, 42}}, {'y'}, kPrompt + Question(42) + kFinished, 0, "DNK", 42},
    {"UpperCaseYes", {{1, 42}}, {'Y'}, kPrompt + Question(42) + kFinished, 0, "DNK", 42},
    {"NotANumberPromptsAgain",
     {{0, 0}, {0, 0}, {1, 5}}, {'y'},
     kPrompt + kPrompt + kPrompt + Question(5) + kFinished, 0, "DNDNDNK", 5},
    {"OtherKeyRepeatsTheQuestion",
     {{1, 8}}, {'x', '\r', ' ', 'y'},
     kPrompt + Question(8) + Question(8) + Question(8) + Question(8) + kFinished, 0, "DNKKKK", 8},
    {"NoAsksForANewNumber",
     {{1, 42}, {1, 43}, {1, 7}}, {'n', 'N', 'y'},
     kPrompt + Question(42) + kPrompt + Question(43) + kPrompt + Question(7) + kFinished, 0,
     "DNKDNKDNK", 7},
    {"OnlyTheLowEightBitsOfTheKeyCount", {{1, 3}}, {0x100 | 'y'}, kPrompt + Question(3) + kFinished, 0,
     "DNK", 3},
    {"NegativeNumber", {{1, -7}}, {'y'}, kPrompt + Question(-7) + kFinished, 0, "DNK", -7},
    {"EndOfInputAtThePrompt", {{0, 0}}, {}, kPrompt + kPrompt + "\n" + kEnded, -4, "DNDN", {}},
    {"EndOfInputAtTheQuestion", {{1, 9}}, {'x'}, kPrompt + Question(9) + Question(9) + kEnded, -4,
     "DNKK", {}},
    {"EndOfInputAfterNo", {{1, 9}}, {'n'}, kPrompt + Question(9) + kPrompt + "\n" + kEnded, -4,
     "DNKDN", {}},
};

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

// Runs each script on a real folder with one archive, so the last check covers both outcomes: the
// confirmed number is stamped, and a run that ends without a yes leaves the file byte for byte as
// it was.
TEST_P(Dialogue, AsksUntilConfirmedThenStampsOnce) {
  const DialogueCase& c = GetParam();
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string folder = tree.Path().string();
  const char* argv[] = {"markarc", folder.c_str()};
  ScriptedConsole console(c.Numbers, c.Keys);
  const DialogueRun run = RunDialogue(2, argv, console);

  EXPECT_EQ(run.Out, "Parsing Folder: " + folder + "\r\n" + c.Conversation);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Status, c.Status);
  EXPECT_EQ(console.Calls(), c.Calls);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), c.Stamped ? StampedBytes(archive, *c.Stamped) : archive.Data);
}

// GoogleTest accepts only unique names made of letters, digits and underscores here, so Name has
// to keep to that.
INSTANTIATE_TEST_SUITE_P(Scripts, Dialogue, ::testing::ValuesIn(kDialogueCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// The closing message and status after the walk, over different trees.
struct OutcomeCase {
  const char* Name;
  std::vector<std::pair<std::string, bool>> Archives;  // path, read-only
  bool StampedBefore;
  std::vector<std::string> Failing;  // archives named by error lines
  // Empty when an archive or folder failed: the run then prints neither closing message.
  std::string Closing;
  int Status;
  std::string RefusedFolder = {};  // a folder that may not be listed
  std::string Reason = {};         // why nothing was stamped, on standard error
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.Name; }

// The status is 0 when something was stamped and nothing failed, -3 when no placeholder was found,
// and -2 once an archive or folder failed, even beside one that can be stamped. Rows may stop at
// Status, since the fields after it have defaults.
const OutcomeCase kOutcomeCases[] = {
    {"OneStampable", {{"lib.a", false}}, false, {}, kFinished, 0},
    {"AllStampedBefore", {{"lib.a", false}, {"sub/two.a", false}}, true, {}, kNothing, -3, {},
     "no archive holds a placeholder (2 archives looked at)"},
    {"NoArchives", {}, false, {}, kNothing, -3, {},
     "no archive holds a placeholder (0 archives looked at)"},
    {"ReadOnlyBesideStampable", {{"a.a", true}, {"b.a", false}}, false, {"a.a"}, "", -2},
    {"OnlyReadOnly", {{"sub/ro.a", true}}, false, {"sub/ro.a"}, "", -2},
    // Archives there may still wait for their stamp: no "Finished." and no 0.
    {"UnlistedFolderBesideStampable", {{"lib.a", false}, {"locked/lib.a", false}}, false, {}, "", -2,
     "locked"},
};

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, FollowsFromTheWalk) {
  const OutcomeCase& c = GetParam();
  fwtest::TempDir tree;
  for (const auto& [path, readOnly] : c.Archives) {
    fwtest::LibVersionRecordText record;
    // A revision of 41 takes the placeholder's place, so the run with 42 finds nothing to replace.
    if (c.StampedBefore) record.RevisionField = fwtest::RevisionFieldBytes(41);
    PutLibraryArchive(tree / path, record);
    if (readOnly) MakeReadOnly(tree / path);
  }
  const std::string folder = tree.Path().string();
  const char* argv[] = {"markarc", folder.c_str()};
  ScriptedConsole console({{1, 42}}, {'y'});
  Faults faults;
  faults.RefusedFolder = c.RefusedFolder;
  FaultyFileSystem fileSystem(faults);
  const DialogueRun run = RunDialogue(2, argv, console, fileSystem);
  std::string errors;
  // Each row leads to at most one kind of line here: unlisted folder, failed archives or closing
  // reason. A row that mixed them would also fix their order on standard error.
  std::string reasons = c.RefusedFolder.empty() ? "" : UnlistedLine(fs::path(folder) / c.RefusedFolder, "Permission denied");
  for (const auto& path : c.Failing) {
    errors += ErrorLine(fs::path(folder) / path);
    reasons += ReasonLine(fs::path(folder) / path, kReadOnly);
  }
  EXPECT_EQ(run.Out, "Parsing Folder: " + folder + "\r\n" + kPrompt + Question(42) + errors + c.Closing);
  if (!c.Reason.empty()) reasons += "markarc: " + folder + ": " + c.Reason + "\r\n";
  EXPECT_EQ(run.Err, reasons);
  EXPECT_EQ(run.Status, c.Status);
}

INSTANTIATE_TEST_SUITE_P(Trees, Outcome, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// Where the start folder cannot be locked at all (NFS, some FUSE and CIFS
// mounts), the run goes on with the archives' own locks, and says so.
struct RunLockFailure {
  const char* Name;
  int Error;
};

void PrintTo(const RunLockFailure& c, std::ostream* os) { *os << c.Name; }

class RunLockFails : public ::testing::TestWithParam<RunLockFailure> {};

// Stamps first and lists second over the same tree. The order matters, because the listing expects
// an archive that no longer holds a placeholder.
TEST_P(RunLockFails, WithAWarningAndTheRunGoesOn) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string folder = tree.Path().string();
  Faults faults;
  faults.RunLockError = GetParam().Error;
  FaultyFileSystem fileSystem(faults);
  // The error text comes from the program's own description of the errno value, so the test does
  // not spell out the system's wording.
  const std::string warning = "markarc: " + folder + ": warning: cannot lock it against other runs: " +
                              markarc::DescribeSystemStatus({GetParam().Error}) + "; going on without that lock\r\n";

  const char* stamping[] = {"markarc", folder.c_str()};
  ScriptedConsole console({{1, 42}}, {'y'});
  const DialogueRun run = RunDialogue(2, stamping, console, fileSystem);
  EXPECT_EQ(run.Out, "Parsing Folder: " + folder + "\r\n" + kPrompt + Question(42) + kFinished);
  EXPECT_EQ(run.Err, warning);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 42));

  const char* listing[] = {"markarc", "-n", folder.c_str()};
  // An empty script: if -n asked for a number, it would get the end of input at once.
  ScriptedConsole unused({}, {});
  const DialogueRun listed = RunDialogue(3, listing, unused, fileSystem);
  EXPECT_EQ(listed.Out, "");
  EXPECT_EQ(listed.Err, warning + "markarc: " + folder + ": no archive holds a placeholder (1 archive looked at)\r\n");
  EXPECT_EQ(listed.Status, -3);
}

// EOPNOTSUPP and ENOTSUP are the same number on Linux but may differ elsewhere, so both are
// listed, each under its own name.
INSTANTIATE_TEST_SUITE_P(Errors, RunLockFails,
                         ::testing::Values(RunLockFailure{"BadDescriptor", EBADF}, RunLockFailure{"NoLocks", ENOLCK},
                                           RunLockFailure{"NotSupported", EOPNOTSUPP},
                                           RunLockFailure{"NotSupportedAlike", ENOTSUP},
                                           RunLockFailure{"Invalid", EINVAL}, RunLockFailure{"NotImplemented", ENOSYS},
                                           RunLockFailure{"Refused", EACCES}),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// The console holds a number and a yes, so the empty call record shows that it was not asked even
// with answers waiting. As a plain TEST this stays apart from the parameterized suite, which runs
// as Scripts/Dialogue.
TEST(Dialogue, UsageTouchesNeitherConsoleNorFiles) {
  const char* noArgs[] = {"markarc"};
  const char* help[] = {"markarc", "/?"};
  const char* two[] = {"markarc", "a", "b"};
  const std::pair<int, const char* const*> calls[] = {{1, noArgs}, {2, help}, {3, two}};
  for (const auto& call : calls) {
    ScriptedConsole console({{1, 1}}, {'y'});
    const DialogueRun run = RunDialogue(call.first, call.second, console);
    EXPECT_EQ(run.Out, kUsage);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Status, -1);
    EXPECT_EQ(console.Calls(), "");
  }
}

// Each case pairs a start argument with the message expected after "markarc: ". The "Parsing
// Folder" line still appears, with the argument as given, trailing slash included.
TEST(Dialogue, AStartThatCannotBeWalkedEndsTheRunBeforeAnyQuestion) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string root = tree.Path().string();
  std::vector<std::pair<std::string, std::string>> cases = {
      {root + "/missing", root + "/missing: No such file or directory"},
      {root + "/lib.a", root + "/lib.a: Not a directory"},
      {root + "/lib.a/", root + "/lib.a/: Not a directory"},
  };
#ifndef _WIN32
  // Another run's lock, taken as markarc takes it: on the folder itself. (On
  // Windows the lock is a mutex that this very process could take again; the
  // command-line tests run two processes.)
  const int otherRun = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(otherRun, 0);
  cases.push_back({root, root + ": in use by another markarc run"});
  // flock ties a lock to the open file, not to the process, so this descriptor conflicts with the
  // one that the run opens, though both belong to this process. It must stay open until the loop
  // is over.
  ASSERT_EQ(flock(otherRun, LOCK_EX | LOCK_NB), 0);
  // A link that another user made, to send the run elsewhere.
  fwtest::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.Path(), tree / "theirs");
  // lchown changes the link itself, not the folder it points to. Giving a file away normally takes
  // root, so without that right the case is left out.
  if (lchown((tree / "theirs").c_str(), kNobody, kNobody) == 0) {
    cases.push_back({root + "/theirs", root + "/theirs: the symbolic link " + root +
                                           "/theirs belongs to user 65534, neither root nor the user running markarc"});
  }
#endif
  for (const auto& [start, message] : cases) {
    const char* argv[] = {"markarc", start.c_str()};
    ScriptedConsole console({{1, 1}}, {'y'});
    const DialogueRun run = RunDialogue(2, argv, console);
    EXPECT_EQ(run.Out, "Parsing Folder: " + start + "\r\n");
    EXPECT_EQ(run.Err, "markarc: " + message + "\r\n");
    EXPECT_EQ(run.Status, -1);
    EXPECT_EQ(console.Calls(), "") << start;
  }
#ifndef _WIN32
  // Closing the only descriptor of that open file also releases the lock.
  close(otherRun);
#endif
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), archive.Data);
}

}  // namespace
}  // namespace markarc_test
