// The console over a pipe or a file: how a number is read, what a discard
// drops, and which byte a key read takes; on Windows, which of the codes
// that _getch gives make a key.
#include "markarc/console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace markarc_test {
namespace {

// A stream holding `text`, as standard input would hold piped bytes.
class InputStream {
 public:
  explicit InputStream(const std::string& text) : file_(fwtest::TemporaryStream()) {
    std::fwrite(text.data(), 1, text.size(), file_);
    std::rewind(file_);
  }
  ~InputStream() { std::fclose(file_); }
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  std::FILE* Get() const { return file_; }

 private:
  std::FILE* file_;
};

struct ReadCase {
  const char* Input;
  int Converted;
  std::int32_t Value;  // looked at only when one value was converted
  int NextKey;         // what a key read takes right after the number
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.Input)); }

const ReadCase kReadCases[] = {
    {"42\ny\n", 1, 42, 'y'},
    {"  \n\t -7\nn\n", 1, -7, 'n'},
    {"+5 and more\nY\n", 1, 5, 'Y'},
    {"12abc\nq\n", 1, 12, 'q'},  // the rest of the number's line is no key
    {"abc\nz\n", 0, 0, 'z'},
    {"- 5\nk\n", 0, 0, 'k'},
    {"2147483647\n", 1, INT32_MAX, markarc::kEndOfInput},
    {"-2147483648\nx", 1, INT32_MIN, 'x'},
    {"2147483648\nk\n", 0, 0, 'k'},
    {"-2147483649\nk\n", 0, 0, 'k'},
    {"99999999999999999999999\nk\n", 0, 0, 'k'},
    {"007\n", 1, 7, markarc::kEndOfInput},
    {"42", 1, 42, markarc::kEndOfInput},
    {"42\n\ny\n", 1, 42, '\n'},  // an empty line is a key like any other
    {"", markarc::kEndOfInput, 0, markarc::kEndOfInput},
    {" \n\n\t\n", markarc::kEndOfInput, 0, markarc::kEndOfInput},
    {"-", markarc::kEndOfInput, 0, markarc::kEndOfInput},
};

class StreamRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StreamRead, ConvertsLikeDecimalScanAndTakesTheKeyFromTheNextLine) {
  const ReadCase& c = GetParam();
  InputStream in(c.Input);
  markarc::StreamConsole console(in.Get());
  std::int32_t value = 0;
  EXPECT_EQ(console.ReadDecimal(value), c.Converted);
  if (c.Converted == 1) {
    EXPECT_EQ(value, c.Value);
  }
  EXPECT_EQ(console.ReadKey(), c.NextKey);
}

INSTANTIATE_TEST_SUITE_P(Inputs, StreamRead, ::testing::ValuesIn(kReadCases));

TEST(StreamConsole, DiscardDropsOnlyTheLineThatAReadLeftPartlyRead) {
  InputStream in("junk here\n42\n7\n");
  markarc::StreamConsole console(in.Get());
  std::int32_t value = 0;
  console.DiscardPendingInput();  // nothing read yet: the first line stays
  EXPECT_EQ(console.ReadDecimal(value), 0);
  console.DiscardPendingInput();
  ASSERT_EQ(console.ReadDecimal(value), 1);
  EXPECT_EQ(value, 42);
  console.DiscardPendingInput();  // only the line end behind 42
  ASSERT_EQ(console.ReadDecimal(value), 1);
  EXPECT_EQ(value, 7);
  console.DiscardPendingInput();
  console.DiscardPendingInput();
  EXPECT_EQ(console.ReadDecimal(value), markarc::kEndOfInput);
}

TEST(StreamConsole, AKeyLineIsConsumedWhole) {
  InputStream in("yes please\nno\n");
  markarc::StreamConsole console(in.Get());
  EXPECT_EQ(console.ReadKey(), 'y');
  EXPECT_EQ(console.ReadKey(), 'n');
  EXPECT_EQ(console.ReadKey(), markarc::kEndOfInput);
}

#ifdef _WIN32
// The console's key codes from a pipe: what _getch and _kbhit give at a
// console, the test gives from the bytes it wrote there.
int gKeyCodes = -1;

int NextKeyCode() {
  unsigned char code = 0;
  return _read(gKeyCodes, &code, 1) == 1 ? code : markarc::kEndOfInput;
}

int KeyCodeWaiting() {
  DWORD waiting = 0;
  const auto pipe = reinterpret_cast<HANDLE>(_get_osfhandle(gKeyCodes));
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0;
}

TEST(ConsoleKeys, TheScanCodeBehindAnExtendedKeyIsNoKeyOfItsOwn) {
  int ends[2];
  ASSERT_EQ(_pipe(ends, 64, _O_BINARY), 0);
  // Shift+F6, Alt+2, Home, then n, then a lone 0xE0 as a character.
  const unsigned char codes[] = {0x00, 'Y', 0x00, 'y', 0xE0, 0x47, 'n', 0xE0};
  ASSERT_EQ(_write(ends[1], codes, sizeof codes), static_cast<int>(sizeof codes));
  _close(ends[1]);
  gKeyCodes = ends[0];
  for (const int key : {0x00, 0x00, 0xE0, static_cast<int>('n'), 0xE0, markarc::kEndOfInput}) {
    EXPECT_EQ(markarc::ReadConsoleKey(NextKeyCode, KeyCodeWaiting), key);
  }
  _close(ends[0]);
}
#endif

}  // namespace
}  // namespace markarc_test
