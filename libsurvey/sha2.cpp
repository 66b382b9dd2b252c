#include "libsurvey/sha2.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h takes its types from there.
#include <bcrypt.h>
#else
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#endif

namespace libsurvey {
namespace {

#ifdef _WIN32

// A provider of CNG, opened by the first hash that asks for it and kept for
// the run: opening one costs far more than a hash of a small image.
struct CngProvider {
  BCRYPT_ALG_HANDLE Handle = nullptr;
  NTSTATUS Status = 0;
};

CngProvider OpenProvider(LPCWSTR algorithm) {
  CngProvider provider;
  provider.Status = BCryptOpenAlgorithmProvider(&provider.Handle, algorithm, nullptr, 0);
  if (provider.Status < 0) provider.Handle = nullptr;
  return provider;
}

template <Sha2Algorithm kAlgorithm>
const CngProvider& Provider() {
  static const CngProvider provider =
      OpenProvider(kAlgorithm == Sha2Algorithm::Sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA512_ALGORITHM);
  return provider;
}

template <Sha2Algorithm kAlgorithm>
std::string ProviderFailure(const char* name) {
  const CngProvider& provider = Provider<kAlgorithm>();
  if (provider.Handle != nullptr) return {};
  char status[16];
  std::snprintf(status, sizeof status, "0x%08lX", static_cast<unsigned long>(provider.Status));
  return std::string("CNG (bcrypt.dll) cannot open its ") + name + " provider: status " + status;
}

std::string FindSha2Failure() {
  std::string failure = ProviderFailure<Sha2Algorithm::Sha256>("SHA-256");
  return failure.empty() ? ProviderFailure<Sha2Algorithm::Sha512>("SHA-512") : failure;
}

#else

#define LIBSURVEY_TEXT(x) #x
#define LIBSURVEY_EXPANDED_TEXT(x) LIBSURVEY_TEXT(x)
// The name the library was given for the major version of the headers built with.
constexpr const char* kLibcryptoName = "libcrypto.so." LIBSURVEY_EXPANDED_TEXT(OPENSSL_SHLIB_VERSION);
#undef LIBSURVEY_EXPANDED_TEXT
#undef LIBSURVEY_TEXT

// What to install where libcrypto is missing: the package that holds it on
// the system the program was built for, where the build could tell.
#ifdef LIBSURVEY_LIBCRYPTO_PACKAGE
constexpr const char* kInstallAdvice = "install the package " LIBSURVEY_LIBCRYPTO_PACKAGE;
#else
constexpr const char* kInstallAdvice = "install OpenSSL's libcrypto 3";
#endif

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

// libcrypto's functions, or why they cannot be had.
struct LoadedLibcrypto {
  std::optional<LibcryptoDigest> Functions;
  std::string Failure;
};

template <class Function>
bool Resolve(void* library, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) missing = name;
  return function != nullptr;
}

LoadedLibcrypto LoadLibcrypto() {
  LoadedLibcrypto loaded;
  void* const library = dlopen(kLibcryptoName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* const reason = dlerror();
    loaded.Failure = std::string(kLibcryptoName) + " cannot be loaded";
    if (reason != nullptr) loaded.Failure.append(" (").append(reason).append(")");
    loaded.Failure.append("; ").append(kInstallAdvice);
    return loaded;
  }
  LibcryptoDigest digest;
  std::string missing;
  if (Resolve(library, "EVP_MD_CTX_new", digest.NewContext, missing) &&
      Resolve(library, "EVP_MD_CTX_free", digest.FreeContext, missing) &&
      Resolve(library, "EVP_sha256", digest.Sha256, missing) && Resolve(library, "EVP_sha512", digest.Sha512, missing) &&
      Resolve(library, "EVP_DigestInit_ex", digest.Init, missing) &&
      Resolve(library, "EVP_DigestUpdate", digest.Update, missing) &&
      Resolve(library, "EVP_DigestFinal_ex", digest.Final, missing)) {
    loaded.Functions = digest;
    return loaded;
  }
  dlclose(library);
  loaded.Failure = std::string(kLibcryptoName) + " has no " + missing + "; " + kInstallAdvice;
  return loaded;
}

// Loaded by the first hash that asks for it, and kept: only the listings for
// scripts need it, and every other run would pay for loading it at start.
const LoadedLibcrypto& Libcrypto() {
  static const LoadedLibcrypto loaded = LoadLibcrypto();
  return loaded;
}

const LibcryptoDigest& Functions() { return *Libcrypto().Functions; }

const EVP_MD* LibcryptoAlgorithm(Sha2Algorithm algorithm) {
  return algorithm == Sha2Algorithm::Sha256 ? Functions().Sha256() : Functions().Sha512();
}

// A context set up for `algorithm`, or null.
EVP_MD_CTX* NewLibcryptoContext(Sha2Algorithm algorithm) {
  if (!Libcrypto().Functions) return nullptr;
  EVP_MD_CTX* const context = Functions().NewContext();
  if (context == nullptr) return nullptr;
  if (Functions().Init(context, LibcryptoAlgorithm(algorithm), nullptr) != 1) {
    Functions().FreeContext(context);
    return nullptr;
  }
  return context;
}

// Both hashes set up once, as a listing will: a libcrypto whose configuration
// withholds one of them is found out before anything is written.
std::string FindSha2Failure() {
  if (!Libcrypto().Functions) return Libcrypto().Failure;
  for (const Sha2Algorithm algorithm : {Sha2Algorithm::Sha256, Sha2Algorithm::Sha512}) {
    EVP_MD_CTX* const context = NewLibcryptoContext(algorithm);
    if (context == nullptr) {
      return std::string(kLibcryptoName) + " cannot set up a " +
             (algorithm == Sha2Algorithm::Sha256 ? "SHA-256" : "SHA-512") +
             " hash; see its configuration (OPENSSL_CONF)";
    }
    Functions().FreeContext(context);
  }
  return {};
}

#endif

}  // namespace

