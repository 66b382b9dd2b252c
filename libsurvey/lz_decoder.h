// Expands the marker-byte LZ streams that compressed firmware images carry.
//
// A stream is its marker byte followed by symbols: a literal byte, the marker
// escaped as marker + 0x00, or marker + length + offset as a back-reference.
// Lengths and offsets are variable-length numbers, most significant group first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libsurvey/growable_buffer.h"

namespace libsurvey {

// Reads one variable-length number that starts at `bytes` and must end before
// `end`. Returns the count of bytes it occupies, or 0 when the end comes first
// (then `value` is left unchanged). Bits pushed beyond bit 31 are lost.
std::size_t ReadLzVarInt(const std::uint8_t* bytes, const std::uint8_t* end, std::uint32_t& value);

// Expands `stream` into `output`, never writing at or past `output + capacity`
// and never reading outside the stream. A malformed symbol (an offset of 0 or
// one reaching before `output`, a symbol cut off by the stream's end) or a
// symbol that would overrun `capacity` ends the expansion; a back-reference
// that overruns is written up to the capacity first. Returns the count of
// bytes written from `output` on.
std::size_t DecodeLzStream(const std::uint8_t* stream, std::size_t streamLength,
                           std::uint8_t* output, std::size_t capacity);

// The same expansion for a stream that arrives in pieces: Feed() takes each
// piece as it comes, and a symbol may be split anywhere between two pieces,
// inside a number of any length too. Only the bytes of the current piece are
// read; nothing of the stream is kept but the few values of an unfinished
// symbol.
//
// The output is counted and stored separately. The first `storeLimit` bytes
// produced are stored; the count goes on past them up to `countLimit`, as far
// as the stream would go into an area of that capacity, without storing
// anything: a back-reference there only has to pass its offset test, which
// depends on the count alone. So a caller can learn what a larger area would
// have held without holding it.
class LzStreamDecoder {
 public:
  // Stores into a fixed area of `capacity` bytes and counts up to the same.
  LzStreamDecoder(std::uint8_t* output, std::size_t capacity);

  // Stores behind the `image.Size()` bytes that `image` already holds, growing
  // it as the output arrives (so that memory follows what the stream really
  // produces), up to `storeLimit` bytes of output; counts up to `countLimit`
  // (>= storeLimit). Back-references reach no further back than the
  // decoder's own output. `image`'s size is kept up to date.
  LzStreamDecoder(GrowableBuffer& image, std::size_t storeLimit, std::uint64_t countLimit);

  // Decodes the next piece. False once decoding has ended: a malformed
  // symbol, the count limit reached, or no memory for the output.
  bool Feed(const std::uint8_t* piece, std::size_t length);

  // Bytes produced so far, as counted (at most countLimit).
  std::uint64_t Produced() const { return produced_; }
  // Bytes stored from the start of the output (at most storeLimit).
  std::size_t Stored() const;
  bool Ended() const { return ended_; }
  // Decoding ended because the output could not grow.
  bool OutOfMemory() const { return outOfMemory_; }
  // What the output needed when it could not grow, the bytes already held included.
  std::size_t WantedBytes() const { return wantedBytes_; }

 private:
  enum class Symbol { Between, AfterMarker, InLength, InOffset };

  const std::uint8_t* ResumeSymbol(const std::uint8_t* p, const std::uint8_t* end);
  void EmitLiterals(const std::uint8_t* bytes, std::size_t count);
  void EmitBackReference(std::uint32_t length, std::uint32_t distance);
  bool MakeRoom(std::size_t stored);

  GrowableBuffer* image_ = nullptr;  // none: a fixed area
  std::size_t base_ = 0;             // where the output starts in image_
  std::uint8_t* out_ = nullptr;      // the output's first byte
  std::size_t room_ = 0;             // bytes that may be written from out_ now
  std::size_t storeLimit_ = 0;
  std::uint64_t countLimit_ = 0;
  std::uint64_t produced_ = 0;

  bool haveMarker_ = false;
  std::uint8_t marker_ = 0;
  Symbol symbol_ = Symbol::Between;
  std::uint32_t number_ = 0;  // the number being read
  std::uint32_t length_ = 0;  // the length, once read, while the offset is read
  bool ended_ = false;
  bool outOfMemory_ = false;
  std::size_t wantedBytes_ = 0;
};

}  // namespace libsurvey
