/*
 * Runs fwcheck's printing and finishing functions in process and compares the exact text they
 * write. Images and byte buffers are built in memory, CaptureOutput supplies the FILE* and hands
 * back what was printed, and the result is held against literal text or an independent reference
 * CRC. The checksum tests feed a running sum through Update first and only then pass it to
 * CalcCRC32 or CalcChecksum16, which print their debug lines and return the value. The little- and
 * big-endian accessors are tested here too.
 */
#include "fwcheck/listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/byte_order.h"
#include "tests/support/reference_crc.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

using fwtest::Bytes;
using fwtest::VersionInfoFields;
using fwtest::VersionInfoImage;

// With crcMode false the text has five lines and ends with Checksum; with true it has seven, with
// CRC, LENGTH_CHECK and BINARY_TAG.
std::string Listing(const std::uint8_t* block, bool crcMode) {
  return fwtest::CaptureOutput([&](std::FILE* f) { fwcheck::ShowVersionInfo(f, block, crcMode); });
}

TEST(ShowVersionInfo, SumMethodListsFiveLines) {
  VersionInfoFields fields;
  fields.Length = 64;
  VersionInfoImage image(128, 0, fields);
  // Little-endian storage leaves the bytes 34 12 EF BE here, so 0xBEEF comes from bytes 30 and 31,
  // and 0x1234 must not show up in the listing.
  fwcommon::PutLE32(image.Block() + 28, 0xBEEF1234u);  // Checksum is the upper half
  EXPECT_EQ(Listing(image.Block(), false),
            "Model Name: KR38215 \n"
            "VersionNumber: 1.21\n"
            "ReleaseDate: 20110801\n"
            "Length: 0x0040\n"
            "Checksum: 0xBEEF\n");
}

TEST(ShowVersionInfo, CrcMethodListsSevenLines) {
  VersionInfoFields fields;
  fields.Length = 0x12345678u;
  fields.BinaryTag = 0x0000ABCDu;
  fields.LengthCheck = 0x00000001u;
  VersionInfoImage image(128, 0, fields);
  // The CRC takes the whole word at 28, of which the SUM listing shows just the upper half. Unlike
  // Length in SUM mode, values here are padded to eight digits.
  fwcommon::PutLE32(image.Block() + 28, 0x0BADF00Du);
  EXPECT_EQ(Listing(image.Block(), true),
            "Model Name: KR38215 \n"
            "VersionNumber: 1.21\n"
            "ReleaseDate: 20110801\n"
            "Length: 0x12345678\n"
            "CRC: 0x0BADF00D\n"
            "LENGTH_CHECK: 0x00000001\n"
            "BINARY_TAG: 0x0000ABCD\n");
}

TEST(ShowVersionInfo, TextFieldsShowUpToTheirFirstNulOrAllEightBytes) {
  struct Case {
    // These are std::string, not const char*, so that a model name with a NUL in the middle keeps
    // the bytes behind it: "CD" has to reach the block for the test to show that it is not
    // printed.
    std::string model, version, date;
    const char* firstLines;
  };
  const Case cases[] = {
      {"ABCDEFGH", "12345678", "20110801",
       "Model Name: ABCDEFGH\nVersionNumber: 12345678\nReleaseDate: 20110801\n"},
      {"KR38215 ", std::string(8, '\0'), "2011",
       "Model Name: KR38215 \nVersionNumber: \nReleaseDate: 2011\n"},
      {std::string("AB\0CD", 5), "v\tx", "\xE4\xF6",
       "Model Name: AB\nVersionNumber: v\tx\nReleaseDate: \xE4\xF6\n"},
  };
  for (const Case& c : cases) {
    VersionInfoFields fields;
    fields.ModelName = c.model;
    fields.VersionNumber = c.version;
    fields.ReleaseDate = c.date;
    // Five hex digits show that the four of "0x0040" are a minimum width: a longer value is
    // printed whole, not cut to 0x0000.
    fields.Length = 0x10000;
    VersionInfoImage image(64, 0, fields);
    EXPECT_EQ(Listing(image.Block(), false),
              std::string(c.firstLines) + "Length: 0x10000\nChecksum: 0x0000\n");
  }
}

TEST(ShowVersionInfo, BlockAtAnOddOffsetListsTheSameValues) {
  VersionInfoImage even(256, 0x50);
  VersionInfoImage odd(256, 0x51);
  // The same word goes into both blocks, so CRC mode compares all of 0xCAFEBABE and SUM mode its
  // upper half 0xCAFE, at an even and an odd address.
  fwcommon::PutLE32(even.Block() + 28, 0xCAFEBABEu);
  fwcommon::PutLE32(odd.Block() + 28, 0xCAFEBABEu);
  EXPECT_EQ(Listing(odd.Block(), true), Listing(even.Block(), true));
  EXPECT_EQ(Listing(odd.Block(), false), Listing(even.Block(), false));
}

