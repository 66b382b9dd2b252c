// Digests as the lower-case hexadecimal that listings and tests compare.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "libsurvey/sha256.h"

namespace libsurvey_test {

// The digest of `bytes` by our own SHA-256 alone, whatever the build links:
// the reference that libcrypto's digests and the hashed reads are held to.
inline std::string OwnSha256Hex(std::span<const std::uint8_t> bytes) {
  libsurvey::OwnSha256 hash;
  hash.Update(bytes);
  return libsurvey::ToLowerHex(hash.Finish());
}

// Finishes `hash` (anything whose Finish() may give no digest): its digest in
// hexadecimal, or "no digest".
template <class Hash>
std::string FinishedHex(Hash& hash) {
  const std::optional<libsurvey::Sha256Digest> digest = hash.Finish();
  return digest ? libsurvey::ToLowerHex(*digest) : "no digest";
}

}  // namespace libsurvey_test
