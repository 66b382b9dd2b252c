#include "libsurvey/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/libsurvey/sha256_hex.h"

namespace {

using libsurvey_test::FinishedHex;

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct KnownDigest {
  const char* Name;
  std::string Message;
  const char* Hex;
};

// Each engine of the build: the one libsurvey uses (libcrypto's where the
// build has it) and our own, which must give the same digests.
struct Engine {
  const char* Name;
  libsurvey::Sha256Engine Choice;
};

struct KnownAnswer {
  KnownDigest Digest;
  Engine Hash;
};

void PrintTo(const KnownAnswer& answer, std::ostream* os) { *os << answer.Hash.Name << answer.Digest.Name; }

const KnownDigest kFips180[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"FiftySixBytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"OneHundredTwelveBytes",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"MillionA", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

const Engine kEngines[] = {{"Build", libsurvey::Sha256Engine::Best}, {"Own", libsurvey::Sha256Engine::Own}};

std::vector<KnownAnswer> EveryEngineOnEveryVector() {
  std::vector<KnownAnswer> answers;
  for (const Engine& engine : kEngines) {
    for (const KnownDigest& digest : kFips180) answers.push_back({digest, engine});
  }
  return answers;
}

class Sha256KnownAnswers : public testing::TestWithParam<KnownAnswer> {};

// The examples of FIPS 180-4 and its test vectors: empty, one block, a
// message whose padding needs a second block, and a long one.
TEST_P(Sha256KnownAnswers, MatchesTheStandardsExamples) {
  const KnownAnswer& answer = GetParam();
  libsurvey::Sha256 hash(answer.Hash.Choice);
  hash.Update(BytesOf(answer.Digest.Message));
  EXPECT_EQ(FinishedHex(hash), answer.Digest.Hex);
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha256KnownAnswers, testing::ValuesIn(EveryEngineOnEveryVector()),
                         [](const testing::TestParamInfo<KnownAnswer>& caseInfo) {
                           return std::string(caseInfo.param.Hash.Name) + caseInfo.param.Digest.Name;
                         });

TEST(Sha256, OwnImplementationMatchesTheStandardsExamples) {
  for (const KnownDigest& digest : kFips180) {
    libsurvey::OwnSha256 hash;
    hash.Update(BytesOf(digest.Message));
    EXPECT_EQ(libsurvey::ToLowerHex(hash.Finish()), digest.Hex) << digest.Name;
    EXPECT_EQ(libsurvey::Sha256Hex(BytesOf(digest.Message)), digest.Hex) << digest.Name;
  }
}

// Pieces of every size around the block length give the digest of the
// whole, in both engines.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message += static_cast<char>((i * 131 + 7) & 0xFF);
  const std::string whole = libsurvey::Sha256Hex(BytesOf(message));
  for (const Engine& engine : kEngines) {
    for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 999u}) {
      libsurvey::Sha256 hash(engine.Choice);
      for (std::size_t at = 0; at < message.size(); at += piece) {
        hash.Update(BytesOf(std::string_view(message).substr(at, piece)));
      }
      EXPECT_EQ(FinishedHex(hash), whole) << engine.Name << ", pieces of " << piece;
    }
  }
}

// The build's own report of which engine runs, checked against what CMake found.
TEST(Sha256, TakesLibcryptoWhereTheBuildHasIt) {
  EXPECT_EQ(libsurvey::Sha256::LibcryptoInBuild(), LIBSURVEY_EXPECT_LIBCRYPTO != 0);
  EXPECT_EQ(libsurvey::Sha256().UsesLibcrypto(), LIBSURVEY_EXPECT_LIBCRYPTO != 0);
  EXPECT_FALSE(libsurvey::Sha256(libsurvey::Sha256Engine::Own).UsesLibcrypto());
}

}  // namespace