TEST(ShowVersionInfo, ReadsNothingBeyondTheMethodsExtent) {
  // Exactly 32 bytes for SUM: the sanitizer build reports any read beyond them.
  VersionInfoImage image(48, 0);
  // The copy ends exactly where the SUM fields end. Inside the 48-byte image a read past byte 31
  // would still hit valid memory and go unnoticed.
  Bytes sumBlock(image.Data().begin(), image.Data().begin() + 32);
  const std::string listing = Listing(sumBlock.data(), false);
  EXPECT_NE(listing.find("Checksum: "), std::string::npos);
}

TEST(ByteOrder, LittleEndianAccessorsAtEveryAlignment) {
  // Eight start positions cover every remainder modulo 8; the last write ends at byte 10, well
  // inside the 16. The bytes lie as EF CD AB 89, all different, so a wrong order cannot pass.
  for (std::size_t at = 0; at < 8; ++at) {
    Bytes bytes(16, 0);
    fwcommon::PutLE32(bytes.data() + at, 0x89ABCDEFu);
    EXPECT_EQ(bytes[at], 0xEF);
    EXPECT_EQ(bytes[at + 3], 0x89);
    EXPECT_EQ(fwcommon::GetLE32(bytes.data() + at), 0x89ABCDEFu);
    EXPECT_EQ(fwcommon::GetLE16(bytes.data() + at), 0xCDEFu);
    EXPECT_EQ(fwcommon::GetBE32(bytes.data() + at), 0xEFCDAB89u);
  }
}

// The value is right-aligned in eight columns with blanks, so a CRC of 0 prints as seven blanks
// and one 0, while the listing pads its CRC line with zeros.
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
    firmware::Crc32Sum sum;
    sum.Update(data.data(), data.size());
    const std::string out = fwtest::CaptureOutput([&](std::FILE* f) { crc = fwcheck::CalcCRC32(f, sum); });
    EXPECT_EQ(out, c.line) << c.text;
    EXPECT_EQ(crc, fwtest::ReferenceCrc32(data.data(), data.size()));
  }
}

TEST(Crc32, DebugLineOfACrcWithALeadingZeroDigit) {
  // Search for 4 bytes whose CRC has a high hex digit of 0 (one in sixteen does).
  Bytes data(4, 0);
  std::uint32_t crc = 0;
  for (std::uint32_t n = 0;; ++n) {
    data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0};
    crc = fwtest::ReferenceCrc32(data.data(), data.size());
    // Both bounds matter: the CRC must have exactly seven significant digits, so that exactly one
    // blank is expected after "0x".
    if (crc < 0x10000000u && crc >= 0x01000000u) break;
  }
  firmware::Crc32Sum sum;
  sum.Update(data.data(), data.size());
  const std::string out = fwtest::CaptureOutput([&](std::FILE* f) { fwcheck::CalcCRC32(f, sum); });
  char hex[16];
  std::snprintf(hex, sizeof hex, "%07X", crc);
  EXPECT_EQ(out, std::string("#calculated crc_value: 0x ") + hex + "\n");
}

TEST(Checksum16, ResultAndDebugLines) {
  struct Case {
    Bytes data;
    std::uint16_t result;
    const char* output;
  };
  // Each little-endian 16-bit word is added together with its index, and the result is the negated
  // low half of that sum. For 34 12 00 00 this is 0x1234 + 0 + 0 + 1 = 0x1235, and 0x10000 -
  // 0x1235 = 0xEDCB. A sum of 0x10000 has a low half of 0 and so gives 0x0000.
  const Case cases[] = {
      {{0x00, 0x00, 0xFF, 0xFF}, 0x0000, "##ui32BinDataSumValue: 0x00010000\n#ui16Result: 0x0000\n"},
      {{0x00, 0x00, 0x00, 0x00}, 0xFFFF, "##ui32BinDataSumValue: 0x00000001\n#ui16Result: 0xFFFF\n"},
      {{0x34, 0x12, 0x00, 0x00}, 0xEDCB, "##ui32BinDataSumValue: 0x00001235\n#ui16Result: 0xEDCB\n"},
      {{}, 0x0000, "##ui32BinDataSumValue: 0x00000000\n#ui16Result: 0x0000\n"},
  };
  for (const Case& c : cases) {
    std::uint16_t result = 0;
    firmware::WordIndexSum sum;
    sum.Update(c.data.data(), c.data.size());
    const std::string out = fwtest::CaptureOutput([&](std::FILE* f) { result = fwcheck::CalcChecksum16(f, sum); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.output);
  }
}

}  // namespace
