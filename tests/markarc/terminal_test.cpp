// The built program on a pseudo-terminal, as a person at a keyboard sees it:
// the number echoed as typed, the key never shown, the terminal's mode back
// to what it was however the program ends.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/markarc/dialogue_texts.h"
#include "tests/markarc/library_tree.h"
#include "tests/support/process.h"
#include "tests/support/tool_under_test.h"

namespace markarc_test {
namespace {

using Clock = std::chrono::steady_clock;
// The Windows console is no pseudo-terminal: wine's console programs read
// keys from a Windows console, which a test on Linux cannot type into.
constexpr const char* kNoTerminalUnderWine = "its console is no POSIX terminal that a test can type into";
constexpr auto kPatience = std::chrono::seconds(10);

// How the program runs on the terminal: alone, as the session's leader, or
// as a job that a shell started, in a process group of its own in the
// foreground, which Ctrl-Z stops. (A session leader's group has no shell to
// resume it, so the system does not stop it.)
enum class Session { ProgramAlone, ProgramAsAJob };

// Stands in for the shell: puts the program in the foreground as a job of
// its own, waits for it, and ends as it ended.
[[noreturn]] void RunAsForegroundJob(const std::string& folder, int reportPid) {
  int go[2];
  if (pipe(go) != 0) _exit(127);
  const pid_t job = fork();
  if (job == 0) {
    close(go[1]);
    char ready;
    if (read(go[0], &ready, 1) != 1) _exit(127);  // in the foreground first
    execl(fwtest::Markarc().Program().c_str(), "markarc", folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  const bool reported = write(reportPid, &job, sizeof job) == static_cast<ssize_t>(sizeof job);
  if (!reported || write(go[1], "g", 1) != 1) _exit(127);
  int status = 0;
  while (waitpid(job, &status, 0) < 0) {
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// One run of the program with a pseudo-terminal as its controlling terminal
// and standard streams. The test keeps its own handle on the terminal side,
// so the terminal's mode can be read even after the program has ended.
class TerminalRun {
 public:
  explicit TerminalRun(const std::string& folder, Session session = Session::ProgramAlone) {
    int report[2] = {-1, -1};
    if (session == Session::ProgramAsAJob && pipe(report) != 0) return;
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (session == Session::ProgramAsAJob) RunAsForegroundJob(folder, report[1]);
      execl(fwtest::Markarc().Program().c_str(), "markarc", folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    program_ = pid_;
    if (session == Session::ProgramAsAJob) {
      close(report[1]);
      if (pid_ > 0 && read(report[0], &program_, sizeof program_) != static_cast<ssize_t>(sizeof program_)) {
        program_ = -1;
      }
      close(report[0]);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool Started() const { return pid_ > 0 && terminal_ >= 0 && program_ > 0; }
  // The program itself, which in a job is not the session's leader.
  pid_t Pid() const { return program_; }

  // Stopped, as by Ctrl-Z: the state letter of /proc/PID/stat is 'T'.
  bool AwaitStopped() const {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t end = line.rfind(')');
      if (end != std::string::npos && line.compare(end, 3, ") T") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  void SetLocalModes(tcflag_t modes) const {
    termios mode{};
    tcgetattr(terminal_, &mode);
    mode.c_lflag = modes;
    tcsetattr(terminal_, TCSANOW, &mode);
  }

  // Everything shown since the last call, once it ends with `text`; what has
  // arrived so far when the program goes quiet for too long.
  std::string ShownUpTo(const std::string& text) {
    // Stops early once the program has ended and closed its side.
    fwtest::ReadUntilEndsWith(master_, text, pending_);
    std::string shown;
    shown.swap(pending_);
    return shown;
  }

  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  tcflag_t LocalModes() const {
    termios mode{};
    tcgetattr(terminal_, &mode);
    return mode.c_lflag;
  }

  // The program reads its key with echo and line editing off; a key typed
  // before that would be echoed by the terminal itself.
  bool AwaitKeyRead() const {
    const auto deadline = Clock::now() + kPatience;
    while ((LocalModes() & (ICANON | ECHO)) != 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  pid_t pid_ = -1;
  pid_t program_ = -1;
  bool ended_ = false;
  std::string pending_;
};

// Waits for the prompt, types `number` and Enter, and waits for the question
// about it. Returns the terminal's local modes as they were at the prompt.
tcflag_t AnswerThePrompt(TerminalRun& run, const std::string& number) {
  run.ShownUpTo(kPrompt);
  const tcflag_t lineMode = run.LocalModes();
  run.Type(number + "\r");
  run.ShownUpTo(QuestionText(number));
  return lineMode;
}

// The run ended by itself with status 0 and left the terminal's local modes
// as the shell had them.
void ExpectFinishedWithTheTerminalAsItWas(TerminalRun& run, tcflag_t lineMode) {
  const int status = run.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.LocalModes(), lineMode);
}

TEST(OnATerminal, NumberWithEnterThenKeysWithoutEnterAndNeverEchoed) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Markarc(), kNoTerminalUnderWine);
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string dir = tree.Path().string();
  TerminalRun run(dir);
  ASSERT_TRUE(run.Started());

  EXPECT_EQ(run.ShownUpTo(kPrompt), "Parsing Folder: " + dir + "\r\r\n" + kPrompt);
  const tcflag_t lineMode = run.LocalModes();
  ASSERT_NE(lineMode & ICANON, 0u);
  ASSERT_NE(lineMode & ECHO, 0u);

  run.Type("42\r");
  EXPECT_EQ(run.ShownUpTo(QuestionText("42")), "42\r\n" + QuestionText("42"));
  ASSERT_TRUE(run.AwaitKeyRead());
  run.Type("x");
  EXPECT_EQ(run.ShownUpTo(QuestionText("42")), "\r\n" + QuestionText("42"));
  ASSERT_TRUE(run.AwaitKeyRead());
  run.Type("N");
  EXPECT_EQ(run.ShownUpTo(kPrompt), "\r\n" + kPrompt);
  EXPECT_EQ(run.LocalModes(), lineMode) << "line mode is back for the number";

  run.Type("7\r");
  EXPECT_EQ(run.ShownUpTo(QuestionText("7")), "7\r\n" + QuestionText("7"));
  ASSERT_TRUE(run.AwaitKeyRead());
  run.Type("Y");
  EXPECT_EQ(run.ShownUpTo("Finished.\r\n"), "\r\nFinished.\r\n");

  ExpectFinishedWithTheTerminalAsItWas(run, lineMode);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 7));
}

TEST(OnATerminal, CtrlZAtTheQuestionGivesTheTerminalBackAndFgTakesItAgain) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Markarc(), kNoTerminalUnderWine);
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  TerminalRun run(tree.Path().string(), Session::ProgramAsAJob);
  ASSERT_TRUE(run.Started());
  const tcflag_t lineMode = AnswerThePrompt(run, "8");
  ASSERT_TRUE(run.AwaitKeyRead());

  run.Type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(run.AwaitStopped());
  EXPECT_EQ(run.LocalModes(), lineMode) << "the shell gets its terminal back as it was";

  // What a shell does for "fg": its own modes stay, the job is continued.
  run.SetLocalModes(lineMode);
  kill(run.Pid(), SIGCONT);
  ASSERT_TRUE(run.AwaitKeyRead()) << "raw again for the key";
  run.Type("y");
  EXPECT_EQ(run.ShownUpTo("Finished.\r\n"), "\r\nFinished.\r\n") << "one key, not echoed, no Enter";

  ExpectFinishedWithTheTerminalAsItWas(run, lineMode);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 8));
}

TEST(OnATerminal, CtrlZWithoutAShellToStopItKeepsTheQuestionGoing) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Markarc(), kNoTerminalUnderWine);
  // Alone on the terminal the program is not stopped at all; the key read
  // must go on in raw mode as if nothing had happened.
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  TerminalRun run(tree.Path().string());
  ASSERT_TRUE(run.Started());
  AnswerThePrompt(run, "9");
  ASSERT_TRUE(run.AwaitKeyRead());
  run.Type("\x1a");
  // The stop's handler gives the terminal line mode and takes raw mode back
  // at once, and nothing outside shows when it has run: a key typed before
  // it would be echoed in that moment. So it is given time first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(run.AwaitKeyRead());
  run.Type("Y");
  EXPECT_EQ(run.ShownUpTo("Finished.\r\n"), "\r\nFinished.\r\n");
  const int status = run.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 9));
}

