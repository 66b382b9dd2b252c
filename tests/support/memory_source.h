// Firmware bytes already in memory as libsurvey's input, for the tests and
// the fuzzers: handed out at most `pieceSize` at a time (small pieces put
// every boundary everywhere), and claiming its length in advance and able to
// go back (as a regular file), or neither (as a pipe), or claiming another
// length (as a file cut short while it is read).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "firmware/firmware_input.h"

namespace fwtest {

class MemorySource final : public fwcommon::ByteSource {
 public:
  enum class Length { Known, Unknown };

  MemorySource(std::span<const std::uint8_t> bytes, Length length = Length::Known,
               std::size_t pieceSize = static_cast<std::size_t>(-1))
      : bytes_(bytes), pieceSize_(pieceSize == 0 ? 1 : pieceSize) {
    if (length == Length::Known) knownLength_ = bytes.size();
  }
  MemorySource(std::span<const std::uint8_t> bytes, std::uint64_t claimedLength,
               std::size_t pieceSize = static_cast<std::size_t>(-1))
      : bytes_(bytes), knownLength_(claimedLength), pieceSize_(pieceSize == 0 ? 1 : pieceSize) {}

  std::size_t Read(std::uint8_t* into, std::size_t capacity, bool&) override {
    const std::size_t count = std::min({capacity, pieceSize_, bytes_.size() - position_});
    if (count != 0) std::memcpy(into, bytes_.data() + position_, count);
    position_ += count;
    return count;
  }
  std::optional<std::uint64_t> KnownLength() const override { return knownLength_; }
  // Only back to bytes read before.
  int MoveTo(std::uint64_t offset) override {
    if (!knownLength_) return ESPIPE;
    if (offset > position_) return EINVAL;
    position_ = static_cast<std::size_t>(offset);
    return 0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::optional<std::uint64_t> knownLength_;
  std::size_t pieceSize_;
};

// Bytes in memory that read at any offset, as a regular file does: what an
// ELF file, read by its headers' offsets, needs.
class SeekableMemorySource final : public fwcommon::ByteSource {
 public:
  explicit SeekableMemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t Read(std::uint8_t* into, std::size_t capacity, bool&) override {
    const std::size_t count = std::min(capacity, bytes_.size() - position_);
    if (count != 0) std::memcpy(into, bytes_.data() + position_, count);
    position_ += count;
    return count;
  }
  std::optional<std::uint64_t> KnownLength() const override { return bytes_.size(); }
  int MoveTo(std::uint64_t offset) override {
    if (offset > bytes_.size()) return EINVAL;
    position_ = static_cast<std::size_t>(offset);
    return 0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace fwtest
