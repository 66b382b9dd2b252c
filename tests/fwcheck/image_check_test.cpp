/*
 * Tests the image check from its small text helpers through file reading up to the whole command,
 * run in process by RunImageCheck. The helper tests walk tables of inputs and expected results.
 * The file tests work in a temporary directory, capture what a call prints, and compare it with
 * the expected text along with the status or length. The last test builds sealed images and runs
 * them through the readings listed by WaysToRead. The output of the first reading is the reference
 * for the others, so the order of that list matters.
 */
#include "fwcheck/image_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/collecting_sink.h"
#include "tests/support/scripted_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

TEST(StringToNumber, ParsesDecimalAndPrefixedHexadecimal) {
  struct Case {
    const char* text;
    int status;
    std::uint32_t value;  // what `value` holds afterwards; 777 = untouched
  };
  // The prefix alone decides the base, so "012" is decimal 12 and not octal. An empty text and a
  // bare "0x" both give 0. Two overflow rows are chosen to wrap to a plausible value: 4294967376
  // is 2^32 + 80, and 0x100000050 is the same number, so a parser that dropped the high bits would
  // return 80 instead of failing. Leading zeros are no overflow, even with twelve hex digits.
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
    // Set anew for each row, so that 777 afterwards proves a failed parse left the caller's value
    // alone.
    std::uint32_t value = 777;
    EXPECT_EQ(fwcheck::StringToNumber(c.text, value), c.status) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

TEST(ToLowerString, LowersAsciiLettersOnly) {
  // The byte 0xC4 is negative where char is signed and must pass through unchanged. The hex escape
  // ends before the z because z is not a hex digit.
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
  // The comparison runs to the first stored blank or through the eighth byte, and what the given
  // name has beyond that is ignored: "KR38215X" matches "KR38215 " because the blank stops it
  // first. A given name that ends earlier fails, as its NUL meets a stored letter. The rows with
  // NULs pass the length 8, without which std::string would stop at the first NUL.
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
    // The function gets a bare pointer and no length, so a miscounted literal must stop the test
    // before the call.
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
  // Each name is a proper prefix of the stored one, so no earlier mismatch ends the comparison
  // before the NUL. For "KR38215" the block holds 8 bytes, and the NUL at index 7 meets the stored
  // X.
  for (const char* given : {"", "K", "KR38", "KR38215"}) {
    const std::size_t size = std::strlen(given) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), given, size);
    EXPECT_EQ(fwcheck::CompareModelName(reinterpret_cast<const std::uint8_t*>(stored.data()), exact.get()), -1);
  }
}

using fwtest::CollectingSink;
using fwtest::Threads;

