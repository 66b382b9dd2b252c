#include "libsurvey/sha2.h"

#if LIBSURVEY_HAVE_LIBCRYPTO
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#endif

namespace libsurvey {

#if LIBSURVEY_HAVE_LIBCRYPTO

namespace {

#define LIBSURVEY_TEXT(x) #x
#define LIBSURVEY_EXPANDED_TEXT(x) LIBSURVEY_TEXT(x)
// The name the library was given for the major version of the headers built with.
constexpr const char* kLibcryptoName = "libcrypto.so." LIBSURVEY_EXPANDED_TEXT(OPENSSL_SHLIB_VERSION);
#undef LIBSURVEY_EXPANDED_TEXT
#undef LIBSURVEY_TEXT

// The functions of libcrypto that a hash takes, as the headers declare them.
struct LibcryptoDigest {
  decltype(&EVP_MD_CTX_new) NewContext = nullptr;
  decltype(&EVP_MD_CTX_free) FreeContext = nullptr;
  decltype(&EVP_sha256) Sha256 = nullptr;
  decltype(&EVP_sha512) Sha512 = nullptr;
  decltype(&EVP_DigestInit_ex) Init = nullptr;
  decltype(&EVP_DigestUpdate) Update = nullptr;
  decltype(&EVP_DigestFinal_ex) Final = nullptr;
};

template <class Function>
bool Resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

std::optional<LibcryptoDigest> LoadLibcrypto() {
  void* const library = dlopen(kLibcryptoName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  LibcryptoDigest digest;
  if (Resolve(library, "EVP_MD_CTX_new", digest.NewContext) &&
      Resolve(library, "EVP_MD_CTX_free", digest.FreeContext) && Resolve(library, "EVP_sha256", digest.Sha256) &&
      Resolve(library, "EVP_sha512", digest.Sha512) && Resolve(library, "EVP_DigestInit_ex", digest.Init) &&
      Resolve(library, "EVP_DigestUpdate", digest.Update) && Resolve(library, "EVP_DigestFinal_ex", digest.Final)) {
    return digest;
  }
  dlclose(library);
  return std::nullopt;
}

// Loaded by the first hash that asks for it, and kept: only a bill of
// materials needs it, and every other run would pay for loading it at start.
// Null where it is not installed or lacks a function.
const LibcryptoDigest* Libcrypto() {
  static const std::optional<LibcryptoDigest> loaded = LoadLibcrypto();
  return loaded ? &*loaded : nullptr;
}

const EVP_MD* LibcryptoAlgorithm(const LibcryptoDigest& libcrypto, const OwnSha256*) { return libcrypto.Sha256(); }
const EVP_MD* LibcryptoAlgorithm(const LibcryptoDigest& libcrypto, const OwnSha512*) { return libcrypto.Sha512(); }

}  // namespace

template <class Own>
bool Sha2<Own>::LibcryptoInBuild() noexcept {
  return true;
}

// A library or context that cannot be had or set up leaves the hash to our
// own code; no byte has been given yet, so nothing is lost.
template <class Own>
Sha2<Own>::Sha2(HashEngine engine) noexcept {
  if (engine == HashEngine::Own) return;
  const LibcryptoDigest* const libcrypto = Libcrypto();
  if (libcrypto == nullptr) return;
  EVP_MD_CTX* context = libcrypto->NewContext();
  if (context == nullptr) return;
  if (libcrypto->Init(context, LibcryptoAlgorithm(*libcrypto, &own_), nullptr) != 1) {
    libcrypto->FreeContext(context);
    return;
  }
  libcrypto_ = context;
}

template <class Own>
Sha2<Own>::~Sha2() {
  if (libcrypto_ != nullptr) Libcrypto()->FreeContext(static_cast<EVP_MD_CTX*>(libcrypto_));
}

template <class Own>
void Sha2<Own>::Update(std::span<const std::uint8_t> bytes) noexcept {
  if (libcrypto_ == nullptr) {
    own_.Update(bytes);
  } else if (!failed_ && Libcrypto()->Update(static_cast<EVP_MD_CTX*>(libcrypto_), bytes.data(), bytes.size()) != 1) {
    failed_ = true;
  }
}

template <class Own>
std::optional<typename Sha2<Own>::Digest> Sha2<Own>::Finish() noexcept {
  if (libcrypto_ == nullptr) return own_.Finish();
  Digest digest;
  unsigned int length = 0;
  if (failed_ || Libcrypto()->Final(static_cast<EVP_MD_CTX*>(libcrypto_), digest.data(), &length) != 1 ||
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