struct InterruptCase {
  const char* Name;
  const char* Keys;  // typed at the question, or empty
  int Signal;        // sent at the question when no keys are typed
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.Name; }

class Interrupted : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupted, AtTheQuestionRestoresTheTerminalAndStampsNothing) {
  FWTEST_SKIP_ON_WINDOWS(fwtest::Markarc(), kNoTerminalUnderWine);
  const InterruptCase& c = GetParam();
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  TerminalRun run(tree.Path().string());
  ASSERT_TRUE(run.Started());
  const tcflag_t lineMode = AnswerThePrompt(run, "5");
  ASSERT_TRUE(run.AwaitKeyRead());

  if (*c.Keys != '\0') {
    run.Type(c.Keys);
  } else {
    kill(run.Pid(), c.Signal);
  }
  const int status = run.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << "the program should end by the signal itself";
  EXPECT_EQ(WTERMSIG(status), c.Signal);
  EXPECT_EQ(run.LocalModes(), lineMode);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), archive.Data);
}

INSTANTIATE_TEST_SUITE_P(Ways, Interrupted,
                         ::testing::Values(InterruptCase{"CtrlC", "\x03", SIGINT},
                                           InterruptCase{"Terminate", "", SIGTERM},
                                           InterruptCase{"HangUp", "", SIGHUP}),
                         [](const auto& tp) { return std::string(tp.param.Name); });

}  // namespace
}  // namespace markarc_test
