#include "firmware/revision_placeholder.h"

#include <cstring>

namespace firmware {
namespace {

bool IsDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// `p` points at the candidate ','; the ten bytes before it and the three
// after it are inside the archive (the caller's bounds see to that).
bool MatchesPlaceholderPattern(const std::uint8_t* p) {
  return p[-10] == ' ' && IsDigit(p[-9]) && IsDigit(p[-8]) && p[-7] == ':' && IsDigit(p[-6]) &&
         IsDigit(p[-5]) && p[-4] == ':' && IsDigit(p[-3]) && IsDigit(p[-2]) && p[-1] == '_' &&
         p[1] == 'R' && p[2] == 'E' && p[3] == 'V';
}

}  // namespace

std::optional<std::size_t> FindRevisionPlaceholder(const std::uint8_t* data, std::size_t length) {
  // A ',' below index 10 cannot have the build time in front of it, and one
  // needs 12 bytes behind it; so the candidates lie in [10, length - 12).
  if (length < kCommaIndex + kBytesAfterComma + 1) return std::nullopt;
  const std::uint8_t* cursor = data + kCommaIndex;
  const std::uint8_t* const end = data + length - kBytesAfterComma;
  while (cursor < end) {
    const auto* comma = static_cast<const std::uint8_t*>(
        std::memchr(cursor, ',', static_cast<std::size_t>(end - cursor)));
    if (comma == nullptr) return std::nullopt;
    if (MatchesPlaceholderPattern(comma)) return static_cast<std::size_t>(comma - data);
    cursor = comma + 1;
  }
  return std::nullopt;
}

}  // namespace firmware