TEST(FileAccess, MissingFileIsReportedByBothReads) {
  fwtest::TempDir dir;
  const std::string path = (dir / "missing.bin").string();
  // Starts at 0, as status does below, so that the expected -1 and 1 must come from the calls.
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
// from the start or shrinks while it is read says so instead, and nothing
// else, read by one thread or by four (the first of which cuts the file).
TEST(FileAccess, ShortReadIsAFileReadingError) {
  fwtest::TempDir dir;
  const std::string path = (dir / "image.bin").string();
  for (const unsigned threads : {1u, 4u}) {
    for (const bool shrinks : {false, true}) {
      SCOPED_TRACE(std::string(shrinks ? "shrinks while read" : "short from the start") + ", threads " +
                   std::to_string(threads));
      // Written again in every round, because a shrinking round leaves the file cut to 8 bytes.
      fwtest::WriteFile(path, std::string(shrinks ? 4096 : 8, 'x'));
      CollectingSink sink;
      if (shrinks) {
        sink.onPiece = [&] {
          // Cuts the file at the first piece, which holds at most 256 of the 4096 bytes asked for,
          // so later reads find the data gone.
          if (sink.pieces.size() == 1) std::filesystem::resize_file(path, 8);
        };
      }
      int status = 0;
      const std::string out = fwtest::CaptureOutput([&](std::FILE* f) {
        status = fwcheck::LoadFileData(f, path.c_str(), 4096, sink, 256, Threads(threads));
      });
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out, "Reading '" + path + "'...\nFile reading error!\n");
    }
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
  for (const unsigned threads : {1u, 2u}) {
    CollectingSink sink;
    int status = 1;
    // Eight bytes do not divide evenly into a buffer of 3, so a partly filled piece occurs as
    // well.
    out = fwtest::CaptureOutput(
        [&](std::FILE* f) { status = fwcheck::LoadFileData(f, path.c_str(), 8, sink, 3, Threads(threads)); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Reading '" + path + "'...\nFile size = 8\n");
    // The bytes must stand in file order even when two threads have read them.
    EXPECT_EQ(fwtest::ToString(sink.bytes), "01234567");
    // One thread needs no extra part and two need one, since the sink passed in serves one of the
    // ranges itself.
    EXPECT_EQ(sink.partsMade, threads - 1);
  }
}

struct Reading {
  std::size_t bufferSize;
  fwcommon::ParallelReadPolicy parallel;
};

std::string Describe(const Reading& r) {
  return "pieces of " + std::to_string(r.bufferSize) + ", at most " + std::to_string(r.parallel.MaxWorkers) +
         " threads of at least " + std::to_string(r.parallel.LeastPerWorker) + " bytes";
}

// The ways to read one image: one thread in pieces of many sizes; threads
// whose ranges meet just before, inside and just behind the CRC field, that
// leave a last range of two bytes before the extra string, or that split on
// pages.
std::vector<Reading> WaysToRead(std::size_t imageSize, std::size_t blockOffset) {
  std::vector<Reading> readings;
  // kReadBufferSize comes first, so the reference output is that of a plain read by one thread. A
  // size of 1 spreads every multi-byte field over several pieces.
  for (std::size_t bufferSize : {fwcheck::kReadBufferSize, std::size_t{1}, std::size_t{3}, std::size_t{29},
                                 std::size_t{32}, std::size_t{333}, std::size_t{999}}) {
    readings.push_back({bufferSize, {}});
  }
  const std::size_t field = blockOffset + fwtest::kCrcAt;
  // The field takes four bytes: field - 1 cuts before it, field + 1 to field + 3 cut inside it,
  // and field + 4 cuts right behind it.
  for (std::size_t boundary = field - 1; boundary <= field + 4; ++boundary) {
    // Rounds up: 1000 bytes in ranges of 84 give 1083 / 84 = 12.
    const std::size_t ranges = (imageSize + boundary - 1) / boundary;
    // Of the six candidates the three even ones remain. With more than 64 ranges the cap of 64
    // threads would force ranges longer than boundary, and they would no longer meet at the field.
    if (boundary % 2 == 0 && ranges <= 64) readings.push_back({7, Threads(64, boundary)});
  }
  readings.push_back({fwcheck::kReadBufferSize, Threads(2)});
  readings.push_back({5, Threads(7)});
  // For an image of 1000 bytes the ranges are 998 and 2 bytes long.
  readings.push_back({64, Threads(2, imageSize - 2)});
  readings.push_back({1000, Threads(3, 1, 4096)});
  return readings;
}

// The whole check in this process, with the image read in pieces of many
// sizes and by threads split in many ways: the output and the status never
// depend on either.
TEST(RunImageCheck, OutputDoesNotDependOnThePieceSizeOrTheThreads) {
  fwtest::TempDir dir;
  struct Case {
    const char* method;
    std::size_t blockOffset;
    const char* pseudo;
    bool matches;
  };
  // The block starts at even and at odd offsets, and the extra strings of 9, 1 and 0 characters
  // need 3, 3 and 0 fill bytes to reach a multiple of four.
  const Case cases[] = {{"crc", 0x51, "PSEUDOSTR", true}, {"sum", 0x50, "PSEUDOSTR", true},
                        {"crc", 255, "A", true},          {"sum", 0, "", true},
                        {"crc", 0, "", false},            {"sum", 255, "A", false}};
  // A small image, and one of three pages and a four-byte tail.
  for (const std::size_t imageSize : {1000u, 3 * 4096u + 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " at " + std::to_string(c.blockOffset) + ", image of " +
                   std::to_string(imageSize) + ", extra string '" + c.pseudo + "'");
      fwtest::VersionInfoImage image(imageSize, c.blockOffset);
      if (std::string(c.method) == "crc") {
        image.SealCrc(c.pseudo);
      } else {
        image.SealSum(c.pseudo, 0x200);
      }
      // Changed after sealing, so the stored value no longer fits the content. In the larger image
      // this is byte 12289, behind the three full pages, so the tail must be read to notice it.
      if (!c.matches) image.Data()[imageSize - 3] ^= 1;
      const std::string path = (dir / "fw.bin").string();
      fwtest::WriteFile(path, image.Data());
      // The command takes the offset as text, here in decimal: 0x51 is passed as 81.
      const std::string offset = std::to_string(c.blockOffset);
      std::string first;
      for (const Reading& reading : WaysToRead(imageSize, c.blockOffset)) {
        // A writable copy made for each reading, so that a change the call makes to this argument
        // cannot reach the next one.
        std::string method = c.method;
        std::vector<char*> argv = {const_cast<char*>("fwcheck"), method.data(), const_cast<char*>(path.c_str()),
                                   const_cast<char*>(offset.c_str()), const_cast<char*>("KR38215"),
                                   const_cast<char*>(c.pseudo)};
        int status = 1;
        const std::string out = fwtest::CaptureOutput([&](std::FILE* f) {
          status = fwcheck::RunImageCheck(static_cast<int>(argv.size()), argv.data(), f, stderr, reading.bufferSize,
                                          reading.parallel);
        });
        EXPECT_EQ(status, c.matches ? 0 : -1) << Describe(reading);
        EXPECT_TRUE(out.ends_with(c.matches ? " match!\nParsing done.\n" : " error!\n")) << out;
        if (first.empty()) first = out;
        // Comparing the whole text covers every printed value, not just the closing line checked
        // above.
        EXPECT_EQ(out, first) << Describe(reading);
      }
    }
  }
}

}  // namespace
