#include "libsurvey/sha256.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

#if LIBSURVEY_HAVE_LIBCRYPTO
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#endif

namespace libsurvey {
namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t RotateRight(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

OwnSha256::OwnSha256() noexcept : state_(kInitialState) {}

void OwnSha256::CompressBlock(const std::uint8_t* block) noexcept {
  std::array<std::uint32_t, 64> w;
  for (std::size_t i = 0; i < 16; ++i) w[i] = fwcommon::GetBE32(block + 4 * i);
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choose + kRoundConstants[i] + w[i];
    const std::uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void OwnSha256::Update(std::span<const std::uint8_t> bytes) noexcept {
  messageLength_ += bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  if (pendingLength_ > 0) {
    const std::size_t take = std::min(left, pending_.size() - pendingLength_);
    std::memcpy(pending_.data() + pendingLength_, p, take);
    pendingLength_ += take;
    p += take;
    left -= take;
    if (pendingLength_ < pending_.size()) return;
    CompressBlock(pending_.data());
    pendingLength_ = 0;
  }
  // Whole blocks straight from the caller's bytes, without a copy.
  for (; left >= 64; p += 64, left -= 64) CompressBlock(p);
  if (left > 0) std::memcpy(pending_.data(), p, left);
  pendingLength_ = left;
}

Sha256Digest OwnSha256::Finish() noexcept {
  // Padding: a 1 bit, zeros up to 56 bytes into a block, the length in bits.
  const std::uint64_t bitLength = messageLength_ * 8;
  pending_[pendingLength_++] = 0x80;
  if (pendingLength_ > 56) {
    std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pendingLength_), pending_.end(), 0);
    CompressBlock(pending_.data());
    pendingLength_ = 0;
  }
  std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pendingLength_), pending_.begin() + 56, 0);
  for (std::size_t i = 0; i < 8; ++i) pending_[56 + i] = static_cast<std::uint8_t>(bitLength >> (56 - 8 * i));
  CompressBlock(pending_.data());

  Sha256Digest digest;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
  }
  return digest;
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
      Resolve(library, "EVP_DigestInit_ex", digest.Init) && Resolve(library, "EVP_DigestUpdate", digest.Update) &&
      Resolve(library, "EVP_DigestFinal_ex", digest.Final)) {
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

}  // namespace

bool Sha256::LibcryptoInBuild() noexcept { return true; }

// A library or context that cannot be had or set up leaves the hash to our
// own code; no byte has been given yet, so nothing is lost.
Sha256::Sha256(Sha256Engine engine) noexcept {
  if (engine == Sha256Engine::Own) return;
  const LibcryptoDigest* const libcrypto = Libcrypto();
  if (libcrypto == nullptr) return;
  EVP_MD_CTX* context = libcrypto->NewContext();
  if (context == nullptr) return;
  if (libcrypto->Init(context, libcrypto->Sha256(), nullptr) != 1) {
    libcrypto->FreeContext(context);
    return;
  }
  libcrypto_ = context;
}

Sha256::~Sha256() {
  if (libcrypto_ != nullptr) Libcrypto()->FreeContext(static_cast<EVP_MD_CTX*>(libcrypto_));
}

void Sha256::Update(std::span<const std::uint8_t> bytes) noexcept {
  if (libcrypto_ == nullptr) {
    own_.Update(bytes);
  } else if (!failed_ && Libcrypto()->Update(static_cast<EVP_MD_CTX*>(libcrypto_), bytes.data(), bytes.size()) != 1) {
    failed_ = true;
  }
}

std::optional<Sha256Digest> Sha256::Finish() noexcept {
  if (libcrypto_ == nullptr) return own_.Finish();
  Sha256Digest digest;
  unsigned int length = 0;
  if (failed_ || Libcrypto()->Final(static_cast<EVP_MD_CTX*>(libcrypto_), digest.data(), &length) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

#else

bool Sha256::LibcryptoInBuild() noexcept { return false; }

Sha256::Sha256(Sha256Engine) noexcept {}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) noexcept { own_.Update(bytes); }

std::optional<Sha256Digest> Sha256::Finish() noexcept { return own_.Finish(); }

#endif

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes) noexcept {
  Sha256 hash;
  hash.Update(bytes);
  if (const std::optional<Sha256Digest> digest = hash.Finish()) return *digest;
  // The bytes are still here: our own code hashes them again.
  OwnSha256 own;
  own.Update(bytes);
  return own.Finish();
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) { return ToLowerHex(Sha256Of(bytes)); }

}  // namespace libsurvey
