#include "firmware/integrity_sums.h"

#include <gtest/gtest.h>
#if FWTEST_HAVE_ZLIB
#include <zlib.h>
#endif

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "tests/support/reference_crc.h"
#include "tests/support/temp_dir.h"

namespace {

using fwtest::Bytes;

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// The table that the sliced CRC is built on; the engine tests below prove the
// CRC that comes out of it.
TEST(Crc32, TableIsTheByteAtATimeTableOfTheReflectedPolynomial) {
  firmware::Crc32Table table;
  firmware::MakeCRC32Table(table);
  EXPECT_EQ(table[0], 0x00000000u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST(Crc32, CheckValueOfTheStandardTestString) {
  const Bytes digits = fwtest::ToBytes("123456789");
  EXPECT_EQ(firmware::UpdateCRC32(0, digits.data(), digits.size()), 0xCBF43926u);
  EXPECT_EQ(firmware::UpdateCRC32(0, digits.data(), 0), 0u);
  EXPECT_EQ(firmware::UpdateCRC32(0x12345678u, digits.data(), 0), 0x12345678u);
}

// Every CRC engine of the build, each proved on its own against zlib's crc32
// (or, where the build has no zlib, as for Windows, against the tests' own
// bitwise CRC), whichever one UpdateCRC32 picks on this machine.
struct CrcEngine {
  const char* Name;
  std::uint32_t (*Update)(std::uint32_t, const std::uint8_t*, std::size_t);
  bool (*Available)();
};

void PrintTo(const CrcEngine& engine, std::ostream* os) { *os << engine.Name; }

bool Always() { return true; }

const CrcEngine kCrcEngines[] = {
    {"Dispatch", firmware::UpdateCRC32, Always},
    {"Slicing", firmware::detail::Crc32BySlicing, Always},
    {"Folding", firmware::detail::Crc32ByFolding, firmware::detail::CarrylessFoldAvailable},
    {"WideFolding", firmware::detail::Crc32ByWideFolding, firmware::detail::WideFoldAvailable},
    {"OwnEngine", firmware::detail::Crc32OwnEngine, Always},
#if FWCHECK_EXPECT_ISAL
    // Links only where the build really took ISA-L, as it said it would.
    {"Isal", firmware::detail::Crc32ByIsal, Always},
#endif
};

class CrcEngineTest : public ::testing::TestWithParam<CrcEngine> {
 protected:
  void SetUp() override {
    if (!GetParam().Available()) GTEST_SKIP() << GetParam().Name << " is not in this build or on this machine";
  }
};

std::uint32_t ZlibCrc(const std::uint8_t* data, std::size_t length) {
#if FWTEST_HAVE_ZLIB
  return static_cast<std::uint32_t>(crc32(0L, data, static_cast<uInt>(length)));
#else
  return fwtest::ReferenceCrc32(data, length);
#endif
}

// Every start alignment up to a cache line (the vector forms load 16 to 64
// bytes at once), every length up to 300 (tails of every size behind whole
// rounds) and longer ones around the powers of two.
TEST_P(CrcEngineTest, MatchesZlibAtEveryAlignmentAndManyLengths) {
  const Bytes data = RandomBytes(70000, 1);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511u, 512u, 513u, 1023u, 1024u, 4095u, 4096u, 4097u, 65535u, 65536u, 69900u}) {
    lengths.push_back(n);
  }
  for (std::size_t start = 0; start < 64; ++start) {
    for (std::size_t length : lengths) {
      if (start + length > data.size()) continue;
      ASSERT_EQ(GetParam().Update(0, data.data() + start, length), ZlibCrc(data.data() + start, length))
          << "start " << start << ", length " << length;
    }
  }
}

// A CRC continued over the rest, or the CRCs of the two parts combined,
// equals the CRC taken in one go, wherever the data is cut.
TEST_P(CrcEngineTest, ContinuesAcrossAnyCut) {
  const Bytes data = RandomBytes(5000, 3);
  const std::uint32_t whole = ZlibCrc(data.data(), data.size());
  for (std::size_t cut = 0; cut <= data.size(); cut += (cut < 200 ? 1 : 61)) {
    const std::uint32_t first = GetParam().Update(0, data.data(), cut);
    const std::uint32_t second = GetParam().Update(0, data.data() + cut, data.size() - cut);
    ASSERT_EQ(GetParam().Update(first, data.data() + cut, data.size() - cut), whole) << "cut at " << cut;
    ASSERT_EQ(firmware::CombineCRC32(first, second, data.size() - cut), whole) << "combined at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, CrcEngineTest, ::testing::ValuesIn(kCrcEngines),
                         [](const ::testing::TestParamInfo<CrcEngine>& param) { return param.param.Name; });

// Lengths no test can hold in memory, up to the largest zlib takes: the
// combination is zlib's crc32_combine exactly.
TEST(Crc32, CombineMatchesZlibAtAnyLength) {
#if FWTEST_HAVE_ZLIB
  std::mt19937 rng(9);
  for (std::uint64_t length : {0ull, 1ull, 3ull, 4ull, 255ull, 4096ull, (1ull << 31) - 1, 1ull << 32,
                               (1ull << 32) + 5, (1ull << 40) + 3, (1ull << 62) + 12345, (1ull << 63) - 1}) {
    for (int pair = 0; pair < 8; ++pair) {
      const auto first = static_cast<std::uint32_t>(rng());
      const auto second = static_cast<std::uint32_t>(rng());
      ASSERT_EQ(firmware::CombineCRC32(first, second, length),
                static_cast<std::uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(length))))
          << "length " << length;
    }
  }
#else
  GTEST_SKIP() << "no zlib in this build; the cuts of ContinuesAcrossAnyCut prove the combination";
#endif
}

