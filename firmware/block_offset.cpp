/*
 * Turns command-line text into a number digit by digit and accepts it as a block offset up to
 * kLargestBlockOffset, the limit that the kept image head is sized for.
 */
#include "firmware/block_offset.h"

#include <limits>

#include "firmware/check_data.h"

namespace firmware {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int DecimalDigitValue(char c) { return (c >= '0' && c <= '9') ? c - '0' : -1; }

}  // namespace

int StringToNumber(const char* text, std::uint32_t& value) {
  // text[1] is read after text[0] has matched '0', so an empty text is not read past its NUL.
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  std::uint64_t accumulated = 0;
  for (const char* p = hex ? text + 2 : text; *p != '\0'; ++p) {
    const int digit = hex ? HexDigitValue(*p) : DecimalDigitValue(*p);
    if (digit < 0) return -1;
    // The accumulator is at most 32 bits wide before this step, so base 16 cannot overflow 64
    // bits.
    accumulated = accumulated * base + static_cast<unsigned>(digit);
    // A value that does not fit must not wrap round to a small, valid-looking one.
    if (accumulated > std::numeric_limits<std::uint32_t>::max()) return -1;
  }
  value = static_cast<std::uint32_t>(accumulated);
  return 0;
}

std::optional<std::size_t> ParseBlockOffset(const char* text) {
  std::uint32_t offset = 0;
  if (StringToNumber(text, offset) != 0 || offset > kLargestBlockOffset) return std::nullopt;
  return offset;
}

}  // namespace firmware
