// Where the bytes of a file that is read front to back come from: a file
// opened by name, or in the tests a source held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/input_file.h"
#include "common/parallel_reading.h"

namespace fwcommon {

// Where a file's bytes come from, in order.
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
  virtual const PositionedReader* AtOffsets() const { return nullptr; }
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
  const PositionedReader* AtOffsets() const override { return length_ ? &atOffsets_ : nullptr; }

 private:
  FileHandle file_;
  std::optional<std::uint64_t> length_;
  FileAtOffsets atOffsets_;
};

}  // namespace fwcommon
