// Reading a firmware file front to back in pieces through one reused buffer.
//
// The file is never held whole: a plain image is searched as it is
// read, and a compressed one is expanded as its stream arrives. read() into a
// buffer of our own is also what keeps a file that shrinks while it is read
// harmless: the read just ends early, where a mapping would fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/byte_buffer.h"
#include "common/byte_source.h"
#include "common/parallel_reading.h"

namespace firmware {

// Inputs of this many bytes or more are refused, whatever kind of file they
// come from: every offset then fits in 31 bits, and no file can make the
// program read (or wait) without end.
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 31;

enum class InputError {
  None,
  ReadFailed,  // the system reported an error while reading
  TooLarge,    // kMaxInputBytes or more
  NoMemory,    // the read buffer could not be had
};

// The input as a sequence of bytes with a read position. Bytes are taken from
// the front: peeked at (kept for the next call) or consumed.
class FirmwareReader {
 public:
  // A piece that stays in the processor's cache between the copy out of the
  // kernel and the search is worth more than fewer system calls: larger
  // pieces made the search slower (bench/measurements.md).
  static constexpr std::size_t kPieceSize = 128 * 1024;

  explicit FirmwareReader(fwcommon::ByteSource& source);

  // Refuses a source whose known length is too large and allocates the
  // buffer. False on failure; Error() tells which.
  bool Start();

  // At least `count` (<= kPieceSize) unconsumed bytes in one piece, fewer only
  // at the end of the input or after an error. Nothing is consumed.
  std::span<const std::uint8_t> Peek(std::size_t count);
  // Consumes `count` bytes of what Peek returned.
  void Consume(std::size_t count);
  // Consumes and returns the next bytes, at most `most`, reading when none
  // are left. Empty at the end of the input or after an error.
  std::span<const std::uint8_t> Next(std::uint64_t most = UINT64_MAX);
  // Consumes up to `count` bytes unseen: true when there were that many.
  bool Skip(std::uint64_t count);
  // Reads everything that is left, to learn the input's length.
  void DrainToEnd();
  // Goes to `offset` to read on from there: back to bytes read before, or
  // ahead where the source reads at offsets. 0 when it did; otherwise the
  // source's reason (EINVAL for a reader that has failed), and nothing
  // changes.
  int MoveTo(std::uint64_t offset);

  std::uint64_t Offset() const { return offset_; }
  InputError Error() const { return error_; }
  std::optional<std::uint64_t> KnownLength() const { return source_.KnownLength(); }
  const fwcommon::PositionedReader* AtOffsets() const { return source_.AtOffsets(); }

 private:
  // Reads once into the free end of the buffer; false at the end or on error.
  bool ReadMore();

  fwcommon::ByteSource& source_;
  fwcommon::ByteBuffer buffer_;
  std::size_t begin_ = 0;  // first unconsumed byte in buffer_
  std::size_t end_ = 0;    // end of the bytes read into buffer_
  std::uint64_t offset_ = 0;   // input offset of buffer_[begin_]
  std::uint64_t readEnd_ = 0;  // input offset behind the last byte read
  bool atEnd_ = false;
  InputError error_ = InputError::None;
};

}  // namespace firmware
