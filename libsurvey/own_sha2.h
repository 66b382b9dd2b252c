// This project's own SHA-256 and SHA-512 (FIPS 180-4), for the image hashes
// in the listings and the serial number derived from a bill of materials.
// What libsurvey runs is in sha2.h: libcrypto's where the build has it, these
// otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace libsurvey {

// The two hashes differ only in their word, their number of rounds, their
// constants and the rotations of their four mixing functions (FIPS 180-4,
// 4.1.2 and 4.1.3); everything else is the one algorithm.
struct Sha256Parameters {
  using Word = std::uint32_t;
  static constexpr std::size_t kRounds = 64;
  static constexpr std::size_t kLengthFieldBytes = 8;
};

struct Sha512Parameters {
  using Word = std::uint64_t;
  static constexpr std::size_t kRounds = 80;
  static constexpr std::size_t kLengthFieldBytes = 16;
};

template <class Parameters>
class OwnSha2 {
 public:
  using Word = typename Parameters::Word;
  static constexpr std::size_t kBlockBytes = 16 * sizeof(Word);
  using Digest = std::array<std::uint8_t, 8 * sizeof(Word)>;

  OwnSha2() noexcept;
  // Adds bytes to the message; may be called any number of times.
  void Update(std::span<const std::uint8_t> bytes) noexcept;
  // The digest of everything added. The object is spent afterwards.
  Digest Finish() noexcept;

 private:
  void CompressBlock(const std::uint8_t* block) noexcept;

  std::array<Word, 8> state_;
  std::array<std::uint8_t, kBlockBytes> pending_{};
  std::size_t pendingLength_ = 0;
  std::uint64_t messageLength_ = 0;  // in bytes
};

using OwnSha256 = OwnSha2<Sha256Parameters>;
using OwnSha512 = OwnSha2<Sha512Parameters>;
using Sha256Digest = OwnSha256::Digest;
using Sha512Digest = OwnSha512::Digest;

extern template class OwnSha2<Sha256Parameters>;
extern template class OwnSha2<Sha512Parameters>;

// A digest as the lower-case hexadecimal that the listings show.
std::string ToLowerHex(std::span<const std::uint8_t> bytes);

}  // namespace libsurvey
