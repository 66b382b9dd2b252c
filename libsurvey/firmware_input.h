// Reading a firmware file front to back in pieces through one reused buffer.
//
// libsurvey never holds the file whole: a plain image is searched as it is
// read, and a compressed one is expanded as its stream arrives. read() into a
// buffer of our own is also what keeps a file that shrinks while it is read
// harmless: the read just ends early, where a mapping would fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "common/byte_buffer.h"
#include "common/input_file.h"
#include "common/parallel_reading.h"

namespace libsurvey {

// Inputs of this many bytes or more are refused, whatever kind of file they
// come from: every offset then fits in 31 bits, and no file can make the
// program read (or wait) without end.
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 31;

// Where the firmware file's bytes come from, in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `into`: the count read, 0 at the end of
  // the input. Sets `failed` when the system reports a read error.
  virtual std::size_t Read(std::uint8_t* into, std::size_t capacity, bool& failed) = 0;
  // The length, when it is known before reading (a regular file).
  virtual std::optional<std::uint64_t> KnownLength() const = 0;
  // Goes to `offset` to read on from there: back to bytes read before, or
  // ahead where the source reads at offsets. 0 when it did, otherwise why
  // not: the system's error number, EINVAL for an offset the source does not
  // reach, ESPIPE where the source cannot move at all (a pipe, a device).
  virtual int MoveTo(std::uint64_t offset) = 0;
  // The source read at any offsets by several threads at once, past Read
  // and its position, where it can be (a regular file); nullptr elsewhere.
  virtual const fwcommon::PositionedReader* AtOffsets() const { return nullptr; }
};

// A file opened for reading; a folder is refused like a missing file.
class FileSource final : public ByteSource {
 public:
  // Opens `path`; Open() tells whether that worked.
  explicit FileSource(const char* path);
  bool Open() const { return file_ != nullptr; }
  std::size_t Read(std::uint8_t* into, std::size_t capacity, bool& failed) override;
  std::optional<std::uint64_t> KnownLength() const override { return length_; }
  int MoveTo(std::uint64_t offset) override;
  const fwcommon::PositionedReader* AtOffsets() const override { return length_ ? &atOffsets_ : nullptr; }
  // The system's reason why the file could not be opened, or why a read failed.
  fwcommon::SystemError Failure() const { return failure_; }

 private:
  explicit FileSource(fwcommon::OpenedFile opened);

  fwcommon::FileHandle file_;
  fwcommon::SystemError failure_;
  std::optional<std::uint64_t> length_;
  fwcommon::FileAtOffsets atOffsets_;
};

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

  explicit FirmwareReader(ByteSource& source);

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

  ByteSource& source_;
  fwcommon::ByteBuffer buffer_;
  std::size_t begin_ = 0;  // first unconsumed byte in buffer_
  std::size_t end_ = 0;    // end of the bytes read into buffer_
  std::uint64_t offset_ = 0;   // input offset of buffer_[begin_]
  std::uint64_t readEnd_ = 0;  // input offset behind the last byte read
  bool atEnd_ = false;
  InputError error_ = InputError::None;
};

}  // namespace libsurvey
