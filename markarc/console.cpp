#include "markarc/console.h"

#include "markarc/decimal_input.h"

namespace markarc {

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

}  // namespace markarc
