// SHA-256 and SHA-512 as the platform makes them, for the image hashes in the
// listings and the serial number derived from a bill of materials: CNG
// (bcrypt.dll) on Windows, OpenSSL's libcrypto on Linux. libcrypto is loaded
// when the first hash asks for it, so that the table, which hashes nothing,
// neither needs it nor pays for loading it at every start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace libsurvey {

enum class Sha2Algorithm { Sha256, Sha512 };

template <Sha2Algorithm kAlgorithm>
class Sha2 {
 public:
  using Digest = std::array<std::uint8_t, kAlgorithm == Sha2Algorithm::Sha256 ? 32 : 64>;

  Sha2() noexcept;
  ~Sha2();
  Sha2(const Sha2&) = delete;
  Sha2& operator=(const Sha2&) = delete;

  // Adds bytes to the message; may be called any number of times.
  void Update(std::span<const std::uint8_t> bytes) noexcept;
  // The digest of everything added; nothing when the platform could not be
  // had (Sha2Unavailable() says why) or failed on the way, since the bytes
  // it was given are gone. The object is spent afterwards.
  std::optional<Digest> Finish() noexcept;

 private:
  void* context_ = nullptr;  // libcrypto's EVP_MD_CTX or CNG's hash handle; null: no hash to be had
  bool failed_ = false;
};

using Sha256 = Sha2<Sha2Algorithm::Sha256>;
using Sha512 = Sha2<Sha2Algorithm::Sha512>;
using Sha256Digest = Sha256::Digest;
using Sha512Digest = Sha512::Digest;

extern template class Sha2<Sha2Algorithm::Sha256>;
extern template class Sha2<Sha2Algorithm::Sha512>;

// Why this system cannot make SHA-256 and SHA-512, as the end of a message
// that names what to install; empty when it can. The first call loads
// libcrypto on Linux and sets both hashes up, so that a listing that needs
// them can say so before it writes anything.
std::string Sha2Unavailable();

// A digest as the lower-case hexadecimal that the listings show.
std::string ToLowerHex(std::span<const std::uint8_t> bytes);

}  // namespace libsurvey
