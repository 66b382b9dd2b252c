#include "fwcheck/check_data.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "tests/support/reference_crc.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

using fwtest::Bytes;

// What the sums must come to: the image with its CRC field zeroed (CRC method
// only), then the extra string zero-filled to 4 bytes, summed in one go by
// the reference forms.
std::uint32_t ExpectedCrc(Bytes image, std::size_t blockOffset, const std::string& pseudo) {
  fwcommon::PutLE32(image.data() + blockOffset + fwtest::kCrcAt, 0);
  const Bytes checkData = fwtest::AppendPseudo(image, pseudo);
  return fwtest::ReferenceCrc32(checkData.data(), checkData.size());
}

std::uint32_t ExpectedWordSum(const Bytes& image, const std::string& pseudo) {
  const Bytes checkData = fwtest::AppendPseudo(image, pseudo);
  return fwtest::ReferenceWordIndexSum(checkData.data(), checkData.size());
}

// Feeds the image in pieces that end at the given positions, then the rest.
fwcheck::CheckData FeedCutAt(const Bytes& image, bool crcMode, std::size_t blockOffset,
                             const std::vector<std::size_t>& cuts, const std::string& pseudo) {
  fwcheck::CheckData checkData(crcMode, blockOffset);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    checkData.Consume(image.data() + from, cut - from);
    from = cut;
  }
  checkData.Consume(image.data() + from, image.size() - from);
  checkData.AppendPseudoString(pseudo.c_str());
  return checkData;
}

struct BlockCase {
  const char* Name;
  std::size_t ImageSize;
  std::size_t BlockOffset;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.Name; }

// An image whose CRC field holds its sealed CRC, so that a field that is not
// counted as zero shows.
Bytes SealedImage(const BlockCase& c) {
  fwtest::VersionInfoImage image(c.ImageSize, c.BlockOffset);
  image.SealCrc();
  return image.Data();
}

const BlockCase kBlockCases[] = {
    {"BlockAtZero", 128, 0},
    {"BlockAtOddOffset", 400, 0x51},
    {"BlockAtLargestOffset", 304, 255},  // the block's last byte is the image's last
};

class CheckDataCuts : public ::testing::TestWithParam<BlockCase> {};

// One cut at every position of the image: before, inside and after the CRC
// field and the block, each byte of the field at either side of a cut.
TEST_P(CheckDataCuts, OneCutAnywhereGivesTheOneShotSums) {
  const BlockCase& c = GetParam();
  const Bytes image = SealedImage(c);
  for (const std::string pseudo : {"", "PSEUDOSTR"}) {
    const std::uint32_t crc = ExpectedCrc(image, c.BlockOffset, pseudo);
    const std::uint32_t wordSum = ExpectedWordSum(image, pseudo);
    for (std::size_t cut = 0; cut <= image.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + ", extra string '" + pseudo + "'");
      ASSERT_EQ(FeedCutAt(image, true, c.BlockOffset, {cut}, pseudo).Crc().Value(), crc);
      ASSERT_EQ(FeedCutAt(image, false, c.BlockOffset, {cut}, pseudo).WordSum().Value(), wordSum);
    }
  }
}

// Two cuts inside and around the CRC field: every way of splitting its four
// bytes over up to three pieces.
TEST_P(CheckDataCuts, TwoCutsAroundTheCrcFieldGiveTheOneShotCrc) {
  const BlockCase& c = GetParam();
  const Bytes image = SealedImage(c);
  const std::uint32_t crc = ExpectedCrc(image, c.BlockOffset, "");
  const std::size_t field = c.BlockOffset + fwtest::kCrcAt;
  for (std::size_t first = field - 2; first <= field + 6; ++first) {
    for (std::size_t second = first; second <= field + 6; ++second) {
      ASSERT_EQ(FeedCutAt(image, true, c.BlockOffset, {first, second}, "").Crc().Value(), crc)
          << "cuts at " << first << " and " << second;
    }
  }
}

// Pieces of one odd size all the way through.
TEST_P(CheckDataCuts, PiecesOfAnySizeGiveTheOneShotSums) {
  const BlockCase& c = GetParam();
  const Bytes image = SealedImage(c);
  const std::uint32_t crc = ExpectedCrc(image, c.BlockOffset, "ABCDE");
  const std::uint32_t wordSum = ExpectedWordSum(image, "ABCDE");
  for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 13u, 31u, 32u, 33u, 47u, 303u}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = size; at < image.size(); at += size) cuts.push_back(at);
    EXPECT_EQ(FeedCutAt(image, true, c.BlockOffset, cuts, "ABCDE").Crc().Value(), crc) << "pieces of " << size;
    EXPECT_EQ(FeedCutAt(image, false, c.BlockOffset, cuts, "ABCDE").WordSum().Value(), wordSum)
        << "pieces of " << size;
  }
}

// The head is kept as stored, CRC field included, however it arrived.
TEST_P(CheckDataCuts, KeepsTheHeadAsStored) {
  const BlockCase& c = GetParam();
  const Bytes image = SealedImage(c);
  const std::size_t headLength = std::min(image.size(), fwcheck::kImageHeadSize);
  for (std::size_t size : {1u, 7u, 64u, 1000u}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = size; at < image.size(); at += size) cuts.push_back(at);
    const fwcheck::CheckData checkData = FeedCutAt(image, true, c.BlockOffset, cuts, "");
    EXPECT_EQ(checkData.ImageLength(), image.size());
    ASSERT_EQ(checkData.HeadLength(), headLength);
    EXPECT_EQ(Bytes(checkData.Head(), checkData.Head() + headLength),
              Bytes(image.begin(), image.begin() + static_cast<long>(headLength)))
        << "pieces of " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, CheckDataCuts, ::testing::ValuesIn(kBlockCases),
                         [](const ::testing::TestParamInfo<BlockCase>& param) { return param.param.Name; });

TEST(CheckData, ExtraStringIsZeroFilledToFourBytes) {
  struct Case {
    const char* pseudo;
    Bytes tail;  // what follows the image in the check data
  };
  const Case cases[] = {
      {"", {}},
      {"ABCD", {'A', 'B', 'C', 'D'}},
      {"ABCDE", {'A', 'B', 'C', 'D', 'E', 0, 0, 0}},
      {"PSEUDOSTR", {'P', 'S', 'E', 'U', 'D', 'O', 'S', 'T', 'R', 0, 0, 0}},
  };
  const Bytes image = SealedImage({"", 64, 0});
  for (const Case& c : cases) {
    Bytes checkData = image;
    checkData.insert(checkData.end(), c.tail.begin(), c.tail.end());
    fwcommon::PutLE32(checkData.data() + fwtest::kCrcAt, 0);
    const fwcheck::CheckData crc = FeedCutAt(image, true, 0, {}, c.pseudo);
    EXPECT_EQ(crc.Crc().Value(), fwtest::ReferenceCrc32(checkData.data(), checkData.size())) << c.pseudo;
    EXPECT_EQ(fwcheck::PseudoAreaSize(std::string(c.pseudo).size()), c.tail.size());
  }
}

TEST(CheckData, ImageShorterThanTheHead) {
  const Bytes image = fwtest::ToBytes("0123456789AB");
  const fwcheck::CheckData checkData = FeedCutAt(image, false, 0, {5}, "");
  EXPECT_EQ(checkData.HeadLength(), 12u);
  EXPECT_EQ(fwtest::ToString(Bytes(checkData.Head(), checkData.Head() + 12)), "0123456789AB");
  EXPECT_EQ(checkData.WordSum().Value(), fwtest::ReferenceWordIndexSum(image.data(), image.size()));
}

}  // namespace
