#include "libsurvey/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct KnownDigest {
  const char* Name;
  std::string Message;
  const char* Hex;
};

class Sha256KnownAnswers : public testing::TestWithParam<KnownDigest> {};

// The examples of FIPS 180-4 and its test vectors: empty, one block, a
// message whose padding needs a second block, and a long one.
TEST_P(Sha256KnownAnswers, MatchesTheStandardsExamples) {
  EXPECT_EQ(libsurvey::Sha256Hex(BytesOf(GetParam().Message)), GetParam().Hex);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256KnownAnswers,
    testing::Values(
        KnownDigest{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        KnownDigest{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        KnownDigest{"FiftySixBytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        KnownDigest{"OneHundredTwelveBytes",
                    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
                    "qrsmnopqrstnopqrstu",
                    "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        KnownDigest{"MillionA", std::string(1000000, 'a'),
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const testing::TestParamInfo<KnownDigest>& caseInfo) { return std::string(caseInfo.param.Name); });

// Pieces of every size around the block length give the digest of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message += static_cast<char>((i * 131 + 7) & 0xFF);
  const std::string whole = libsurvey::Sha256Hex(BytesOf(message));
  for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 999u}) {
    libsurvey::Sha256 hash;
    for (std::size_t at = 0; at < message.size(); at += piece) {
      hash.Update(BytesOf(std::string_view(message).substr(at, piece)));
    }
    EXPECT_EQ(libsurvey::ToLowerHex(hash.Finish()), whole) << "pieces of " << piece;
  }
}

}  // namespace
