// SHA-256 (FIPS 180-4), for the image hash in a software bill of materials.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace libsurvey {

class Sha256 {
 public:
  Sha256() noexcept;
  // Adds bytes to the message; may be called any number of times.
  void Update(std::span<const std::uint8_t> bytes) noexcept;
  // The digest of everything added. The object is spent afterwards.
  std::array<std::uint8_t, 32> Finish() noexcept;

 private:
  void CompressBlock(const std::uint8_t* block) noexcept;

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingLength_ = 0;
  std::uint64_t messageLength_ = 0;  // in bytes
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

std::string ToLowerHex(std::span<const std::uint8_t> bytes);

}  // namespace libsurvey
