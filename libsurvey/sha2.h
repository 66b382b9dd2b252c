// SHA-256 and SHA-512 as libsurvey takes them: from OpenSSL's libcrypto
// where the build found it (it uses the processor's SHA instructions where
// there are any), loaded when the first hash is made; from our own code
// (own_sha2.h) otherwise, the Windows build among others, or where it cannot
// be loaded. Both are tested against the same known answers either way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "libsurvey/own_sha2.h"

namespace libsurvey {

enum class HashEngine {
  Best,  // libcrypto where the build has it and it can be loaded and set up, else our own
  Own,   // our own, whatever the build has
};

// The hash that `Own` computes, by libcrypto where it can.
template <class Own>
class Sha2 {
 public:
  using Digest = typename Own::Digest;

  explicit Sha2(HashEngine engine = HashEngine::Best) noexcept;
  ~Sha2();
  Sha2(const Sha2&) = delete;
  Sha2& operator=(const Sha2&) = delete;

  // Whether the build links libcrypto at all.
  static bool LibcryptoInBuild() noexcept;
  // Whether this hash is libcrypto's.
  bool UsesLibcrypto() const noexcept { return libcrypto_ != nullptr; }

  // Adds bytes to the message; may be called any number of times.
  void Update(std::span<const std::uint8_t> bytes) noexcept;
  // The digest of everything added; nothing when libcrypto failed on the
  // way, since the bytes it was given are gone. The object is spent afterwards.
  std::optional<Digest> Finish() noexcept;

 private:
  void* libcrypto_ = nullptr;  // its EVP_MD_CTX, or null: our own code
  bool failed_ = false;
  Own own_;
};

using Sha256 = Sha2<OwnSha256>;
using Sha512 = Sha2<OwnSha512>;

extern template class Sha2<OwnSha256>;
extern template class Sha2<OwnSha512>;

}  // namespace libsurvey
