/*
 * Delivers an input's bytes in order through one fixed buffer, with limits and errors checked at
 * each read. The reader keeps the unconsumed bytes between begin_ and end_, and refills behind
 * them from its source whenever a caller needs more than is left. Start must succeed before
 * anything is read, because it allocates that buffer. An error stays in error_ for good: from then
 * on Peek and Next return nothing and MoveTo refuses, so callers may test Error() once after a
 * loop.
 */
#include "libsurvey/firmware_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#define LIBSURVEY_SEEK _fseeki64
#else
#define LIBSURVEY_SEEK fseeko
#endif

namespace libsurvey {

FileSource::FileSource(const char* path) : FileSource(fwcommon::OpenFileForReading(path)) {}

// atOffsets_ takes its handle from file_, which works because file_ is declared, and so
// initialised, before it.
FileSource::FileSource(fwcommon::OpenedFile opened)
    : file_(std::move(opened.File)), failure_(opened.Error), atOffsets_(file_.get()) {
  if (!file_) return;
  // The pieces are read straight into the reader's buffer; a stream buffer
  // in between would only copy every byte once more.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  length_ = fwcommon::RegularFileLength(file_.get());
}

std::size_t FileSource::Read(std::uint8_t* into, std::size_t capacity, bool& failed) {
  // Cleared so that an error number left by an earlier call is not reported as the reason for this
  // read.
  errno = 0;
  const std::size_t got = std::fread(into, 1, capacity, file_.get());
  // Bytes that arrived ahead of an error are handed over first. The stream's error flag stays set,
  // so a later read that gets nothing reports the failure.
  if (got == 0 && std::ferror(file_.get())) {
    failed = true;
    failure_ = fwcommon::LastErrno();
  }
  return got;
}

int FileSource::MoveTo(std::uint64_t offset) {
  // Only a regular file reads the same bytes again, or skips some.
  if (!length_) return ESPIPE;
  if (LIBSURVEY_SEEK(file_.get(), static_cast<std::int64_t>(offset), SEEK_SET) == 0) return 0;
  // Zero would mean success to the caller, so a failed seek that left no error number becomes EIO.
  return errno != 0 ? errno : EIO;
}

FirmwareReader::FirmwareReader(ByteSource& source) : source_(source) {}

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
  // Counted before end_ moves, so the piece that reaches the limit never becomes visible to
  // callers.
  readEnd_ += got;
  // The limit holds for every kind of input: a device without end is
  // refused once it has delivered as much as the largest file allowed.
  if (readEnd_ >= kMaxInputBytes) {
    error_ = InputError::TooLarge;
    return false;
  }
  end_ += got;
  return true;
}

std::span<const std::uint8_t> FirmwareReader::Peek(std::size_t count) {
  // With 72 bytes left at the buffer's end, Peek(100) moves them to the front and reads behind
  // them. Spans returned earlier do not survive this.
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
  // An emptied buffer starts over at the front. Without this, end_ would stay at kPieceSize,
  // ReadMore would refuse, and Next would look as if the input had ended.
  if (begin_ == end_) begin_ = end_ = 0;
}

std::span<const std::uint8_t> FirmwareReader::Next(std::uint64_t most) {
  if (begin_ == end_ && !ReadMore()) return {};
  if (error_ != InputError::None) return {};
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - begin_, most));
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
  // The source moves first, so a refusal leaves the buffer and offsets as they were.
  if (const int error = source_.MoveTo(offset); error != 0) return error;
  begin_ = end_ = 0;
  offset_ = readEnd_ = offset;
  atEnd_ = false;
  return 0;
}

}  // namespace libsurvey
