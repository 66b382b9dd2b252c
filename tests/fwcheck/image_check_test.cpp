#include "fwcheck/image_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/fwcheck/collecting_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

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

using fwcheck_test::CollectingSink;

TEST(FileAccess, MissingFileIsReportedByBothReads) {
  fwtest::TempDir dir;
  const std::string path = (dir / "missing.bin").string();
  std::int64_t length = 0;
  std::string out = fwtest::CaptureOutput([&](std::FILE* f) { length = fwcheck::GetFileLength(f, path.c_str()); });
  EXPECT_EQ(length, -1);
  EXPECT_EQ(out, "Can't open '" + path + "' !\n");

  CollectingSink sink;
  int status = 0;
  out = fwtest::CaptureOutput([&](std::FILE* f) { status = fwcheck::LoadFileData(f, path.c_str(), 4, sink); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "Can't open '" + path + "' !\n");
}

// "File size" comes only once every byte has arrived; a file that is short
// from the start or shrinks while it is read says so instead, and nothing else.
TEST(FileAccess, ShortReadIsAFileReadingError) {
  fwtest::TempDir dir;
  const std::string path = (dir / "image.bin").string();
  for (const bool shrinks : {false, true}) {
    SCOPED_TRACE(shrinks ? "shrinks while read" : "short from the start");
    fwtest::WriteFile(path, std::string(shrinks ? 4096 : 8, 'x'));
    CollectingSink sink;
    if (shrinks) {
      sink.onPiece = [&] {
        if (sink.pieces.size() == 1) std::filesystem::resize_file(path, 8);
      };
    }
    int status = 0;
    const std::string out =
        fwtest::CaptureOutput([&](std::FILE* f) { status = fwcheck::LoadFileData(f, path.c_str(), 4096, sink, 1024); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Reading '" + path + "'...\nFile reading error!\n");
  }
}

TEST(FileAccess, WholeReadReportsTheSize) {
  fwtest::TempDir dir;
  const std::string path = (dir / "eight.bin").string();
  fwtest::WriteFile(path, "01234567");
  std::int64_t length = 0;
  std::string out = fwtest::CaptureOutput([&](std::FILE* f) { length = fwcheck::GetFileLength(f, path.c_str()); });
  EXPECT_EQ(length, 8);
  EXPECT_EQ(out, "");
  CollectingSink sink;
  int status = 1;
  out = fwtest::CaptureOutput([&](std::FILE* f) { status = fwcheck::LoadFileData(f, path.c_str(), 8, sink, 3); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Reading '" + path + "'...\nFile size = 8\n");
  EXPECT_EQ(fwtest::ToString(sink.bytes), "01234567");
}

// The whole check in this process, with the image read in pieces of many
// sizes: the output and the status never depend on the size.
TEST(RunImageCheck, OutputDoesNotDependOnThePieceSize) {
  fwtest::TempDir dir;
  struct Case {
    const char* method;
    std::size_t blockOffset;
    bool matches;
  };
  const Case cases[] = {{"crc", 0x51, true}, {"sum", 0x50, true}, {"crc", 0, false}, {"sum", 255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " at " + std::to_string(c.blockOffset));
    fwtest::VersionInfoImage image(1000, c.blockOffset);
    if (std::string(c.method) == "crc") {
      image.SealCrc("PSEUDOSTR");
    } else {
      image.SealSum("PSEUDOSTR", 0x200);
    }
    if (!c.matches) image.Data()[500] ^= 1;
    const std::string path = (dir / "fw.bin").string();
    fwtest::WriteFile(path, image.Data());
    const std::string offset = std::to_string(c.blockOffset);
    std::string first;
    for (std::size_t bufferSize : {fwcheck::kReadBufferSize, std::size_t{1}, std::size_t{3}, std::size_t{29},
                                   std::size_t{32}, std::size_t{333}, std::size_t{999}}) {
      std::string method = c.method;
      std::vector<char*> argv = {const_cast<char*>("fwcheck"), method.data(), const_cast<char*>(path.c_str()),
                                 const_cast<char*>(offset.c_str()), const_cast<char*>("KR38215"),
                                 const_cast<char*>("PSEUDOSTR")};
      int status = 1;
      const std::string out = fwtest::CaptureOutput([&](std::FILE* f) {
        status = fwcheck::RunImageCheck(static_cast<int>(argv.size()), argv.data(), f, stderr, bufferSize);
      });
      EXPECT_EQ(status, c.matches ? 0 : -1) << "pieces of " << bufferSize;
      EXPECT_TRUE(out.ends_with(c.matches ? " match!\nParsing done.\n" : " error!\n")) << out;
      if (first.empty()) first = out;
      EXPECT_EQ(out, first) << "pieces of " << bufferSize;
    }
  }
}

}  // namespace
