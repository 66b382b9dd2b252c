#include "markarc/console.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#endif

namespace markarc {
namespace {

bool IsWhiteSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The conversion "%d" makes, over any source of bytes that can take one byte
// back. It consumes every digit of an over-long number, so that the rest of
// the line is what a following discard drops.
template <class ByteSource>
int ParseDecimal(ByteSource& source, std::int32_t& value) {
  int c = source.Next();
  while (c != EOF && IsWhiteSpace(c)) c = source.Next();
  if (c == EOF) return kEndOfInput;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = source.Next();
    if (c == EOF) return kEndOfInput;
  }
  if (!IsDigit(c)) {
    source.PutBack(c);
    return 0;
  }
  // The magnitude of INT32_MIN is the largest one allowed.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  bool outOfRange = false;
  for (; IsDigit(c); c = source.Next()) {
    if (!outOfRange) {
      magnitude = magnitude * 10 + (c - '0');
      outOfRange = magnitude > (negative ? kLimit : kLimit - 1);
    }
  }
  if (c != EOF) source.PutBack(c);
  if (outOfRange) return 0;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return 1;
}

struct StdioSource {
  std::FILE* In;
  int Next() { return std::getc(In); }
  void PutBack(int c) { std::ungetc(c, In); }
};

}  // namespace

void StreamConsole::SkipRestOfLine() {
  int c;
  do c = std::getc(in_); while (c != EOF && c != '\n');
  lineStarted_ = false;
}

void StreamConsole::DiscardPendingInput() {
  if (lineStarted_) SkipRestOfLine();
}

int StreamConsole::ReadDecimal(std::int32_t& value) {
  StdioSource source{in_};
  const int converted = ParseDecimal(source, value);
  // Every read that returns stops inside a line: on the byte that did not
  // convert or on the one behind the number (its line end at the least).
  lineStarted_ = converted != kEndOfInput;
  return converted;
}

int StreamConsole::ReadKey() {
  if (lineStarted_) SkipRestOfLine();
  const int key = std::getc(in_);
  if (key == EOF) return kEndOfInput;
  if (key != '\n') SkipRestOfLine();
  return key;
}

#ifdef _WIN32

namespace {

// The console keyboard of Windows: the number through the C runtime, the key
// with _getch, which neither echoes nor waits for Enter.
class TerminalConsole final : public Console {
 public:
  void DiscardPendingInput() override {
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    // What the runtime already buffered of the current line goes too.
    if (lineStarted_) {
      int c;
      do c = std::getc(stdin); while (c != EOF && c != '\n');
    }
    lineStarted_ = false;
  }
  int ReadDecimal(std::int32_t& value) override {
    StdioSource source{stdin};
    const int converted = ParseDecimal(source, value);
    lineStarted_ = converted != kEndOfInput;
    return converted;
  }
  int ReadKey() override { return _getch() & 0xFF; }

 private:
  bool lineStarted_ = false;
};

bool IsTerminal() { return _isatty(_fileno(stdin)) != 0; }

}  // namespace

#else

namespace {

// Shared with the signal handler, which may touch nothing but these.
struct termios gSavedMode;
int gTerminalFd = -1;
volatile std::sig_atomic_t gRawModeActive = 0;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Puts the terminal back the way it was, then lets the signal do what it
// would have done had we not been here.
extern "C" void RestoreTerminalAndReraise(int sig) {
  if (gRawModeActive) tcsetattr(gTerminalFd, TCSANOW, &gSavedMode);
  gRawModeActive = 0;
  signal(sig, SIG_DFL);
  raise(sig);
}

// The terminal in its own line mode for the number, so the user sees and can
// correct what they type; raw and silent only while one key is read.
class TerminalConsole final : public Console {
 public:
  explicit TerminalConsole(int fd) : fd_(fd) {
    gTerminalFd = fd;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndReraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      sigaction(kRestoringSignals[i], nullptr, &previous_[i]);
      // A signal the caller chose to ignore (nohup, a background job) stays ignored.
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kRestoringSignals[i], &action, nullptr);
    }
  }

  ~TerminalConsole() override {
    LeaveRawMode();
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      sigaction(kRestoringSignals[i], &previous_[i], nullptr);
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
  bool EnterRawMode() {
    if (tcgetattr(fd_, &gSavedMode) != 0) return false;
    struct termios raw = gSavedMode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Marked active first: a signal between the two lines must restore too.
    gRawModeActive = 1;
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
      gRawModeActive = 0;
      return false;
    }
    return true;
  }

  void LeaveRawMode() {
    if (!gRawModeActive) return;
    tcsetattr(fd_, TCSANOW, &gSavedMode);
    gRawModeActive = 0;
  }

  int fd_;
  unsigned char buffer_[4096];
  std::size_t length_ = 0;
  std::size_t position_ = 0;
  struct sigaction previous_[std::size(kRestoringSignals)] {};
};

bool IsTerminal() { return isatty(STDIN_FILENO) != 0; }

}  // namespace

#endif

std::unique_ptr<Console> OpenStandardConsole() {
  if (!IsTerminal()) return std::make_unique<StreamConsole>(stdin);
#ifdef _WIN32
  return std::make_unique<TerminalConsole>();
#else
  return std::make_unique<TerminalConsole>(STDIN_FILENO);
#endif
}

}  // namespace markarc
