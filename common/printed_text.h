// printf's text as a std::string, as long as it needs to be.
#pragma once

#include <cstdio>
#include <string>

namespace fwcommon {

template <class... Values>
std::string Printed(const char* format, Values... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

}  // namespace fwcommon
