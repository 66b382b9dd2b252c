// The terminal console on POSIX systems: the number in the terminal's own
// line mode, the key with line mode and echo off, the mode put back on every
// way out and while the program is stopped with Ctrl-Z.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "markarc/console.h"
#include "markarc/decimal_input.h"

namespace markarc {
namespace {

// Shared with the signal handlers, which may touch nothing but these.
struct termios gSavedMode;  // the terminal as found, in line mode
struct termios gRawMode;    // while a key is awaited
int gTerminalFd = -1;
volatile std::sig_atomic_t gRawModeActive = 0;
struct sigaction gStopAction;  // ours, put back after each stop

// Signals that end the program; SIGTSTP and SIGCONT, which stop and resume
// it, are handled apart.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGCONT};

// Puts the terminal back the way it was, then lets the signal do what it
// would have done had we not been here.
extern "C" void RestoreTerminalAndReraise(int sig) {
  if (gRawModeActive) tcsetattr(gTerminalFd, TCSANOW, &gSavedMode);
  gRawModeActive = 0;
  signal(sig, SIG_DFL);
  raise(sig);
}

// Resumed (fg) while a key is awaited: silent single keys again.
extern "C" void ReenterRawMode(int) {
  const int savedErrno = errno;
  if (gRawModeActive) tcsetattr(gTerminalFd, TCSANOW, &gRawMode);
  errno = savedErrno;
}

// Ctrl-Z: the shell gets its terminal back in line mode, then the program
// stops as it would have without us. When it goes on, raw mode returns: by
// the SIGCONT handler, or here, where the stop did not happen at all (a
// process group without a shell to resume it is not stopped).
extern "C" void RestoreTerminalAndStop(int) {
  const int savedErrno = errno;
  if (gRawModeActive) tcsetattr(gTerminalFd, TCSANOW, &gSavedMode);
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &gStopAction, nullptr);
  if (gRawModeActive) tcsetattr(gTerminalFd, TCSANOW, &gRawMode);
  errno = savedErrno;
}

// Holds back the signals whose handlers touch the terminal while the mode
// and the flag that tells it change together.
class TerminalSignalsHeld {
 public:
  TerminalSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : kEndingSignals) sigaddset(&held, sig);
    for (int sig : kStopSignals) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~TerminalSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  TerminalSignalsHeld(const TerminalSignalsHeld&) = delete;
  TerminalSignalsHeld& operator=(const TerminalSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

struct sigaction HandlerAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A read interrupted by a stop and resume goes on waiting for its key.
  action.sa_flags = SA_RESTART;
  return action;
}

class TerminalConsole final : public Console {
 public:
  explicit TerminalConsole(int fd) : fd_(fd) {
    gTerminalFd = fd;
    const struct sigaction ending = HandlerAction(RestoreTerminalAndReraise);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      Install(kEndingSignals[i], ending, previousEnding_[i]);
    }
    gStopAction = HandlerAction(RestoreTerminalAndStop);
    Install(SIGTSTP, gStopAction, previousStop_[0]);
    Install(SIGCONT, HandlerAction(ReenterRawMode), previousStop_[1]);
  }

  ~TerminalConsole() override {
    LeaveRawMode();
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &previousEnding_[i], nullptr);
    }
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      sigaction(kStopSignals[i], &previousStop_[i], nullptr);
    }
  }

  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void DiscardPendingInput() override {
    length_ = position_ = 0;
    tcflush(fd_, TCIFLUSH);
  }

  int ReadDecimal(std::int32_t& value) override { return ParseDecimal(*this, value); }

  int ReadKey() override {
    if (!EnterRawMode()) return kEndOfInput;
    unsigned char key = 0;
    ssize_t got;
    do got = read(fd_, &key, 1); while (got < 0 && errno == EINTR);
    LeaveRawMode();
    return got == 1 ? key : kEndOfInput;
  }

  // The byte source of ParseDecimal: whole lines as the terminal hands them over.
  int Next() {
    if (position_ == length_) {
      ssize_t got;
      do got = read(fd_, buffer_, sizeof buffer_); while (got < 0 && errno == EINTR);
      if (got <= 0) return EOF;
      length_ = static_cast<std::size_t>(got);
      position_ = 0;
    }
    return buffer_[position_++];
  }
  void PutBack(int) {
    if (position_ > 0) --position_;
  }

 private:
  // A signal the caller chose to ignore (nohup, a background job) stays ignored.
  static void Install(int sig, const struct sigaction& action, struct sigaction& previous) {
    sigaction(sig, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
  }

  bool EnterRawMode() {
    const TerminalSignalsHeld held;
    if (tcgetattr(fd_, &gSavedMode) != 0) return false;
    gRawMode = gSavedMode;
    gRawMode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    gRawMode.c_cc[VMIN] = 1;
    gRawMode.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &gRawMode) != 0) return false;
    gRawModeActive = 1;
    return true;
  }

  void LeaveRawMode() {
    const TerminalSignalsHeld held;
    if (!gRawModeActive) return;
    tcsetattr(fd_, TCSANOW, &gSavedMode);
    gRawModeActive = 0;
  }

  int fd_;
  unsigned char buffer_[4096];
  std::size_t length_ = 0;
  std::size_t position_ = 0;
  struct sigaction previousEnding_[std::size(kEndingSignals)] {};
  struct sigaction previousStop_[std::size(kStopSignals)] {};
};

}  // namespace

std::unique_ptr<Console> OpenStandardConsole() {
  if (!IsTerminal(stdin)) return std::make_unique<StreamConsole>(stdin);
  return std::make_unique<TerminalConsole>(STDIN_FILENO);
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace markarc
