#include "libsurvey/hashed_source.h"

#include <cerrno>
#include <span>

#include "common/byte_buffer.h"

namespace libsurvey {

using firmware::FirmwareReader;
using firmware::InputError;
using firmware::kMaxInputBytes;

std::size_t HashedSource::Read(std::uint8_t* into, std::size_t capacity, bool& failed) {
  const std::size_t got = inner_.Read(into, capacity, failed);
  const std::uint64_t end = position_ + got;
  // A move only goes back, so the new bytes, if any, are the tail of this read.
  if (end > hashedEnd_) {
    const auto alreadyHashed = static_cast<std::size_t>(hashedEnd_ - position_);
    const std::span<const std::uint8_t> fresh(into + alreadyHashed, got - alreadyHashed);
    sha256_.Update(fresh);
    if (sha512_) sha512_->Update(fresh);
    hashedEnd_ = end;
  }
  position_ = end;
  return got;
}

int HashedSource::MoveTo(std::uint64_t offset) {
  if (offset > hashedEnd_) return EINVAL;
  if (const int error = inner_.MoveTo(offset); error != 0) return error;
  position_ = offset;
  return 0;
}

InputError HashedSource::ReadToEnd() {
  constexpr std::size_t kPieceSize = FirmwareReader::kPieceSize;
  const fwcommon::ByteBuffer piece = fwcommon::AllocateBytes(kPieceSize);
  if (!piece) return InputError::NoMemory;
  for (;;) {
    bool failed = false;
    const std::size_t got = Read(piece.get(), kPieceSize, failed);
    if (failed) return InputError::ReadFailed;
    if (got == 0) return InputError::None;
    // A file that grows while it is read is held to the same limit as any input.
    if (position_ >= kMaxInputBytes) return InputError::TooLarge;
  }
}

}  // namespace libsurvey
