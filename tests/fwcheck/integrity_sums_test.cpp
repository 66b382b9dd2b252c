/*
 * Checks the checksum code against independent calculations: zlib and a bitwise routine for the
 * CRC-32, a word-by-word sum for the 16-bit checksum, and fixed values for both. The fast forms
 * run over many lengths and start addresses, because block loops and their tails depend on both.
 * Calls that print debug lines are captured, so that the text and the returned value can be
 * checked together. The last tests cover the extra string appended behind an image and the length
 * field that is combined with a tag by XOR.
 */
#include "fwcheck/integrity_sums.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "tests/support/reference_crc.h"
#include "tests/support/temp_dir.h"

namespace {

using fwtest::Bytes;

// The C++ standard fixes the sequence of mt19937 for a given seed, so a failure can be repeated
// with the same bytes. The cast keeps the low 8 bits of each 32-bit draw.
Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

TEST(Crc32, TableIsTheByteAtATimeTableOfTheReflectedPolynomial) {
  fwcheck::Crc32Table table;
  fwcheck::MakeCRC32Table(table);
  EXPECT_EQ(table[0], 0x00000000u);
  EXPECT_EQ(table[1], 0x77073096u);
  // Entry 128 is the polynomial itself: seven shifts bring 0x80 down to 1 without an XOR, and the
  // eighth shifts that bit out and XORs the polynomial in.
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST(Crc32, CheckValueOfTheStandardTestString) {
  const Bytes digits = fwtest::ToBytes("123456789");
  EXPECT_EQ(fwcheck::UpdateCRC32(digits.data(), digits.size()), 0xCBF43926u);
  // With no input, the all-ones start value and the final inversion cancel out to 0.
  EXPECT_EQ(fwcheck::UpdateCRC32(digits.data(), 0), 0u);
}

// The sliced form must give zlib's CRC-32 for every length (tails of 0 to 15
// bytes behind whole 16-byte rounds) and every start alignment.
TEST(Crc32, MatchesZlibOnRandomDataOfManyLengthsAndAlignments) {
  const Bytes data = RandomBytes(70000, 1);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1023u, 1024u, 4095u, 4096u, 65535u, 65536u, 69990u}) lengths.push_back(n);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t length : lengths) {
      // Keeps the read inside the buffer if longer lengths are added; the present maximum, 69990 +
      // 7 = 69997, still fits into 70000.
      if (start + length > data.size()) continue;
      // zlib inverts the register before and after the data itself, as UpdateCRC32 does, so the
      // two results compare directly.
      const std::uint32_t expected =
          static_cast<std::uint32_t>(crc32(0L, data.data() + start, static_cast<uInt>(length)));
      ASSERT_EQ(fwcheck::UpdateCRC32(data.data() + start, length), expected)
          << "start " << start << ", length " << length;
    }
  }
}

// Each fast form on its own, whichever one UpdateCRC32 picks on this machine.
TEST(Crc32, SlicedAndFoldedFormsMatchZlib) {
  const Bytes data = RandomBytes(20000, 2);
  for (std::size_t start = 0; start < 16; ++start) {
    // Takes every length up to 300, where tails and short inputs matter, then steps by 997 (300,
    // 1297, 2294 and so on) to reach long inputs in reasonable time.
    for (std::size_t length = 0; length + start <= data.size(); length += (length < 300 ? 1 : 997)) {
      const std::uint32_t expected =
          static_cast<std::uint32_t>(crc32(0L, data.data() + start, static_cast<uInt>(length)));
      // The detail forms work on the raw register, so the caller supplies the all-ones start value
      // and inverts the result. Without both, the values would not compare with zlib's.
      ASSERT_EQ(fwcheck::detail::Crc32BySlicing(0xFFFFFFFFu, data.data() + start, length) ^ 0xFFFFFFFFu,
                expected)
          << "sliced, start " << start << ", length " << length;
      // The folded form is called only where it is reported as available; elsewhere this test
      // covers slicing alone.
      if (fwcheck::detail::CarrylessFoldAvailable()) {
        ASSERT_EQ(fwcheck::detail::Crc32ByFolding(0xFFFFFFFFu, data.data() + start, length) ^ 0xFFFFFFFFu,
                  expected)
            << "folded, start " << start << ", length " << length;
      }
    }
  }
}

