// The conversion "%d" makes, shared by the consoles of every platform.
#pragma once

#include <cstdint>
#include <cstdio>

#include "markarc/console.h"

namespace markarc {

inline bool IsWhiteSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }

// Over any source of bytes that can take one byte back. It consumes every
// digit of an over-long number, so that the rest of the line is what a
// following discard drops.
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
  if (!IsDecimalDigit(c)) {
    source.PutBack(c);
    return 0;
  }
  // The magnitude of INT32_MIN is the largest one allowed.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  bool outOfRange = false;
  for (; IsDecimalDigit(c); c = source.Next()) {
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

}  // namespace markarc
