/*
 * Hands out a byte source piece by piece from a single buffer, in which begin_ and end_ bound the
 * bytes read but not yet consumed. Peek and Next refill it through ReadMore, which also enforces
 * the size limit. Start must succeed before any read, since it allocates the buffer. An error
 * stays set and makes later reads return nothing.
 */
#include "firmware/firmware_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace firmware {

FirmwareReader::FirmwareReader(fwcommon::ByteSource& source) : source_(source) {}

bool FirmwareReader::Start() {
  const std::optional<std::uint64_t> length = source_.KnownLength();
  if (length && *length >= kMaxInputBytes) {
    error_ = InputError::TooLarge;
    return false;
  }
  buffer_ = fwcommon::AllocateBytes(kPieceSize);
  if (!buffer_) {
    error_ = InputError::NoMemory;
    return false;
  }
  return true;
}

bool FirmwareReader::ReadMore() {
  if (atEnd_ || error_ != InputError::None || end_ == kPieceSize) return false;
  bool failed = false;
  const std::size_t got = source_.Read(buffer_.get() + end_, kPieceSize - end_, failed);
  if (failed) {
    error_ = InputError::ReadFailed;
    return false;
  }
  if (got == 0) {
    atEnd_ = true;
    return false;
  }
  readEnd_ += got;
  // The limit holds for every kind of input: a device without end is
  // refused once it has delivered as much as the largest file allowed.
  if (readEnd_ >= kMaxInputBytes) {
    error_ = InputError::TooLarge;
    return false;
  }
  // Counted in only after the limit check, so bytes of a read that reaches the limit are never
  // handed out.
  end_ += got;
  return true;
}

std::span<const std::uint8_t> FirmwareReader::Peek(std::size_t count) {
  // Moving the rest to the front makes room: with begin_ at 131000 and end_ at 131072, 72 bytes
  // move and 131000 become free.
  if (end_ - begin_ < count && begin_ != 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < count && ReadMore()) {
  }
  if (error_ != InputError::None) return {};
  return {buffer_.get() + begin_, end_ - begin_};
}

void FirmwareReader::Consume(std::size_t count) {
  begin_ += count;
  offset_ += count;
  if (begin_ == end_) begin_ = end_ = 0;
}

std::span<const std::uint8_t> FirmwareReader::Next(std::uint64_t most) {
  if (begin_ == end_ && !ReadMore()) return {};
  if (error_ != InputError::None) return {};
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - begin_, most));
  // The piece points into the buffer and lasts only until the next call that reads or moves bytes.
  const std::span<const std::uint8_t> piece(buffer_.get() + begin_, count);
  Consume(count);
  return piece;
}

bool FirmwareReader::Skip(std::uint64_t count) {
  while (count != 0) {
    const std::span<const std::uint8_t> piece = Next(count);
    if (piece.empty()) return false;
    count -= piece.size();
  }
  return true;
}

void FirmwareReader::DrainToEnd() {
  while (!Next().empty()) {
  }
}

int FirmwareReader::MoveTo(std::uint64_t offset) {
  if (error_ != InputError::None) return EINVAL;
  if (const int error = source_.MoveTo(offset); error != 0) return error;
  begin_ = end_ = 0;
  // readEnd_ restarts here too, so the size limit applies to the position in the input, not to the
  // total read.
  offset_ = readEnd_ = offset;
  atEnd_ = false;
  return 0;
}

}  // namespace firmware