TEST(Crc32, MatchesTheBitwiseReferenceOnPatternedData) {
  // Constant bytes give long runs of equal table indices or bits. The 1000 bytes make 62 rounds of
  // 16 and a tail of 8.
  for (int fill : {0x00, 0xFF, 0x80, 0x01}) {
    const Bytes data(1000, static_cast<std::uint8_t>(fill));
    EXPECT_EQ(fwcheck::UpdateCRC32(data.data(), data.size()),
              fwtest::ReferenceCrc32(data.data(), data.size()))
        << "fill " << fill;
  }
}

TEST(Crc32, DebugLinePadsTheHexDigitsWithBlanks) {
  struct Case {
    const char* text;
    const char* line;
  };
  // CRC-32("a") = 0xE8B7BE43, CRC-32("123456789") = 0xCBF43926; "" gives 0.
  const Case cases[] = {
      {"a", "#calculated crc_value: 0xE8B7BE43\n"},
      {"123456789", "#calculated crc_value: 0xCBF43926\n"},
      {"", "#calculated crc_value: 0x       0\n"},
  };
  for (const Case& c : cases) {
    const Bytes data = fwtest::ToBytes(c.text);
    std::uint32_t crc = 0;
    const std::string out =
        fwtest::CaptureOutput([&](std::FILE* f) { crc = fwcheck::CalcCRC32(f, data.data(), data.size()); });
    // The number is padded to eight places with blanks, not zeros, so a CRC of 0 prints as seven
    // blanks and one digit.
    EXPECT_EQ(out, c.line) << c.text;
    EXPECT_EQ(crc, fwtest::ReferenceCrc32(data.data(), data.size()));
  }
}

TEST(Crc32, DebugLineOfACrcWithALeadingZeroDigit) {
  // Search for 4 bytes whose CRC has a high hex digit of 0 (one in sixteen does).
  Bytes data(4, 0);
  std::uint32_t crc = 0;
  for (std::uint32_t n = 0;; ++n) {
    // Only the low 16 bits of n reach the data, which gives 65536 different inputs.
    data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0};
    crc = fwtest::ReferenceCrc32(data.data(), data.size());
    // The lower bound makes the second digit nonzero, so the CRC has exactly seven digits and the
    // expected line exactly one blank.
    if (crc < 0x10000000u && crc >= 0x01000000u) break;
  }
  const std::string out =
      fwtest::CaptureOutput([&](std::FILE* f) { fwcheck::CalcCRC32(f, data.data(), data.size()); });
  char hex[16];
  std::snprintf(hex, sizeof hex, "%07X", crc);
  EXPECT_EQ(out, std::string("#calculated crc_value: 0x ") + hex + "\n");
}

// Lengths around the eight-byte steps and the 2048-byte rounds of the fast
// form, at every start alignment.
TEST(Checksum16, ClosedFormEqualsTheWordByWordSum) {
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 30u, 131u, 2047u, 2048u, 2050u,
                             4096u, 65536u, 65538u, 200001u}) {
    // The 8 spare bytes leave room for the largest start, 7. The seed follows the length, so each
    // length gets its own data.
    const Bytes data = RandomBytes(length + 8, static_cast<std::uint32_t>(length) + 7);
    for (std::size_t start = 0; start < 8; ++start) {
      EXPECT_EQ(fwcheck::SumWordsWithIndex(data.data() + start, length),
                fwtest::ReferenceWordIndexSum(data.data() + start, length))
          << "length " << length << ", start " << start;
    }
  }
}

TEST(Checksum16, WrapsModulo2To32LikeTheWordByWordSum) {
  // 0xFFFF words and large indices push the 32-bit sum round several times.
  const Bytes data(300000, 0xFF);
  // The 150000 words add up to 9830250000 and their indices to 11249925000, together about 4.9
  // times 2^32, so the sum wraps four times.
  EXPECT_EQ(fwcheck::SumWordsWithIndex(data.data(), data.size()),
            fwtest::ReferenceWordIndexSum(data.data(), data.size()));
}