#ifdef _WIN32

template <Sha2Algorithm kAlgorithm>
Sha2<kAlgorithm>::Sha2() noexcept {
  const CngProvider& provider = Provider<kAlgorithm>();
  if (provider.Handle == nullptr) return;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // No object buffer: CNG holds the hash's state itself.
  if (BCryptCreateHash(provider.Handle, &hash, nullptr, 0, nullptr, 0, 0) >= 0) context_ = hash;
}

template <Sha2Algorithm kAlgorithm>
Sha2<kAlgorithm>::~Sha2() {
  if (context_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(context_));
}

template <Sha2Algorithm kAlgorithm>
void Sha2<kAlgorithm>::Update(std::span<const std::uint8_t> bytes) noexcept {
  if (context_ == nullptr || failed_) return;
  // CNG takes a ULONG of bytes at a time.
  constexpr std::size_t kMostAtOnce = 0x40000000;
  while (!bytes.empty()) {
    const std::size_t piece = bytes.size() < kMostAtOnce ? bytes.size() : kMostAtOnce;
    if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(context_), const_cast<PUCHAR>(bytes.data()),
                       static_cast<ULONG>(piece), 0) < 0) {
      failed_ = true;
      return;
    }
    bytes = bytes.subspan(piece);
  }
}

template <Sha2Algorithm kAlgorithm>
std::optional<typename Sha2<kAlgorithm>::Digest> Sha2<kAlgorithm>::Finish() noexcept {
  if (context_ == nullptr || failed_) return std::nullopt;
  Digest digest;
  if (BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(context_), digest.data(), static_cast<ULONG>(digest.size()),
                       0) < 0) {
    return std::nullopt;
  }
  return digest;
}

#else

template <Sha2Algorithm kAlgorithm>
Sha2<kAlgorithm>::Sha2() noexcept : context_(NewLibcryptoContext(kAlgorithm)) {}

template <Sha2Algorithm kAlgorithm>
Sha2<kAlgorithm>::~Sha2() {
  if (context_ != nullptr) Functions().FreeContext(static_cast<EVP_MD_CTX*>(context_));
}

template <Sha2Algorithm kAlgorithm>
void Sha2<kAlgorithm>::Update(std::span<const std::uint8_t> bytes) noexcept {
  if (context_ == nullptr || failed_) return;
  if (Functions().Update(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) failed_ = true;
}

template <Sha2Algorithm kAlgorithm>
std::optional<typename Sha2<kAlgorithm>::Digest> Sha2<kAlgorithm>::Finish() noexcept {
  if (context_ == nullptr || failed_) return std::nullopt;
  Digest digest;
  unsigned int length = 0;
  if (Functions().Final(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

#endif

template class Sha2<Sha2Algorithm::Sha256>;
template class Sha2<Sha2Algorithm::Sha512>;

std::string Sha2Unavailable() {
  static const std::string failure = FindSha2Failure();
  return failure;
}

std::string ToLowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

}  // namespace libsurvey
