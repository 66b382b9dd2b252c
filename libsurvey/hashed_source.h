// The SHA-256 (and, where asked for, the SHA-512) of a firmware file, taken
// over its bytes as the survey reads them, so that the file is read once
// whether or not it is hashed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/byte_source.h"
#include "firmware/firmware_input.h"
#include "libsurvey/sha2.h"

namespace libsurvey {

// Passes the bytes of another source on and hashes each byte the first time
// it is read. Bytes read again after a move back are not hashed again, so the
// digest is that of the input from its first byte to the furthest one read.
// It moves only back, and offers no reading at offsets: every byte passes by
// in order.
class HashedSource final : public fwcommon::ByteSource {
 public:
  HashedSource(fwcommon::ByteSource& inner, bool withSha512) : inner_(inner) {
    if (withSha512) sha512_.emplace();
  }

  std::size_t Read(std::uint8_t* into, std::size_t capacity, bool& failed) override;
  std::optional<std::uint64_t> KnownLength() const override { return inner_.KnownLength(); }
  int MoveTo(std::uint64_t offset) override;

  // Reads what the survey left unread, so that the digest covers the whole
  // input. InputError::None when the end was reached.
  firmware::InputError ReadToEnd();

  // The digests of every byte read; nothing when the hash failed on the way
  // (or, for SHA-512, was not asked for). Each may be taken once.
  std::optional<Sha256Digest> Finish() { return sha256_.Finish(); }
  std::optional<Sha512Digest> FinishSha512() { return sha512_ ? sha512_->Finish() : std::nullopt; }

  // How many bytes are in the digests: after ReadToEnd, the input's length.
  std::uint64_t BytesHashed() const { return hashedEnd_; }

 private:
  fwcommon::ByteSource& inner_;
  Sha256 sha256_;
  std::optional<Sha512> sha512_;
  std::uint64_t position_ = 0;   // where the next read begins
  std::uint64_t hashedEnd_ = 0;  // every byte before this one is in the hash
};

}  // namespace libsurvey
