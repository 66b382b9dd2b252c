#include "common/system_file.h"

#include <cctype>
#include <string>

namespace fwcommon {

namespace detail {
// The process number keeps runs apart; the count, names left behind by a
// run that was killed.
std::string TemporaryName(const std::string& path, unsigned attempt) {
  return path + ".tmp-" + std::to_string(ProcessNumber()) + "-" + std::to_string(attempt);
}
}  // namespace detail

namespace {

// Steps back over the digits that end text[0, end); false when there are none.
bool SkipDigitsBack(const std::string& text, std::size_t& end) {
  const std::size_t before = end;
  while (end > 0 && std::isdigit(static_cast<unsigned char>(text[end - 1])) != 0) --end;
  return end != before;
}

}  // namespace

bool IsTemporaryName(const std::string& name) {
  static constexpr char kMark[] = ".tmp-";
  constexpr std::size_t kMarkLength = sizeof kMark - 1;
  std::size_t end = name.size();
  if (!SkipDigitsBack(name, end) || end == 0 || name[end - 1] != '-') return false;
  --end;
  if (!SkipDigitsBack(name, end) || end <= kMarkLength) return false;
  return name.compare(end - kMarkLength, kMarkLength, kMark) == 0;
}

}  // namespace fwcommon
