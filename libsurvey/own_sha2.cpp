/*
 * Computes SHA-256 and SHA-512 from one template, with a constants table per hash supplying what
 * differs, and turns digests into hexadecimal text. Input of any size is cut into blocks: a
 * partial block waits in a buffer until later bytes fill it, and whole blocks go directly to the
 * compression step, which folds each into the eight-word state. Finishing pads the buffered
 * remainder, compresses the last one or two blocks and writes the state out as the digest. Between
 * calls the buffer is never full, which both adding and finishing rely on.
 */
#include "libsurvey/own_sha2.h"

#include <algorithm>
#include <cstring>

namespace libsurvey {
namespace {

// The constants are the first bits of the fractional parts of the cube roots
// of the first 64 (80) primes, and of the square roots of the first 8 primes
// for the initial state.
template <class Parameters>
struct Constants;

template <>
struct Constants<Sha256Parameters> {
  static constexpr std::array<std::uint32_t, 64> kRound = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  static constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // Rotations of Σ0, Σ1, σ0 and σ1; the last of σ0 and σ1 is a plain shift.
  static constexpr unsigned kBigSigma0[3] = {2, 13, 22};
  static constexpr unsigned kBigSigma1[3] = {6, 11, 25};
  static constexpr unsigned kSmallSigma0[3] = {7, 18, 3};
  static constexpr unsigned kSmallSigma1[3] = {17, 19, 10};
};

template <>
struct Constants<Sha512Parameters> {
  static constexpr std::array<std::uint64_t, 80> kRound = {
      0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
      0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
      0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
      0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
      0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
      0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
      0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
      0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
      0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
      0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
      0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
      0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
      0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
      0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
      0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
      0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};
  static constexpr std::array<std::uint64_t, 8> kInitialState = {
      0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
      0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  static constexpr unsigned kBigSigma0[3] = {28, 34, 39};
  static constexpr unsigned kBigSigma1[3] = {14, 18, 41};
  static constexpr unsigned kSmallSigma0[3] = {1, 8, 7};
  static constexpr unsigned kSmallSigma1[3] = {19, 61, 6};
};

template <class Word>
constexpr Word RotateRight(Word x, unsigned n) {
  // Needs 0 < n < the word's width, since a shift by the full width is undefined; all rotations in
  // the tables keep to this. For a 32-bit word, rotating 1 by 2 gives 0x40000000.
  return (x >> n) | (x << (8 * sizeof(Word) - n));
}

template <class Word>
Word BigSigma(Word x, const unsigned (&rotations)[3]) {
  return RotateRight(x, rotations[0]) ^ RotateRight(x, rotations[1]) ^ RotateRight(x, rotations[2]);
}

template <class Word>
Word SmallSigma(Word x, const unsigned (&shifts)[3]) {
  // The third term shifts instead of rotating, so its low bits are dropped and not brought round
  // to the top.
  return RotateRight(x, shifts[0]) ^ RotateRight(x, shifts[1]) ^ (x >> shifts[2]);
}

template <class Word>
Word GetBigEndian(const std::uint8_t* bytes) {
  Word word = 0;
  // Building the word by shifts gives the same value on any host byte order and needs no alignment
  // of the block: 61 62 63 80 becomes 0x61626380.
  for (std::size_t i = 0; i < sizeof(Word); ++i) word = static_cast<Word>((word << 8) | bytes[i]);
  return word;
}

}  // namespace

template <class Parameters>
OwnSha2<Parameters>::OwnSha2() noexcept : state_(Constants<Parameters>::kInitialState) {}

template <class Parameters>
void OwnSha2<Parameters>::CompressBlock(const std::uint8_t* block) noexcept {
  using K = Constants<Parameters>;
  constexpr std::size_t kRounds = Parameters::kRounds;
  std::array<Word, kRounds> w;
  for (std::size_t i = 0; i < 16; ++i) w[i] = GetBigEndian<Word>(block + sizeof(Word) * i);
  for (std::size_t i = 16; i < kRounds; ++i) {
    // Each word reaches back 16 places, so the block's own 16 words must be in place first. The
    // sums wrap modulo 2^32 or 2^64, as the algorithm requires.
    w[i] = w[i - 16] + SmallSigma(w[i - 15], K::kSmallSigma0) + w[i - 7] + SmallSigma(w[i - 2], K::kSmallSigma1);
  }
  Word a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  Word e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (std::size_t i = 0; i < kRounds; ++i) {
    const Word choose = (e & f) ^ (~e & g);
    const Word t1 = h + BigSigma(e, K::kBigSigma1) + choose + K::kRound[i] + w[i];
    const Word majority = (a & b) ^ (a & c) ^ (b & c);
    const Word t2 = BigSigma(a, K::kBigSigma0) + majority;
    // The variables move down one place from h upwards, so that each is copied before it is
    // overwritten. e must take d + t1 before d receives c.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::array<Word, 8> worked = {a, b, c, d, e, f, g, h};
  // The worked values are added to the old state, not stored over it; this chains each block to
  // those before it.
  for (std::size_t i = 0; i < 8; ++i) state_[i] += worked[i];
}

template <class Parameters>
void OwnSha2<Parameters>::Update(std::span<const std::uint8_t> bytes) noexcept {
  messageLength_ += bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  if (pendingLength_ > 0) {
    // Takes no more than completes the block. With 64-byte blocks, 60 bytes pending and 10 given,
    // 4 are taken and compressed with the 60, and the other 6 become the new pending bytes.
    const std::size_t take = std::min(left, pending_.size() - pendingLength_);
    std::memcpy(pending_.data() + pendingLength_, p, take);
    pendingLength_ += take;
    p += take;
    left -= take;
    // Leaving here keeps the partial block; going on would set pendingLength_ to left, which is 0
    // by now, and lose it.
    if (pendingLength_ < pending_.size()) return;
    CompressBlock(pending_.data());
    pendingLength_ = 0;
  }
  // Whole blocks straight from the caller's bytes, without a copy.
  for (; left >= kBlockBytes; p += kBlockBytes, left -= kBlockBytes) CompressBlock(p);
  if (left > 0) std::memcpy(pending_.data(), p, left);
  pendingLength_ = left;
}

template <class Parameters>
typename OwnSha2<Parameters>::Digest OwnSha2<Parameters>::Finish() noexcept {
  // Padding: a 1 bit, zeros up to the length field at the block's end, the
  // length in bits, big-endian. Messages are shorter than 2^61 bytes, so only
  // the field's last 8 bytes are ever other than zero.
  constexpr std::size_t kLengthAt = kBlockBytes - Parameters::kLengthFieldBytes;
  const std::uint64_t bitLength = messageLength_ * 8;
  // There is room for this byte, because Update compresses a block as soon as it is full and so
  // leaves at least one byte free.
  pending_[pendingLength_++] = 0x80;
  // The length field no longer fits, so it goes into a further block. For SHA-256 the field starts
  // at 56: a 55-byte message reaches 56 with its 0x80 and needs one block, a 56-byte message
  // reaches 57 and needs two.
  if (pendingLength_ > kLengthAt) {
    std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pendingLength_), pending_.end(), 0);
    CompressBlock(pending_.data());
    pendingLength_ = 0;
  }
  // Zeroing up to the last 8 bytes also clears the upper half of SHA-512's 16-byte length field,
  // and any bytes left over from an earlier block.
  std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pendingLength_), pending_.end() - 8, 0);
  // Most significant byte first: a 3-byte message has 24 bits, so the last byte is 0x18 and the
  // seven before it are 0.
  for (std::size_t i = 0; i < 8; ++i) pending_[kBlockBytes - 8 + i] = static_cast<std::uint8_t>(bitLength >> (56 - 8 * i));
  CompressBlock(pending_.data());

  Digest digest;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < sizeof(Word); ++j) {
      // Words leave in the byte order GetBigEndian reads: for a 4-byte word the shifts are 24, 16,
      // 8 and 0.
      digest[sizeof(Word) * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * (sizeof(Word) - 1 - j)));
    }
  }
  return digest;
}

// The member definitions are visible only in this file, and the header declares these two
// instantiations extern. A further parameter set needs its own line here, or its users will not
// link.
template class OwnSha2<Sha256Parameters>;
template class OwnSha2<Sha512Parameters>;

std::string ToLowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high half comes first and leading zeros stay, so 0x0a gives "0a" and the text is always
    // twice as long as the input.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

}  // namespace libsurvey
