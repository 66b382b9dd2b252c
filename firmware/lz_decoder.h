// Expands the marker-byte LZ streams that compressed firmware images carry.
//
// A stream is its marker byte followed by symbols: a literal byte, the marker
// escaped as marker + 0x00, or marker + length + offset as a back-reference.
// Lengths and offsets are variable-length numbers, most significant group of
// seven bits first, bit 7 set on every byte but the last; bits pushed beyond
// bit 31 are lost.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/growable_buffer.h"
#include "common/memory_budget.h"

namespace firmware {

// Where decoded bytes go: a window of a given size that holds the latest
// output. It grows as output arrives until it reaches its size, then wraps
// around and overwrites its oldest bytes; each byte is handed to the drain
// once, before it is overwritten or when Flush() is called. Back-references
// may reach as far back as the window's size.
//
// A firmware image is read front to back only once, by the version scan, so
// nothing but a window as long as the stream's longest back-reference needs
// to be held: memory stays bounded by the stream's reach rather than the
// image's size, and the page faults of first touching it are paid once for
// the window rather than for every page of the image (bench/measurements.md).
// It takes its memory from a budget as it grows, and stops growing where the
// budget ends.
class LzWindow {
 public:
  using Drain = void (*)(void* context, const std::uint8_t* bytes, std::size_t count);

  // A window of `size` bytes (at least 1) once grown, within `budget`.
  LzWindow(std::size_t size, Drain drain, void* context, fwcommon::MemoryBudget& budget);
  LzWindow(const LzWindow&) = delete;
  LzWindow& operator=(const LzWindow&) = delete;

  // Both false when the window cannot grow for lack of memory or of budget.
  bool Write(const std::uint8_t* bytes, std::size_t count);
  // Repeats the bytes from `distance` back (1 <= distance <= the bytes written
  // and <= the window's size), byte after byte as the format asks.
  bool Repeat(std::size_t distance, std::size_t count);
  // Hands every byte not yet drained to the drain.
  void Flush();

  std::size_t Size() const { return size_; }
  // After a failure to grow: the size it was growing to (Size()).
  std::size_t WantedBytes() const { return wantedBytes_; }
  // After a failure to grow: the budget did not allow it.
  bool OverBudget() const { return owned_.OverBudget(); }
  // After a failure to grow: what everything held from the budget would be
  // with the whole window.
  std::uint64_t BudgetNeed() const { return owned_.NeedWith(wantedBytes_); }

  // How far the decoder's back-reference copies may write past their last
  // byte: they copy in blocks of up to this many bytes.
  static constexpr std::size_t kOvercopy = 32;

 private:
  // The decoder's common case copies into the free run itself.
  friend class LzStreamDecoder;

  bool MakeRoom(std::size_t end);
  void FlushBeforeOverwriting(std::size_t count);
  void FindFreeEnd();
  void Advance(std::size_t count) {
    slot_ += count;
    written_ += count;
  }

  fwcommon::GrowableBuffer owned_;  // the window's memory
  std::uint8_t* data_ = nullptr;    // owned_'s bytes
  std::size_t capacity_ = 0;        // bytes at data_
  std::size_t size_ = 0;            // the reach of back-references
  // Bytes in the ring once grown: the reach and room for one block copy's
  // overrun, so that what an overrun spoils is beyond every reach.
  std::size_t ringSize_ = 0;
  std::size_t slot_ = 0;            // where the next byte goes
  // Up to where bytes may go from slot_ on without wrapping, growing or
  // overwriting a byte not yet drained; it stays right while slot_ and
  // written_ advance together, and is found again after every other change.
  std::size_t freeEnd_ = 0;
  std::uint64_t written_ = 0;       // bytes written in all
  std::uint64_t drained_ = 0;       // bytes handed to the drain
  Drain drain_ = nullptr;
  void* context_ = nullptr;
  std::size_t wantedBytes_ = 0;
};

// The same expansion for a stream that arrives in pieces: Feed() takes each
// piece as it comes, and a symbol may be split anywhere between two pieces,
// inside a number of any length too. Only the bytes of the current piece are
// read; nothing of the stream is kept but the few values of an unfinished
// symbol.
//
// The output is counted and stored separately. The first `storeLimit` bytes
// produced go to the window (with no window they are only counted); the count
// goes on past them up to `countLimit`, as far as the stream would go into an
// area of that capacity, without storing anything: a back-reference there
// only has to pass its offset test, which depends on the count alone. So a
// caller can learn what a larger area would have held without holding it, and
// how long a window the stored part needs.
class LzStreamDecoder {
 public:
  LzStreamDecoder(LzWindow* window, std::size_t storeLimit, std::uint64_t countLimit);

  // Decodes the next piece. False once decoding has ended: a malformed
  // symbol, the count limit reached, or no memory for the window.
  bool Feed(const std::uint8_t* piece, std::size_t length);

  // Nothing more is stored from here on; the count goes on.
  void StopStoring();

  // Bytes produced so far, as counted (at most countLimit).
  std::uint64_t Produced() const { return produced_; }
  // Bytes stored from the start of the output (at most storeLimit).
  std::size_t Stored() const;
  // The longest offset among the back-references that were stored: the
  // window they need.
  std::size_t LongestStoredDistance() const { return longestDistance_; }
  bool Ended() const { return ended_; }
  // Decoding ended because the window could not grow (for lack of memory,
  // or of budget: the window tells which).
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  enum class Symbol { Between, AfterMarker, InLength, InOffset };

  template <bool kThroughWindow>
  const std::uint8_t* DecodeCommonSymbols(const std::uint8_t* p, const std::uint8_t* end);
  const std::uint8_t* DecodeSymbol(const std::uint8_t* p, const std::uint8_t* end);
  const std::uint8_t* ResumeSymbol(const std::uint8_t* p, const std::uint8_t* end);
  void EmitLiterals(const std::uint8_t* bytes, std::size_t count);
  void EmitBackReference(std::uint32_t length, std::uint32_t distance);
  void Count(std::uint64_t count);

  LzWindow* window_;
  std::size_t storeLimit_;
  std::uint64_t countLimit_;
  std::uint64_t produced_ = 0;
  std::size_t longestDistance_ = 0;

  bool haveMarker_ = false;
  std::uint8_t marker_ = 0;
  Symbol symbol_ = Symbol::Between;
  std::uint32_t number_ = 0;  // the number being read
  std::uint32_t length_ = 0;  // the length, once read, while the offset is read
  bool ended_ = false;
  bool outOfMemory_ = false;
};

}  // namespace firmware
