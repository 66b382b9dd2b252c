// A heap block that grows as bytes arrive, for the version section and the
// LZ window, whose sizes only the input decides.
//
// It grows by doubling through realloc, so the copying stays linear; on Linux a
// large block is its own mapping and realloc moves it without copying any
// byte. Pages that are never written cost nothing, so what a run holds is what
// it has written, never what a header claims. Where it has a memory budget,
// what it holds is taken from it first, so that it never grows past what the
// budget has left. Every failure to grow is reported as a result, never as an exception
// or an abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/byte_buffer.h"
#include "common/memory_budget.h"

namespace fwcommon {

class GrowableBuffer {
 public:
  // Held within no budget: for what the input carries, byte for byte.
  GrowableBuffer() = default;
  // Held within `budget`: for what the input expands to.
  explicit GrowableBuffer(MemoryBudget& budget) : charge_(budget) {}
  GrowableBuffer(GrowableBuffer&&) noexcept = default;
  GrowableBuffer& operator=(GrowableBuffer&&) noexcept = default;

  std::uint8_t* Data() noexcept { return data_.get(); }
  const std::uint8_t* Data() const noexcept { return data_.get(); }
  std::size_t Size() const noexcept { return size_; }
  std::size_t Capacity() const noexcept { return capacity_; }

  // Makes room for at least `needed` bytes, never growing past `most`
  // (which must be at least `needed`) nor past what the budget allows. False
  // when the memory cannot be had, or the budget does not allow `needed`
  // (OverBudget() tells which); the bytes held stay as they were.
  bool Reserve(std::size_t needed, std::size_t most = static_cast<std::size_t>(-1)) noexcept {
    if (needed <= capacity_) return true;
    const std::uint64_t room = charge_.Room();
    if (needed - capacity_ > room) {
      overBudget_ = true;
      return false;
    }
    std::size_t grown = capacity_ < kFirstCapacity / 2 ? kFirstCapacity : capacity_ * 2;
    if (grown < needed) grown = needed;
    if (grown > most) grown = most;
    if (grown - capacity_ > room) grown = capacity_ + static_cast<std::size_t>(room);
    return Reallocate(grown);
  }

  // The last failure to grow was the budget's.
  bool OverBudget() const noexcept { return overBudget_; }
  // Everything the budget's holders would hold with this buffer at `bytes`.
  std::uint64_t NeedWith(std::uint64_t bytes) const noexcept { return charge_.NeedWith(bytes); }

  bool Append(const std::uint8_t* bytes, std::size_t count) noexcept {
    if (count > static_cast<std::size_t>(-1) - size_ || !Reserve(size_ + count)) return false;
    if (count != 0) std::memcpy(data_.get() + size_, bytes, count);
    size_ += count;
    return true;
  }

  // The caller has written the bytes up to `size` (<= Capacity()).
  void SetSize(std::size_t size) noexcept { size_ = size; }

  // Gives back the room behind the bytes held (a failed shrink keeps it).
  void ShrinkToFit() noexcept {
    if (capacity_ == size_ || size_ == 0) return;
    Reallocate(size_);
  }

  // The bytes go, and what they hold of the budget goes into `charge`.
  ByteBuffer Release(BudgetCharge& charge) noexcept {
    size_ = 0;
    capacity_ = 0;
    MemoryBudget* const budget = charge_.Budget();
    charge = std::move(charge_);
    charge_ = budget != nullptr ? BudgetCharge(*budget) : BudgetCharge();
    return std::move(data_);
  }

 private:
  // Moves the bytes into a block of `capacity` bytes; a failure leaves them
  // where they were.
  bool Reallocate(std::size_t capacity) noexcept {
    if (capacity > capacity_ && !charge_.Resize(capacity)) {
      overBudget_ = true;
      return false;
    }
    void* moved = std::realloc(data_.get(), capacity);
    if (moved == nullptr) {
      charge_.Resize(capacity_);
      overBudget_ = false;
      return false;
    }
    data_.release();
    data_.reset(static_cast<std::uint8_t*>(moved));
    capacity_ = capacity;
    charge_.Resize(capacity_);
    return true;
  }

  // Small enough to be nothing next to the 16 MiB a run may spend beyond its
  // data, large enough that short sections never grow twice and the window of
  // a small image only a few times.
  static constexpr std::size_t kFirstCapacity = 64 * 1024;

  BudgetCharge charge_;  // capacity_ bytes
  ByteBuffer data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool overBudget_ = false;
};

}  // namespace fwcommon
