#include "fwcheck/version_info.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

using fwtest::Bytes;
using fwtest::VersionInfoFields;
using fwtest::VersionInfoImage;

std::string Listing(const std::uint8_t* block, bool crcMode) {
  return fwtest::CaptureOutput([&](std::FILE* f) { fwcheck::ShowVersionInfo(f, block, crcMode); });
}

TEST(ShowVersionInfo, SumMethodListsFiveLines) {
  VersionInfoFields fields;
  fields.Length = 64;
  VersionInfoImage image(128, 0, fields);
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
    fields.Length = 0x10000;
    VersionInfoImage image(64, 0, fields);
    EXPECT_EQ(Listing(image.Block(), false),
              std::string(c.firstLines) + "Length: 0x10000\nChecksum: 0x0000\n");
  }
}

TEST(ShowVersionInfo, BlockAtAnOddOffsetListsTheSameValues) {
  VersionInfoImage even(256, 0x50);
  VersionInfoImage odd(256, 0x51);
  fwcommon::PutLE32(even.Block() + 28, 0xCAFEBABEu);
  fwcommon::PutLE32(odd.Block() + 28, 0xCAFEBABEu);
  EXPECT_EQ(Listing(odd.Block(), true), Listing(even.Block(), true));
  EXPECT_EQ(Listing(odd.Block(), false), Listing(even.Block(), false));
}

TEST(ShowVersionInfo, ReadsNothingBeyondTheMethodsExtent) {
  // Exactly 32 bytes for SUM: the sanitizer build reports any read beyond them.
  VersionInfoImage image(48, 0);
  Bytes sumBlock(image.Data().begin(), image.Data().begin() + 32);
  const std::string listing = Listing(sumBlock.data(), false);
  EXPECT_NE(listing.find("Checksum: "), std::string::npos);
}

TEST(ByteOrder, LittleEndianAccessorsAtEveryAlignment) {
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

}  // namespace
