/*
 * Turns a size typed by a user into a byte count, and byte counts back into text for messages.
 * Parsing takes the leading digits, then reads all that follows as one unit, which becomes a left
 * shift. The budget message gives the need rounded up but the budget exactly.
 */
#include "common/memory_budget.h"

#include <cctype>

namespace fwcommon {
namespace {

// Only `text` is folded, so `lower` must already be lower case. The cast matters because
// std::tolower is undefined for negative char values.
bool SameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// The power of 1024 that a unit stands for, or nothing for no unit we know.
std::optional<unsigned> UnitShift(std::string_view unit) {
  // No unit means plain bytes: a shift of 0, distinct from nullopt.
  if (unit.empty()) return 0;
  constexpr std::string_view kUnits[] = {"k", "m", "g"};
  for (unsigned i = 0; i < 3; ++i) {
    const std::string_view letter = kUnits[i];
    // "MiB" matches at i = 1 and gives 20; "MB" matches neither form.
    if (SameLetters(unit, letter) || SameLetters(unit, std::string(letter) + "ib")) return 10 * (i + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> ParseMemorySize(std::string_view text) {
  constexpr std::uint64_t kMost = std::uint64_t{1} << 63;
  std::size_t digits = 0;
  std::uint64_t count = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    const auto digit = static_cast<std::uint64_t>(text[digits] - '0');
    // Checked before multiplying, so count * 10 + digit never passes 2^63 or wraps.
    if (count > (kMost - digit) / 10) return std::nullopt;
    count = count * 10 + digit;
  }
  if (digits == 0 || count == 0) return std::nullopt;
  const std::optional<unsigned> shift = UnitShift(text.substr(digits));
  // Shifting the limit down avoids overflow: with G, count may reach 2^33.
  if (!shift || count > kMost >> *shift) return std::nullopt;
  return count << *shift;
}

std::string MemorySizeMistake(std::string_view value) {
  return "invalid size '" + std::string(value) +
         "' for --max-memory: a count of bytes, or of K, M or G (KiB, MiB, GiB), such as 512M or 2G";
}

std::string DescribeMemorySize(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"GiB", "MiB", "KiB"};
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned shift = 30 - 10 * i;
    // The largest exact unit wins: 1536 MiB is no whole GiB, so it stays "1536 MiB". Zero divides
    // evenly by everything, hence its exclusion.
    if (bytes != 0 && bytes % (std::uint64_t{1} << shift) == 0) {
      return std::to_string(bytes >> shift) + " " + kUnits[i];
    }
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string DescribeMemoryNeed(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // Adding the remainder's 1 after dividing cannot overflow; 1048577 bytes give 2.
  return "at least " + std::to_string(bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0)) + " MiB";
}

std::string DescribeBudgetExceeded(std::string_view what, std::uint64_t need, std::uint64_t budget) {
  return std::string(what) + " needs " + DescribeMemoryNeed(need) + " of memory, more than the budget of " +
         DescribeMemorySize(budget) + "; --max-memory=SIZE raises it";
}

}  // namespace fwcommon
