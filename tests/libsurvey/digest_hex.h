// Digests as the lower-case hexadecimal that listings and tests compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "libsurvey/own_sha2.h"

namespace libsurvey_test {

// The digest of `bytes` by our own SHA-256 or SHA-512 alone, whatever the
// build links: the reference that libcrypto's digests and the hashed reads
// are held to.
template <class Own>
std::string OwnDigestHex(std::span<const std::uint8_t> bytes) {
  Own hash;
  hash.Update(bytes);
  return libsurvey::ToLowerHex(hash.Finish());
}

inline std::string OwnSha256Hex(std::span<const std::uint8_t> bytes) {
  return OwnDigestHex<libsurvey::OwnSha256>(bytes);
}

inline std::string OwnSha512Hex(std::span<const std::uint8_t> bytes) {
  return OwnDigestHex<libsurvey::OwnSha512>(bytes);
}

// A digest that may be missing (what libcrypto gives) in hexadecimal, or
// "no digest".
template <std::size_t kBytes>
std::string HexOrNone(const std::optional<std::array<std::uint8_t, kBytes>>& digest) {
  return digest ? libsurvey::ToLowerHex(*digest) : "no digest";
}

}  // namespace libsurvey_test
