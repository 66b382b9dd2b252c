#include "fwcheck/image_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(StringToNumber, ParsesDecimalAndPrefixedHexadecimal) {
  struct Case {
    const char* text;
    int status;
    std::uint32_t value;  // what `value` holds afterwards; 777 = untouched
  };
  const Case cases[] = {
      {"80", 0, 80},
      {"0x50", 0, 80},
      {"0X50", 0, 80},
      {"0xfF", 0, 255},
      {"012", 0, 12},
      {"", 0, 0},
      {"0x", 0, 0},
      {"0", 0, 0},
      {"4294967295", 0, 0xFFFFFFFFu},
      {"0xFFFFFFFF", 0, 0xFFFFFFFFu},
      {"0x000000000050", 0, 80},
      {"0x5O", -1, 777},
      {"12a", -1, 777},
      {"-1", -1, 777},
      {"+5", -1, 777},
      {" 80", -1, 777},
      {"80 ", -1, 777},
      {"0x 5", -1, 777},
      {"1x50", -1, 777},
      {"0xx50", -1, 777},
      {"4294967296", -1, 777},
      {"4294967376", -1, 777},
      {"0x100000050", -1, 777},
      {"99999999999999999999999", -1, 777},
  };
  for (const Case& c : cases) {
    std::uint32_t value = 777;
    EXPECT_EQ(fwcheck::StringToNumber(c.text, value), c.status) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

TEST(ToLowerString, LowersAsciiLettersOnly) {
  char text[] = "CrC-SUM_9\xC4z";
  fwcheck::ToLowerString(text);
  EXPECT_STREQ(text, "crc-sum_9\xC4z");
}

TEST(CompareModelName, BlankEndsTheStoredNameAndCaseMatters) {
  struct Case {
    std::string stored;  // 8 bytes
    const char* given;
    int result;
  };
  const Case cases[] = {
      {"KR38215 ", "KR38215", 0},
      {"KR38215 ", "KR38215X", 0},
      {"KR38215 ", "KR3821", -1},
      {"KR38215 ", "kr38215", -1},
      {"KR38215 ", "", -1},
      {"ABCDEFGH", "ABCDEFGH", 0},
      {"ABCDEFGH", "ABCDEFGHIJ", 0},
      {"ABCDEFGH", "ABCDEFG", -1},
      {"        ", "anything", 0},
      // A NUL where the given name ends ends both names.
      {std::string("KR38\0\0\0\0", 8), "KR38", 0},
      {std::string("KR38\0\0\0\0", 8), "KR382", -1},
      {std::string("KR38\0\0\0\0", 8), "KR3", -1},
      {std::string("\0\0\0\0\0\0\0\0", 8), "", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.stored.size(), 8u);
    EXPECT_EQ(fwcheck::CompareModelName(reinterpret_cast<const std::uint8_t*>(c.stored.data()), c.given),
              c.result)
        << "stored '" << c.stored << "', given '" << c.given << "'";
  }
}

TEST(CompareModelName, NeverReadsBeyondTheGivenName) {
  // The given name lives in an exactly sized heap block: the sanitizer build
  // reports a read past its NUL.
  const std::string stored = "KR38215X";
  for (const char* given : {"", "K", "KR38", "KR38215"}) {
    const std::size_t size = std::strlen(given) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), given, size);
    EXPECT_EQ(fwcheck::CompareModelName(reinterpret_cast<const std::uint8_t*>(stored.data()), exact.get()), -1);
  }
}

TEST(FileAccess, MissingFileIsReportedByBothReads) {
  fwtest::TempDir dir;
  const std::string path = (dir / "missing.bin").string();
  std::int64_t length = 0;
  std::string out = fwtest::CaptureOutput([&](std::FILE* f) { length = fwcheck::GetFileLength(f, path.c_str()); });
  EXPECT_EQ(length, -1);
  EXPECT_EQ(out, "Can't open '" + path + "' !\n");

  std::uint8_t buffer[4];
  int status = 0;
  out = fwtest::CaptureOutput([&](std::FILE* f) { status = fwcheck::LoadFileData(f, path.c_str(), buffer, 4); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "Can't open '" + path + "' !\n");
}

TEST(FileAccess, ShortReadIsAFileReadingError) {
  fwtest::TempDir dir;
  const std::string path = (dir / "eight.bin").string();
  fwtest::WriteFile(path, "01234567");
  std::uint8_t buffer[12];
  int status = 0;
  const std::string out =
      fwtest::CaptureOutput([&](std::FILE* f) { status = fwcheck::LoadFileData(f, path.c_str(), buffer, 12); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "Reading '" + path + "'...\nFile reading error!\n");
}

TEST(FileAccess, WholeReadReportsTheSize) {
  fwtest::TempDir dir;
  const std::string path = (dir / "eight.bin").string();
  fwtest::WriteFile(path, "01234567");
  std::uint8_t buffer[8];
  std::int64_t length = 0;
  std::string out = fwtest::CaptureOutput([&](std::FILE* f) { length = fwcheck::GetFileLength(f, path.c_str()); });
  EXPECT_EQ(length, 8);
  EXPECT_EQ(out, "");
  int status = 1;
  out = fwtest::CaptureOutput([&](std::FILE* f) { status = fwcheck::LoadFileData(f, path.c_str(), buffer, 8); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Reading '" + path + "'...\nFile size = 8\n");
  EXPECT_EQ(std::string(buffer, buffer + 8), "01234567");
}

}  // namespace
