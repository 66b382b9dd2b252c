// The console services the dialogue needs: discard pending input, read one
// signed decimal number, read one key without echo.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace markarc {

// What ReadDecimal and ReadKey return when the input has ended.
inline constexpr int kEndOfInput = -1;

class Console {
 public:
  virtual ~Console() = default;

  // Drops whatever the user typed ahead or a read left behind.
  virtual void DiscardPendingInput() = 0;

  // Skips white space and converts an optionally signed decimal number.
  // Returns the count of values converted (1, or 0 when the input does not
  // begin with a number or the number lies outside the signed 32-bit range),
  // or kEndOfInput when the input ends before anything could be converted.
  virtual int ReadDecimal(std::int32_t& value) = 0;

  // One key, not shown: its code 0..255, or kEndOfInput.
  virtual int ReadKey() = 0;
};

// For standard input that is a pipe or a file, so that scripts can drive the
// dialogue: the number is read from the stream; discarding drops the rest of
// a line that a read left partly read; a key is the first byte of the next
// line (the rest of the number's line is skipped first, and the rest of the
// key's line is consumed with it).
class StreamConsole final : public Console {
 public:
  explicit StreamConsole(std::FILE* in) : in_(in) {}
  void DiscardPendingInput() override;
  int ReadDecimal(std::int32_t& value) override;
  int ReadKey() override;

 private:
  void SkipRestOfLine();

  std::FILE* in_;
  bool lineStarted_ = false;  // bytes of the current line were read, its end not yet
};

// Standard input as this process finds it: a terminal gets the terminal
// console (raw key reads, mode restored on every way out), anything else the
// stream console.
std::unique_ptr<Console> OpenStandardConsole();

// True when `stream` is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

#ifdef _WIN32
// One key from the codes that _getch gives (`next`). A key without a
// character of its own (a function key, an arrow, Alt with a digit) comes as
// 0 or 0xE0 and then its scan code, which is read and dropped here, so that
// it never counts as a key: Shift+F6 would be 'Y'. The scan code is read
// only where `waiting` says that a code is already there, since a character
// whose code is 0xE0 ('a' with a grave accent in code page 1252) comes alone.
int ReadConsoleKey(int (*next)(), int (*waiting)());
#endif

}  // namespace markarc
