// The memory that the expansion of untrusted input may hold at once, as
// compressors have one: a small compressed file may ask for gigabytes, and a
// run that stops with a message naming the need is better than one that
// takes the machine's memory or its time. Everything that grows with what
// the input expands to (the LZ window or the output kept from a pipe, the
// version section, the record list, the order of a comparison) takes its
// bytes from one budget before it holds them, and gives them back when it
// lets them go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fwcommon {

// What a run may hold unless the user sets another budget: far more than any
// real image needs (our encoder's references reach 1 MiB back, and a version
// section is some KiB), far less than a machine has.
inline constexpr std::uint64_t kDefaultMemoryBudget = std::uint64_t{128} << 20;

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::uint64_t Limit() const { return limit_; }
  std::uint64_t Held() const { return held_; }
  std::uint64_t Left() const { return limit_ - held_; }

  // Takes `bytes` more when they fit in what is left; otherwise takes nothing.
  bool Take(std::uint64_t bytes) {
    if (bytes > Left()) return false;
    held_ += bytes;
    return true;
  }
  void Give(std::uint64_t bytes) { held_ -= bytes < held_ ? bytes : held_; }

 private:
  std::uint64_t limit_;
  std::uint64_t held_ = 0;
};

// The bytes one holder has taken from a budget, given back when it ends. A
// charge without a budget counts its bytes against nothing: it may hold any.
class BudgetCharge {
 public:
  BudgetCharge() = default;
  explicit BudgetCharge(MemoryBudget& budget) : budget_(&budget) {}
  BudgetCharge(BudgetCharge&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetCharge& operator=(BudgetCharge&& other) noexcept {
    if (this != &other) {
      GiveAll();
      budget_ = std::exchange(other.budget_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~BudgetCharge() { GiveAll(); }

  MemoryBudget* Budget() const { return budget_; }
  std::uint64_t Bytes() const { return bytes_; }
  // What the budget has left for this holder to grow by.
  std::uint64_t Room() const { return budget_ != nullptr ? budget_->Left() : UINT64_MAX; }

  // Holds `bytes` in all from now on: more when the budget allows it (false,
  // and nothing changes, when it does not), or fewer.
  bool Resize(std::uint64_t bytes) {
    if (budget_ == nullptr) {
      bytes_ = bytes;
      return true;
    }
    if (bytes > bytes_) {
      if (!budget_->Take(bytes - bytes_)) return false;
    } else {
      budget_->Give(bytes_ - bytes);
    }
    bytes_ = bytes;
    return true;
  }

  // Everything that the budget's holders would hold with this one at
  // `bytes`: what a user must allow.
  std::uint64_t NeedWith(std::uint64_t bytes) const {
    return budget_ != nullptr ? budget_->Held() - bytes_ + bytes : bytes;
  }

 private:
  void GiveAll() {
    if (budget_ != nullptr) budget_->Give(bytes_);
    bytes_ = 0;
  }

  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// A size as a user writes it on the command line: a count of bytes, or a
// count followed by K, M or G (or KiB, MiB, GiB; any case), each 1024 times
// the one before: "134217728", "64M", "1GiB", "100MiB". Nothing for any
// other text, for 0, and for a size beyond 2^63 bytes.
std::optional<std::uint64_t> ParseMemorySize(std::string_view text);

// What is wrong with `value`, given to --max-memory.
std::string MemorySizeMistake(std::string_view value);

// A budget for a message, as --max-memory takes it back: in GiB, MiB or KiB
// where it is a whole count of them ("128 MiB"), otherwise in bytes.
std::string DescribeMemorySize(std::uint64_t bytes);

// A need for a message: in MiB, rounded up ("at least 1025 MiB"), a figure
// that --max-memory can be given as it is.
std::string DescribeMemoryNeed(std::uint64_t bytes);

// The message of a need past the budget: "WHAT needs at least N MiB of
// memory, more than the budget of M MiB; --max-memory=SIZE raises it".
std::string DescribeBudgetExceeded(std::string_view what, std::uint64_t need, std::uint64_t budget);

}  // namespace fwcommon