TEST(Crc32, ZerosFedByCountEqualZeroBytes) {
  for (std::size_t count : {0u, 1u, 3u, 4u, 63u, 64u, 65u, 200u}) {
    firmware::Crc32Sum byCount;
    byCount.Update(reinterpret_cast<const std::uint8_t*>("ab"), 2);
    byCount.UpdateWithZeros(count);
    Bytes bytes = {'a', 'b'};
    bytes.resize(2 + count, 0);
    EXPECT_EQ(byCount.Value(), ZlibCrc(bytes.data(), bytes.size())) << count << " zeros";
  }
}

TEST(Crc32, MatchesTheBitwiseReferenceOnPatternedData) {
  for (int fill : {0x00, 0xFF, 0x80, 0x01}) {
    const Bytes data(1000, static_cast<std::uint8_t>(fill));
    EXPECT_EQ(firmware::UpdateCRC32(0, data.data(), data.size()),
              fwtest::ReferenceCrc32(data.data(), data.size()))
        << "fill " << fill;
  }
}

// The checksum's sum of `length` bytes given in one piece.
std::uint32_t SumInOnePiece(const std::uint8_t* data, std::size_t length) {
  firmware::WordIndexSum sum;
  sum.Update(data, length);
  return sum.Value();
}

// Lengths around the eight-byte steps and the 2048-byte rounds of the fast
// form, at every start alignment.
TEST(Checksum16, ClosedFormEqualsTheWordByWordSum) {
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 30u, 131u, 2047u, 2048u, 2050u,
                             4096u, 65536u, 65538u, 200001u}) {
    const Bytes data = RandomBytes(length + 8, static_cast<std::uint32_t>(length) + 7);
    for (std::size_t start = 0; start < 8; ++start) {
      EXPECT_EQ(SumInOnePiece(data.data() + start, length),
                fwtest::ReferenceWordIndexSum(data.data() + start, length))
          << "length " << length << ", start " << start;
    }
  }
}

// The vector form adds 64 bytes a round and hands the rest to the portable
// form: every alignment, and lengths around the rounds.
TEST(Checksum16, VectorAndPortableWordSumsAgree) {
  if (!firmware::detail::VectorWordSumAvailable()) GTEST_SKIP() << "no AVX2 on this machine";
  const Bytes data = RandomBytes(20000, 5);
  for (std::size_t start = 0; start < 64; ++start) {
    for (std::size_t words = 0; 2 * words + start <= data.size(); words += (words < 200 ? 1 : 331)) {
      ASSERT_EQ(firmware::detail::SumWordsByVector(data.data() + start, words),
                firmware::detail::SumWordsPortable(data.data() + start, words))
          << "start " << start << ", words " << words;
    }
  }
  const Bytes ones(1 << 20, 0xFF);
  // The total wraps past 2^32.
  EXPECT_EQ(firmware::detail::SumWordsByVector(ones.data(), ones.size() / 2),
            static_cast<std::uint32_t>((ones.size() / 2) * 0xFFFFull));
}

// Pieces cut anywhere, odd places included, give the one-shot sum: the word
// index counts on, and a word split between two pieces is joined. Parts cut
// at an even place and summed apart join into the one-shot sum too.
TEST(Checksum16, PiecesCutAnywhereGiveTheOneShotSum) {
  const Bytes data = RandomBytes(67, 6);
  const std::uint32_t whole = fwtest::ReferenceWordIndexSum(data.data(), data.size());
  for (std::size_t first = 0; first <= data.size(); ++first) {
    for (std::size_t second = first; second <= data.size(); ++second) {
      firmware::WordIndexSum sum;
      sum.Update(data.data(), first);
      sum.Update(data.data() + first, second - first);
      sum.Update(data.data() + second, data.size() - second);
      ASSERT_EQ(sum.Value(), whole) << "cut at " << first << " and " << second;
    }
    // Two parts summed apart and joined, as two threads take them.
    if (first % 2 != 0) continue;
    firmware::WordIndexSum head;
    firmware::WordIndexSum tail;
    head.Update(data.data(), first);
    tail.Update(data.data() + first, data.size() - first);
    head.Append(tail);
    ASSERT_EQ(head.Value(), whole) << "joined at " << first;
  }
  // Byte by byte, and a last odd byte that never finds its partner.
  firmware::WordIndexSum byteByByte;
  for (std::uint8_t b : data) byteByByte.Update(&b, 1);
  EXPECT_EQ(byteByByte.Value(), whole);
}

TEST(Checksum16, WrapsModulo2To32LikeTheWordByWordSum) {
  // 0xFFFF words and large indices push the 32-bit sum round several times.
  const Bytes data(300000, 0xFF);
  EXPECT_EQ(SumInOnePiece(data.data(), data.size()),
            fwtest::ReferenceWordIndexSum(data.data(), data.size()));
}

TEST(VerifyLengthCheck, PassesWhenLengthCheckXorBinaryTagIsTheLength) {
  struct Case {
    std::uint32_t lengthCheck, binaryTag, imageLength;
    bool passes;
  };
  const Case cases[] = {
      {1024u ^ 0x5AA5C33Cu, 0x5AA5C33Cu, 1024, true},
      {1024, 0, 1024, true},
      {1024, 0, 1028, false},
      {1024u ^ 0x5AA5C33Cu, 0x5AA5C33Du, 1024, false},
  };
  for (const Case& c : cases) {
    Bytes block(48, 0);
    fwcommon::PutLE32(block.data() + 32, c.lengthCheck);
    fwcommon::PutLE32(block.data() + 44, c.binaryTag);
    EXPECT_EQ(firmware::VerifyLengthCheck(block.data(), c.imageLength), c.passes);
  }
}

}  // namespace
