#include "libsurvey/sha2.h"

#if LIBSURVEY_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

namespace libsurvey {

#if LIBSURVEY_HAVE_LIBCRYPTO

namespace {

const EVP_MD* LibcryptoAlgorithm(const OwnSha256*) { return EVP_sha256(); }
const EVP_MD* LibcryptoAlgorithm(const OwnSha512*) { return EVP_sha512(); }

}  // namespace

template <class Own>
bool Sha2<Own>::LibcryptoInBuild() noexcept {
  return true;
}

// A context that cannot be had or set up leaves the hash to our own code;
// no byte has been given yet, so nothing is lost.
template <class Own>
Sha2<Own>::Sha2(HashEngine engine) noexcept {
  if (engine == HashEngine::Own) return;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return;
  if (EVP_DigestInit_ex(context, LibcryptoAlgorithm(&own_), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return;
  }
  libcrypto_ = context;
}

template <class Own>
Sha2<Own>::~Sha2() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(libcrypto_));
}

template <class Own>
void Sha2<Own>::Update(std::span<const std::uint8_t> bytes) noexcept {
  if (libcrypto_ == nullptr) {
    own_.Update(bytes);
  } else if (!failed_ && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(libcrypto_), bytes.data(), bytes.size()) != 1) {
    failed_ = true;
  }
}

template <class Own>
std::optional<typename Sha2<Own>::Digest> Sha2<Own>::Finish() noexcept {
  if (libcrypto_ == nullptr) return own_.Finish();
  Digest digest;
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(libcrypto_), digest.data(), &length) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

#else

template <class Own>
bool Sha2<Own>::LibcryptoInBuild() noexcept {
  return false;
}

template <class Own>
Sha2<Own>::Sha2(HashEngine) noexcept {}

template <class Own>
Sha2<Own>::~Sha2() = default;

template <class Own>
void Sha2<Own>::Update(std::span<const std::uint8_t> bytes) noexcept {
  own_.Update(bytes);
}

template <class Own>
std::optional<typename Sha2<Own>::Digest> Sha2<Own>::Finish() noexcept {
  return own_.Finish();
}

#endif

template class Sha2<OwnSha256>;
template class Sha2<OwnSha512>;

}  // namespace libsurvey
