// Digests as the lower-case hexadecimal that listings and tests compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "libsurvey/sha2.h"

namespace libsurvey_test {

// A digest that may be missing in hexadecimal, or "no digest".
template <std::size_t kBytes>
std::string HexOrNone(const std::optional<std::array<std::uint8_t, kBytes>>& digest) {
  return digest ? libsurvey::ToLowerHex(*digest) : "no digest";
}

// The digest of `bytes` given to the platform's hash at once: the reference
// that the hashed reads are held to (sha2_test holds it to the standard's
// examples).
template <class Hash>
std::string WholeDigestHex(std::span<const std::uint8_t> bytes) {
  Hash hash;
  hash.Update(bytes);
  return HexOrNone(hash.Finish());
}

inline std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  return WholeDigestHex<libsurvey::Sha256>(bytes);
}

inline std::string Sha512Hex(std::span<const std::uint8_t> bytes) {
  return WholeDigestHex<libsurvey::Sha512>(bytes);
}

}  // namespace libsurvey_test
