// SHA-256 (FIPS 180-4), for the image hash in a software bill of materials
// and the serial number derived from a document.
//
// Where the build found OpenSSL's libcrypto, its SHA-256 does the work (it
// uses the processor's SHA instructions where there are any), loaded when
// the first hash is made. Our own implementation is what runs without it,
// the Windows build among others, or where it cannot be loaded, and is tested
// against the same vectors either way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace libsurvey {

using Sha256Digest = std::array<std::uint8_t, 32>;

// This project's own SHA-256.
class OwnSha256 {
 public:
  OwnSha256() noexcept;
  // Adds bytes to the message; may be called any number of times.
  void Update(std::span<const std::uint8_t> bytes) noexcept;
  // The digest of everything added. The object is spent afterwards.
  Sha256Digest Finish() noexcept;

 private:
  void CompressBlock(const std::uint8_t* block) noexcept;

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingLength_ = 0;
  std::uint64_t messageLength_ = 0;  // in bytes
};

enum class Sha256Engine {
  Best,  // libcrypto where the build has it and it can be loaded and set up, else our own
  Own,   // our own, whatever the build has
};

// The SHA-256 that libsurvey uses.
class Sha256 {
 public:
  explicit Sha256(Sha256Engine engine = Sha256Engine::Best) noexcept;
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Whether the build links libcrypto at all.
  static bool LibcryptoInBuild() noexcept;
  // Whether this hash is libcrypto's.
  bool UsesLibcrypto() const noexcept { return libcrypto_ != nullptr; }

  // Adds bytes to the message; may be called any number of times.
  void Update(std::span<const std::uint8_t> bytes) noexcept;
  // The digest of everything added; nothing when libcrypto failed on the
  // way, since the bytes it was given are gone. The object is spent afterwards.
  std::optional<Sha256Digest> Finish() noexcept;

 private:
  void* libcrypto_ = nullptr;  // its EVP_MD_CTX, or null: our own code
  bool failed_ = false;
  OwnSha256 own_;
};

// The digest of bytes held whole; never fails, since our own code can hash
// them again where libcrypto does not.
Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes) noexcept;

// The same as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

std::string ToLowerHex(std::span<const std::uint8_t> bytes);

}  // namespace libsurvey
