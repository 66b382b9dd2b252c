#include "firmware/check_data.h"

#include <gtest/gtest.h>

#include <memory>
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

enum class Pieces { InOrder, AsParts };

// Feeds the image in pieces that end at the given positions, then the rest:
// in order, or (at even cuts) each piece after the first into a part of its
// own, as the threads that read ranges of an image do, joined once all are fed.
firmware::CheckData FeedCutAt(const Bytes& image, bool crcMode, std::size_t blockOffset,
                             const std::vector<std::size_t>& cuts, const std::string& pseudo,
                             Pieces pieces = Pieces::InOrder) {
  firmware::CheckData checkData(crcMode, blockOffset);
  std::vector<std::unique_ptr<fwcommon::PartedSink>> parts;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(image.size());
  std::size_t from = 0;
  for (std::size_t end : ends) {
    fwcommon::ChunkSink* sink = &checkData;
    if (pieces == Pieces::AsParts && from != 0) {
      parts.push_back(checkData.MakePart(from));
      sink = parts.back().get();
    }
    sink->Consume(image.data() + from, end - from);
    from = end;
  }
  for (const std::unique_ptr<fwcommon::PartedSink>& part : parts) checkData.Append(*part);
  checkData.AppendPseudoString(pseudo.c_str());
  return checkData;
}

// Parts start at even offsets only, as the ranges of a parted read do.
std::vector<Pieces> WaysToFeed(const std::vector<std::size_t>& cuts) {
  for (std::size_t cut : cuts) {
    if (cut % 2 != 0) return {Pieces::InOrder};
  }
  return {Pieces::InOrder, Pieces::AsParts};
}

std::vector<std::size_t> CutsEvery(std::size_t size, std::size_t imageSize) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = size; at < imageSize; at += size) cuts.push_back(at);
  return cuts;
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
// field and the block, each byte of the field at either side of a cut; at an
// even cut also as two parts joined.
TEST_P(CheckDataCuts, OneCutAnywhereGivesTheOneShotSums) {
  const BlockCase& c = GetParam();
  const Bytes image = SealedImage(c);
  for (const std::string pseudo : {"", "PSEUDOSTR"}) {
    const std::uint32_t crc = ExpectedCrc(image, c.BlockOffset, pseudo);
    const std::uint32_t wordSum = ExpectedWordSum(image, pseudo);
    for (std::size_t cut = 0; cut <= image.size(); ++cut) {
      for (const Pieces pieces : WaysToFeed({cut})) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + ", extra string '" + pseudo + "'" +
                     (pieces == Pieces::AsParts ? ", as parts" : ""));
        ASSERT_EQ(FeedCutAt(image, true, c.BlockOffset, {cut}, pseudo, pieces).Crc().Value(), crc);
        ASSERT_EQ(FeedCutAt(image, false, c.BlockOffset, {cut}, pseudo, pieces).WordSum().Value(), wordSum);
      }
    }
  }
}

// Two cuts inside and around the CRC field: every way of splitting its four
// bytes over up to three pieces, or parts where the cuts are even.
TEST_P(CheckDataCuts, TwoCutsAroundTheCrcFieldGiveTheOneShotCrc) {
  const BlockCase& c = GetParam();
  const Bytes image = SealedImage(c);
  const std::uint32_t crc = ExpectedCrc(image, c.BlockOffset, "");
  const std::size_t field = c.BlockOffset + fwtest::kCrcAt;
  for (std::size_t first = field - 2; first <= field + 6; ++first) {
    for (std::size_t second = first; second <= field + 6; ++second) {
      for (const Pieces pieces : WaysToFeed({first, second})) {
        ASSERT_EQ(FeedCutAt(image, true, c.BlockOffset, {first, second}, "", pieces).Crc().Value(), crc)
            << "cuts at " << first << " and " << second << (pieces == Pieces::AsParts ? ", as parts" : "");
      }
    }
  }
}

// Pieces of one size all the way through, parts where the size is even.
TEST_P(CheckDataCuts, PiecesOfAnySizeGiveTheOneShotSums) {
  const BlockCase& c = GetParam();
  const Bytes image = SealedImage(c);
  const std::uint32_t crc = ExpectedCrc(image, c.BlockOffset, "ABCDE");
  const std::uint32_t wordSum = ExpectedWordSum(image, "ABCDE");
  for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 13u, 31u, 32u, 33u, 47u, 302u, 303u}) {
    const std::vector<std::size_t> cuts = CutsEvery(size, image.size());
    for (const Pieces pieces : WaysToFeed(cuts)) {
      const char* how = pieces == Pieces::AsParts ? " as parts" : "";
      EXPECT_EQ(FeedCutAt(image, true, c.BlockOffset, cuts, "ABCDE", pieces).Crc().Value(), crc)
          << "pieces of " << size << how;
      EXPECT_EQ(FeedCutAt(image, false, c.BlockOffset, cuts, "ABCDE", pieces).WordSum().Value(), wordSum)
          << "pieces of " << size << how;
    }
  }
}

// The head is kept as stored, CRC field included, however it arrived.
TEST_P(CheckDataCuts, KeepsTheHeadAsStored) {
  const BlockCase& c = GetParam();
  const Bytes image = SealedImage(c);
  const std::size_t headLength = std::min(image.size(), firmware::kImageHeadSize);
  for (std::size_t size : {1u, 2u, 7u, 64u, 1000u}) {
    const std::vector<std::size_t> cuts = CutsEvery(size, image.size());
    for (const Pieces pieces : WaysToFeed(cuts)) {
      const firmware::CheckData checkData = FeedCutAt(image, true, c.BlockOffset, cuts, "", pieces);
      EXPECT_EQ(checkData.ImageLength(), image.size());
      ASSERT_EQ(checkData.HeadLength(), headLength);
      EXPECT_EQ(Bytes(checkData.Head(), checkData.Head() + headLength),
                Bytes(image.begin(), image.begin() + static_cast<long>(headLength)))
          << "pieces of " << size << (pieces == Pieces::AsParts ? " as parts" : "");
    }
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
    const firmware::CheckData crc = FeedCutAt(image, true, 0, {}, c.pseudo);
    EXPECT_EQ(crc.Crc().Value(), fwtest::ReferenceCrc32(checkData.data(), checkData.size())) << c.pseudo;
    EXPECT_EQ(firmware::PseudoAreaSize(std::string(c.pseudo).size()), c.tail.size());
  }
}

TEST(CheckData, ImageShorterThanTheHead) {
  const Bytes image = fwtest::ToBytes("0123456789AB");
  const firmware::CheckData checkData = FeedCutAt(image, false, 0, {5}, "");
  EXPECT_EQ(checkData.HeadLength(), 12u);
  EXPECT_EQ(fwtest::ToString(Bytes(checkData.Head(), checkData.Head() + 12)), "0123456789AB");
  EXPECT_EQ(checkData.WordSum().Value(), fwtest::ReferenceWordIndexSum(image.data(), image.size()));
}

}  // namespace
