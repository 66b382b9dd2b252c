#include "libsurvey/sha2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "tests/libsurvey/digest_hex.h"

namespace {

using libsurvey_test::HexOrNone;

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

enum class Algorithm { Sha256, Sha512 };

struct KnownDigest {
  const char* Name;
  Algorithm Hash;
  // Held as a std::string because the long messages are built by repeating one character when the
  // table is initialised.
  std::string Message;
  const char* Hex;
};

void PrintTo(const KnownDigest& digest, std::ostream* os) { *os << digest.Name; }

// 112 bytes: with the 0x80 byte and SHA-512's 16-byte length field that makes 129, one more than a
// 128-byte block holds. It must stay above kFips180, which copies it during initialisation in the
// order of definition.
const std::string kTwoBlocks512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
    "qrsmnopqrstnopqrstu";

// The examples of FIPS 180-4 and its test vectors: empty, one block, a
// message whose padding needs a second block, and a long one; for SHA-512
// also the longest message whose padding fits in its block, and one byte more.
const KnownDigest kFips180[] = {
    {"Sha256Empty", Algorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Sha256Abc", Algorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"Sha256FiftySixBytes", Algorithm::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"Sha256OneHundredTwelveBytes", Algorithm::Sha256, kTwoBlocks512,
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"Sha256MillionA", Algorithm::Sha256, std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"Sha512Empty", Algorithm::Sha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
     "538327af927da3e"},
    {"Sha512Abc", Algorithm::Sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a"
     "9ac94fa54ca49f"},
    {"Sha512OneHundredTwelveBytes", Algorithm::Sha512, kTwoBlocks512,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2654"
     "5e96e55b874be909"},
    {"Sha512OneHundredElevenA", Algorithm::Sha512, std::string(111, 'a'),
     "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e297b0eb7b"
     "2b4d60fc6b566a2"},
    {"Sha512OneHundredTwelveA", Algorithm::Sha512, std::string(112, 'a'),
     "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f130a"
     "407c8830604b70ca"},
    {"Sha512MillionA", Algorithm::Sha512, std::string(1000000, 'a'),
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e"
     "4eadb217ad8cc09b"},
};

// The message in pieces of `piece` bytes (all of it at once for 0) through
// the platform's hash of `algorithm`.
std::string DigestHex(Algorithm algorithm, std::string_view message, std::size_t piece = 0) {
  const auto hashInPieces = [&](auto& hash) {
    const std::size_t step = piece == 0 ? message.size() + 1 : piece;
    for (std::size_t at = 0; at < message.size(); at += step) hash.Update(BytesOf(message.substr(at, step)));
    return HexOrNone(hash.Finish());
  };
  if (algorithm == Algorithm::Sha256) {
    libsurvey::Sha256 hash;
    return hashInPieces(hash);
  }
  libsurvey::Sha512 hash;
  return hashInPieces(hash);
}

// On Windows these are CNG's digests, on Linux libcrypto's: nothing else in
// the build makes them.
class Sha2KnownAnswers : public testing::TestWithParam<KnownDigest> {};

TEST_P(Sha2KnownAnswers, MatchesTheStandardsExamples) {
  const KnownDigest& digest = GetParam();
  EXPECT_EQ(DigestHex(digest.Hash, digest.Message), digest.Hex);
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha2KnownAnswers, testing::ValuesIn(kFips180),
                         [](const testing::TestParamInfo<KnownDigest>& caseInfo) { return caseInfo.param.Name; });

// Pieces of every size around the block lengths give the digest of the whole.
TEST(Sha2, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message += static_cast<char>((i * 131 + 7) & 0xFF);
  for (const Algorithm algorithm : {Algorithm::Sha256, Algorithm::Sha512}) {
    const std::string whole = DigestHex(algorithm, message);
    ASSERT_NE(whole, "no digest");
    for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 111u, 112u, 127u, 128u, 129u, 999u}) {
      EXPECT_EQ(DigestHex(algorithm, message, piece), whole) << "pieces of " << piece;
    }
  }
}

// The check that a listing makes before it writes anything finds both
// hashes where the tests run.
TEST(Sha2, ThePlatformMakesBothHashes) { EXPECT_EQ(libsurvey::Sha2Unavailable(), ""); }

}  // namespace