TEST(Checksum16, ResultAndDebugLines) {
  struct Case {
    Bytes data;
    std::uint16_t result;
    const char* output;
  };
  // Each little-endian word is added together with its index, and the result is the negated low
  // half of the sum. In the third row 0x1234 + 0 plus 0x0000 + 1 gives 0x1235, and 0x10000 -
  // 0x1235 = 0xEDCB. In the first row 0xFFFF + 1 gives 0x10000, whose low half is 0; the carry is
  // dropped, not added back.
  const Case cases[] = {
      {{0x00, 0x00, 0xFF, 0xFF}, 0x0000, "##ui32BinDataSumValue: 0x00010000\n#ui16Result: 0x0000\n"},
      {{0x00, 0x00, 0x00, 0x00}, 0xFFFF, "##ui32BinDataSumValue: 0x00000001\n#ui16Result: 0xFFFF\n"},
      {{0x34, 0x12, 0x00, 0x00}, 0xEDCB, "##ui32BinDataSumValue: 0x00001235\n#ui16Result: 0xEDCB\n"},
      {{}, 0x0000, "##ui32BinDataSumValue: 0x00000000\n#ui16Result: 0x0000\n"},
  };
  for (const Case& c : cases) {
    std::uint16_t result = 0;
    const std::string out = fwtest::CaptureOutput(
        [&](std::FILE* f) { result = fwcheck::CalcChecksum16(f, c.data.data(), c.data.size()); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.output);
  }
}

TEST(AppendPseudoString, WritesTheStringZeroFilledToFourBytes) {
  struct Case {
    const char* pseudo;
    std::size_t checkLength;
    Bytes tail;  // the bytes behind the 8-byte image
  };
  // The area is the string length rounded up to a multiple of four, without a terminator of its
  // own: "ABCD" takes 4 bytes, and the 9 characters of "PSEUDOSTR" take 12, so the check length is
  // 8 + 12 = 20. An empty string adds nothing.
  const Case cases[] = {
      {"", 8, {}},
      {"ABCD", 12, {'A', 'B', 'C', 'D'}},
      {"ABCDE", 16, {'A', 'B', 'C', 'D', 'E', 0, 0, 0}},
      {"PSEUDOSTR", 20, {'P', 'S', 'E', 'U', 'D', 'O', 'S', 'T', 'R', 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes buffer(8 + 16, 0xEE);  // 0xEE shows every byte that is not written
    EXPECT_EQ(fwcheck::PseudoAreaSize(std::strlen(c.pseudo)), c.tail.size());
    EXPECT_EQ(fwcheck::AppendPseudoString(buffer.data(), 8, c.pseudo), c.checkLength) << c.pseudo;
    EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.begin() + 8 + static_cast<long>(c.tail.size())), c.tail);
    // The longest tail ends at index 20 of the 24 bytes, so this guard byte exists in every row.
    EXPECT_EQ(buffer[8 + c.tail.size()], 0xEE) << "wrote beyond the rounded string";
  }
}

TEST(VerifyLengthCheck, PassesWhenLengthCheckXorBinaryTagIsTheLength) {
  struct Case {
    std::uint32_t lengthCheck, binaryTag, imageLength;
    bool passes;
  };
  // XOR with the same tag twice cancels out, so the first row gives 1024 again. In the last row
  // the tag differs in its lowest bit, which yields 1025 and must fail.
  const Case cases[] = {
      {1024u ^ 0x5AA5C33Cu, 0x5AA5C33Cu, 1024, true},
      {1024, 0, 1024, true},
      {1024, 0, 1028, false},
      {1024u ^ 0x5AA5C33Cu, 0x5AA5C33Du, 1024, false},
  };
  for (const Case& c : cases) {
    // The two fields are little-endian at offsets 32 and 44, and the tag ends exactly at byte 48,
    // so the block cannot be shorter.
    Bytes block(48, 0);
    fwcommon::PutLE32(block.data() + 32, c.lengthCheck);
    fwcommon::PutLE32(block.data() + 44, c.binaryTag);
    EXPECT_EQ(fwcheck::VerifyLengthCheck(block.data(), c.imageLength), c.passes);
  }
}

}  // namespace
