// The console keyboard of Windows: the number through the C runtime in the
// console's line mode, the key with _getch, which neither echoes nor waits
// for Enter. The console's input mode is left as it was found, Ctrl-C included.
#include <conio.h>
#include <io.h>
#include <windows.h>

#include "markarc/console.h"

namespace markarc {
namespace {

// What ending the program by Ctrl-C gives as exit code.
constexpr UINT kControlCExitCode = 0xC000013A;
constexpr int kControlC = 0x03;

HANDLE gInput = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;

// Runs on its own thread when Ctrl-C, Ctrl-Break or closing the window ends
// the program; returning FALSE lets the ending go on.
BOOL WINAPI RestoreConsoleMode(DWORD) {
  SetConsoleMode(gInput, gSavedMode);
  return FALSE;
}

class TerminalConsole final : public Console {
 public:
  TerminalConsole() {
    gInput = GetStdHandle(STD_INPUT_HANDLE);
    GetConsoleMode(gInput, &gSavedMode);
    SetConsoleCtrlHandler(RestoreConsoleMode, TRUE);
  }

  ~TerminalConsole() override {
    SetConsoleMode(gInput, gSavedMode);
    SetConsoleCtrlHandler(RestoreConsoleMode, FALSE);
  }

  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void DiscardPendingInput() override {
    FlushConsoleInputBuffer(gInput);
    // What the runtime already buffered of the current line goes too.
    lines_.DiscardPendingInput();
  }

  int ReadDecimal(std::int32_t& value) override { return lines_.ReadDecimal(value); }

  int ReadKey() override {
    const int key = ReadConsoleKey(_getch, _kbhit);
    // _getch reads with the console's own Ctrl-C handling off, so Ctrl-C
    // arrives as a key; it still ends the program, as it does at the prompt.
    if (key == kControlC) {
      SetConsoleMode(gInput, gSavedMode);
      ExitProcess(kControlCExitCode);
    }
    return key & 0xFF;
  }

 private:
  StreamConsole lines_{stdin};
};

}  // namespace

std::unique_ptr<Console> OpenStandardConsole() {
  if (!IsTerminal(stdin)) return std::make_unique<StreamConsole>(stdin);
  return std::make_unique<TerminalConsole>();
}

int ReadConsoleKey(int (*next)(), int (*waiting)()) {
  const int key = next();
  if ((key == 0 || key == 0xE0) && waiting() != 0) next();
  return key;
}

// A console, not merely a character device: _isatty says yes to NUL too,
// and input redirected from NUL must end the dialogue, not wait for a key.
bool IsTerminal(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

}  // namespace markarc
