// Runs the built fwcheck and compares its standard output byte for byte and
// its exit status; the Windows fwcheck.exe through wine the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/byte_order.h"
#include "tests/fwcheck/fwcheck_cli.h"
#include "tests/support/process.h"
#include "tests/support/reference_crc.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_under_test.h"
#include "tests/support/version_info_image.h"

namespace {

using fwcheck_test::Usage;
using fwtest::Bytes;
using fwtest::ProcessResult;
using fwtest::VersionInfoFields;
using fwtest::VersionInfoImage;

constexpr int kMatch = 0;
// The tests expect this one status for wrong arguments, unreadable files and failed checks alike,
// so the two output streams are what tells one cause from another. A process that exits with -1
// also shows as 255, since POSIX passes on the low eight bits.
constexpr int kFailure = 255;

// The format must hold exactly one conversion for an unsigned 32-bit value; 16-bit values are
// widened on the way in. The longest text made here is about 34 characters, and snprintf would cut
// a result that did not fit in the 64-byte buffer.
std::string Hex(const char* format, std::uint32_t value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The line on standard error that tells why a run does not match.
std::string Reason(const std::string& why) { return "fwcheck: " + why + "\n"; }
// For reasons about a file, which come out as "fwcheck: <path>: <why>". Reasons about an argument,
// such as a wrong offset or method, use the form without a path.
std::string Reason(const std::string& path, const std::string& why) { return Reason(path + ": " + why); }

// Each test writes an image, runs the program on it and compares the text. The expected output is
// put together in the order in which it is printed: Head, then SumListing or CrcListing, then
// Tail, then the verdict. A run that stops early ends with its error message in place of the parts
// that would have followed.
class FwcheckCli : public ::testing::Test {
 protected:
  static const fwtest::ToolUnderTest& Tool() { return fwcheck_test::Tool(); }
  ProcessResult Run(const std::vector<std::string>& args) { return Tool().Run(args); }

  // The file `name` in the test's folder, as the program is given it.
  std::string PathOf(const std::string& name) const { return Tool().PathArgument(dir_ / name); }

  // Writes the image and returns its path as the program is given it.
  std::string Write(const VersionInfoImage& image, const std::string& name = "fw.bin") {
    // Writing under a name already in use replaces that file, and the returned path is the same as
    // before. Tests rely on this to change an image and run the program again with the path they
    // hold.
    fwtest::WriteFile(dir_ / name, image.Data());
    return PathOf(name);
  }

  // What a run prints up to the end of the listing, for an image built with
  // the default fields.
  static std::string Head(const std::string& path, std::size_t size) {
    // The size here is the file's real one, while the listing that follows shows the Length field,
    // so a test can make the two differ.
    return "Reading '" + path + "'...\nFile size = " + std::to_string(size) +
           "\n\n==Display binary file info== Begin\n";
  }
  // The blank after KR38215 is the eighth byte of the stored name, printed with its padding. %04X
  // sets a minimum width and not a limit: 256 prints as 0x0100, but a length of 2^30 prints as
  // 0x40000000.
  static std::string SumListing(std::uint32_t length, std::uint16_t checksum) {
    return "Model Name: KR38215 \nVersionNumber: 1.21\nReleaseDate: 20110801\n" +
           Hex("Length: 0x%04X\n", length) + Hex("Checksum: 0x%04X\n", checksum);
  }
  // LENGTH_CHECK is derived as length XOR tag, which holds for images whose LengthCheck field was
  // left to its default. With length 256 and the default tag, 0x00000100 ^ 0x5AA5C33C gives
  // 0x5AA5C23C. An image with a LengthCheck of its own needs a listing written by hand.
  static std::string CrcListing(std::uint32_t length, std::uint32_t crc, std::uint32_t tag = 0x5AA5C33Cu) {
    return "Model Name: KR38215 \nVersionNumber: 1.21\nReleaseDate: 20110801\n" +
           Hex("Length: 0x%04X\n", length) + Hex("CRC: 0x%08X\n", crc) +
           Hex("LENGTH_CHECK: 0x%08X\n", length ^ tag) + Hex("BINARY_TAG: 0x%08X\n", tag);
  }
  // Printed once the Length field has agreed with the file's size. A run with a wrong Length stops
  // before these lines, so its expected text must leave them out.
  static std::string Tail(std::size_t size) {
    return "Total binary size: " + std::to_string(size) + "\n==Display binary file info== End\n\n";
  }
  // Fits runs that got past the LENGTH_CHECK test, as its first line says. The stored value is
  // filled with zeros (%08X) but the computed one with blanks (%8X), so 0x0ABCDEF1 prints as
  // "0x0ABCDEF1" in the first line and "0x ABCDEF1" in the second. The two formats must stay
  // different.
  static std::string CrcVerdict(std::uint32_t stored, std::uint32_t computed, bool match) {
    return "LENGTH_CHECK ok!\n" + Hex("#CRC value: 0x%08X\n", stored) +
           Hex("#calculated crc_value: 0x%8X\n", computed) + (match ? "CRC match!\nParsing done.\n" : "CRC error!\n");
  }

  // GoogleTest builds a new fixture object for each test, so each test gets a folder of its own
  // and the same file names can be used again without one test seeing another's files.
  fwtest::TempDir dir_;
};

TEST_F(FwcheckCli, UsageShowsTheProgramNameAsInvoked) {
  // None, one and three arguments: a run needs at least the method, the file, the offset and the
  // model name, so three is the longest list that still gets the usage.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"sum"}, {"sum", "fw.bin", "0x50"}}) {
    // The second name has a folder, capitals and an extension, so a program that trimmed or
    // replaced its own name would show. Argv0Seen gives the name as the program finds it, and
    // Usage prints it twice, in the command form and in the example.
    for (const std::string& argv0 : {std::string("fwcheck"), std::string("./tools/FwCheck.exe")}) {
      const ProcessResult r = Tool().RunAs(argv0, args);
      EXPECT_EQ(r.Out, Usage(Tool().Argv0Seen(argv0)));
      EXPECT_EQ(r.ExitCode, kFailure);
    }
  }
}

// Spelled out in full rather than through Head, SumListing and Tail, so that a mistake in those
// helpers cannot hide a change in the output.
TEST_F(FwcheckCli, MatchingSumRunLineByLine) {
  VersionInfoImage image(256, 0x50);
  const std::uint16_t word = image.SealSum();
  const std::string path = Write(image);
  const ProcessResult r = Run({"sum", path, "0x50", "KR38215"});
  // The upper half of the word sum is taken from the output itself: the label with its 0x is 25
  // characters, and four digits more make the 29. The lower four digits are then required to be
  // 0000. If the label were missing, find would give npos and substr would throw, which fails the
  // test.
  EXPECT_EQ(r.Out, "Reading '" + path + "'...\n"
                   "File size = 256\n"
                   "\n"
                   "==Display binary file info== Begin\n"
                   "Model Name: KR38215 \n"
                   "VersionNumber: 1.21\n"
                   "ReleaseDate: 20110801\n"
                   "Length: 0x0100\n" +
                   Hex("Checksum: 0x%04X\n", word) +
                   "Total binary size: 256\n"
                   "==Display binary file info== End\n"
                   "\n"
                   // The word sum of a matching image is a multiple of 0x10000.
                   + r.Out.substr(r.Out.find("##ui32BinDataSumValue: 0x"), 29) +
                   "0000\n"
                   "#ui16Result: 0x0000\n"
                   "Checksum match!\n"
                   "Parsing done.\n");
  EXPECT_EQ(r.ExitCode, kMatch);
}

TEST_F(FwcheckCli, MatchingCrcRunLineByLine) {
  VersionInfoImage image(256, 0x50);
  const std::uint32_t crc = image.SealCrc();
  const std::string path = Write(image);
  const ProcessResult r = Run({"crc", path, "0x50", "KR38215"});
  // The CRC method lists three values where the sum method lists the Checksum, and after the
  // listing it prints the LENGTH_CHECK verdict before the CRC lines. The LENGTH_CHECK digits are
  // written out here, which checks the XOR in CrcListing independently.
  EXPECT_EQ(r.Out, "Reading '" + path + "'...\n"
                   "File size = 256\n"
                   "\n"
                   "==Display binary file info== Begin\n"
                   "Model Name: KR38215 \n"
                   "VersionNumber: 1.21\n"
                   "ReleaseDate: 20110801\n"
                   "Length: 0x0100\n" +
                   Hex("CRC: 0x%08X\n", crc) +
                   "LENGTH_CHECK: 0x5AA5C23C\n"
                   "BINARY_TAG: 0x5AA5C33C\n"
                   "Total binary size: 256\n"
                   "==Display binary file info== End\n"
                   "\n"
                   "LENGTH_CHECK ok!\n" +
                   Hex("#CRC value: 0x%08X\n", crc) + Hex("#calculated crc_value: 0x%8X\n", crc) +
                   "CRC match!\n"
                   "Parsing done.\n");
  EXPECT_EQ(r.ExitCode, kMatch);
}

TEST_F(FwcheckCli, OffsetForms) {
  struct Case {
    const char* text;
    int blockOffset;  // -1: the text is invalid
  };
  // The last two texts are 2^32 + 80, in decimal and in hexadecimal. A parser that wrapped at 32
  // bits would read both as 80 and accept them. An empty text and a bare 0x count as 0, whereas
  // signs, leading blanks and trailing letters are refused.
  const Case cases[] = {
      {"80", 80}, {"0x50", 80}, {"0X50", 80}, {"", 0}, {"0x", 0}, {"255", 255}, {"0xff", 255},
      {"0x5O", -1}, {"256", -1}, {"0x100", -1}, {"0xFFFFFFFF", -1}, {"-1", -1}, {"+5", -1},
      {"12a", -1}, {" 80", -1}, {"4294967376", -1}, {"0x100000050", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("offset '") + c.text + "'");
    // For an invalid text the block is placed at 0x50, where a lenient reading of " 80" or
    // 4294967376 would look for it. Such a run would then match, so accepting the text could not
    // pass for some other failure.
    const std::size_t at = c.blockOffset < 0 ? 0x50 : static_cast<std::size_t>(c.blockOffset);
    // 512 bytes leave room for the largest offset: a CRC block takes 48 bytes, so at offset 255 it
    // ends at 303.
    VersionInfoImage image(512, at);
    const std::uint32_t crc = image.SealCrc();
    const std::string path = Write(image);
    const ProcessResult r = Run({"crc", path, c.text, "KR38215"});
    if (c.blockOffset < 0) {
      EXPECT_EQ(r.Out, "Invalid <name_baseaddr>!\n");
      EXPECT_EQ(r.Err, Reason(std::string("offset '") + c.text +
                              "' is not a number from 0 to 255 (decimal, or hexadecimal after 0x)"));
      EXPECT_EQ(r.ExitCode, kFailure);
    } else {
      EXPECT_EQ(r.Out, Head(path, 512) + CrcListing(512, crc) + Tail(512) + CrcVerdict(crc, crc, true));
      // A matching run leaves standard error empty; reasons are printed there for failures.
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.ExitCode, kMatch);
    }
  }
}

TEST_F(FwcheckCli, MethodWordIsCaseInsensitiveButWhole) {
  VersionInfoImage image(256, 0x50);
  image.SealCrc();
  const std::string path = Write(image);
  for (const char* method : {"crc", "CRC", "cRc"}) {
    EXPECT_EQ(Run({method, path, "0x50", "KR38215"}).ExitCode, kMatch) << method;
  }
  // Longer words that begin with a valid one, a trailing blank or tab and the empty word are
  // refused, so the comparison must cover the whole argument and must not trim it.
  for (const char* method : {"crc32", "checksum", "crc ", "", "sums", "CRC\t"}) {
    const ProcessResult r = Run({method, path, "0x50", "KR38215"});
    EXPECT_EQ(r.Out, "Invalid <method>!\nIt should be CRC or SUM\n") << method;
    EXPECT_EQ(r.Err, Reason(std::string("method '") + method + "' is neither crc nor sum"));
    EXPECT_EQ(r.ExitCode, kFailure);
  }
  // The offset is validated first: both wrong shows only the offset message.
  const ProcessResult both = Run({"crc32", path, "0x5O", "KR38215"});
  // If the order of the two tests were swapped, the output would be the <method> message instead.
  EXPECT_EQ(both.Out, "Invalid <name_baseaddr>!\n");
  EXPECT_EQ(both.ExitCode, kFailure);
}

// The image is sealed for the sum method, so a run that took SUM for the CRC method would fail on
// the status as well as on the listing.
TEST_F(FwcheckCli, SumWordInCapitalsSelectsTheChecksum) {
  VersionInfoImage image(256, 0x50);
  image.SealSum();
  const std::string path = Write(image);
  const ProcessResult r = Run({"SUM", path, "0x50", "KR38215"});
  EXPECT_NE(r.Out.find("Checksum: 0x"), std::string::npos);
  EXPECT_EQ(r.Out.find("CRC: "), std::string::npos);
  EXPECT_EQ(r.ExitCode, kMatch);
}

// Both refusals come before the "Reading" line. On Linux a folder can be opened for reading and
// fails only when it is read, so the folder case requires that it is reported as a file that
// cannot be opened all the same.
TEST_F(FwcheckCli, FilesThatCannotBeRead) {
  const std::string missing = PathOf("missing.bin");
  const std::string folder = PathOf("folder.bin");
  std::filesystem::create_directory(dir_ / "folder.bin");
  for (const auto& [path, reason] : {std::pair{missing, "No such file or directory"}, std::pair{folder, "Is a directory"}}) {
    const ProcessResult r = Run({"sum", path, "0x50", "KR38215"});
    EXPECT_EQ(r.Out, "Can't open '" + path + "' !\nRead binary file error!\n");
    EXPECT_EQ(r.Err, Reason(path, reason));
    EXPECT_EQ(r.ExitCode, kFailure);
  }
}

// A pipe opens but cannot be seeked to its end. A named pipe that no program
// writes to opens at once too, rather than waiting for a writer for good.
TEST_F(FwcheckCli, FileWithoutAnEndIsAReadError) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "standard input has no file name there, nor are there named pipes");
  ASSERT_EQ(mkfifo((dir_ / "fw.fifo").c_str(), 0644), 0);
  fwtest::ProcessOptions options;
  // 256 bytes is a multiple of 4, so the length of what stands in the pipe gives no other ground
  // for refusal than the failed seek.
  options.Stdin = std::string(256, 'x');
  // Opening a named pipe for reading normally blocks until a writer comes. The limit makes such a
  // wait fail this test instead of holding up the whole run.
  options.TimeLimitSeconds = 10;
  for (const std::string& path : {std::string("/dev/stdin"), PathOf("fw.fifo")}) {
    const ProcessResult r = Tool().Run({"sum", path, "0", "KR38215"}, options);
    // The "Can't open" line is absent, because opening succeeded and it is finding the length that
    // failed.
    EXPECT_EQ(r.Out, "Read binary file error!\n") << path;
    EXPECT_EQ(r.Err, Reason(path, "Illegal seek"));
    EXPECT_EQ(r.ExitCode, kFailure) << path;
    // Together with the status this requires that the program ended by itself and was not stopped
    // by a signal.
    EXPECT_EQ(r.Signal, 0) << path;
  }
}

TEST_F(FwcheckCli, FileThatReadsShorterThanItsLength) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "it has no kernel attribute files");
  // Kernel attribute files report a length of a page but read much less.
  const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
  // The file depends on how the kernel was built and on what the environment shows of it, so its
  // absence skips the test rather than failing it.
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path << " on this machine";
  const ProcessResult r = Run({"sum", path, "0", "KR38215"});
  // The reported 4096 bytes are a multiple of 4, so the run gets past the alignment test and
  // prints the "Reading" line. The "File size" line is missing because it comes after a complete
  // read.
  EXPECT_EQ(r.Out, "Reading '" + path + "'...\nFile reading error!\nRead binary file error!\n");
  EXPECT_EQ(r.Err, Reason(path, "the file ended before its 4096 bytes were read"));
  EXPECT_EQ(r.ExitCode, kFailure);
}

TEST_F(FwcheckCli, LengthNotAMultipleOfFourIsRefusedBeforeReading) {
  // 1002 is 4 * 250 + 2. The expected output has no "Reading" line, which shows that the length
  // alone decides before the contents are read.
  fwtest::WriteFile(dir_ / "odd.bin", Bytes(1002, 0));
  const ProcessResult r = Run({"sum", PathOf("odd.bin"), "0x50", "KR38215"});
  EXPECT_EQ(r.Out, "File size is not 4 bytes alignment!\n");
  EXPECT_EQ(r.Err, Reason(PathOf("odd.bin"), "1002 bytes, which is not a multiple of 4"));
  EXPECT_EQ(r.ExitCode, kFailure);
}

TEST_F(FwcheckCli, WrongLengthFieldShowsTheWholeListingFirst) {
  VersionInfoFields fields;
  // 252 is itself a multiple of 4 and differs from the 256 bytes of the file, so the field is
  // wrong only in not being the file's length. The image is sealed afterwards, which keeps the
  // checksum from being a second fault.
  fields.Length = 252;
  VersionInfoImage image(256, 0x50, fields);
  const std::uint16_t word = image.SealSum();
  const std::string path = Write(image);
  const ProcessResult r = Run({"sum", path, "0x50", "KR38215"});
  // The listing is complete but Tail is not part of it: the run stops between the last field and
  // the "Total binary size" line.
  EXPECT_EQ(r.Out, Head(path, 256) + SumListing(252, word) + "Not expected LENGTH!\n");
  EXPECT_EQ(r.Err, Reason(path, "the Length field holds 252 (0x000000FC), the file has 256 bytes (0x00000100)"));
  EXPECT_EQ(r.ExitCode, kFailure);
}

// By the legacy rule the given name need only begin with the stored one; by
// --exact-model it must be that name, the field's padding (blanks or NULs at
// its end) aside.
TEST_F(FwcheckCli, ModelNames) {
  struct Case {
    std::string stored;
    const char* given;
    bool matches;
    bool matchesExactly;
    const char* named = "";  // the stored name as standard error names it by the legacy rule
  };
  // The legacy comparison walks the stored name up to its first blank or NUL, or to its eighth
  // byte. Stored "KR38215 " against KR38215X agrees for seven characters and stops at the blank,
  // so it matches. Against KR3821 the given name runs out where the stored one has a 5, so it does
  // not.
  const Case cases[] = {
      {"KR38215 ", "KR38215", true, true},
      {"KR38215 ", "KR38215X", true, false},
      {"KR38215 ", "KR38215 ", true, false},  // the given name has no padding
      {"KR38215 ", "KR3821", false, false, "KR38215"},
      {"KR38215 ", "kr38215", false, false, "KR38215"},
      {"ABCDEFGH", "ABCDEFGHIJ", true, false},
      {"ABCDEFGH", "ABCDEFGH", true, true},
      {"ABCDEFGH", "ABCDEFG", false, false, "ABCDEFGH"},
      {"KR38", "KR38", true, true},  // NUL-filled stored name, ended where the given name ends
      {"KR38", "KR38215", false, false, "KR38"},
      {std::string("KR38\0xyz", 8), "KR38", true, true},  // what follows a NUL is no part of the name
      {"KR 38   ", "KR 38", true, true},                    // a blank inside ends the legacy comparison only
      {"KR 38   ", "KR", true, false},
      {"KR38  \0\0", "KR38", true, true},
  };
  // Each case runs under both rules on an image with the same stored name, so a change to one rule
  // that leaks into the other shows up in the second column.
  for (const Case& c : cases) {
    for (const bool exact : {false, true}) {
      SCOPED_TRACE("stored '" + c.stored + "', given '" + c.given + "'" + (exact ? ", --exact-model" : ""));
      VersionInfoFields fields;
      fields.ModelName = c.stored;
      VersionInfoImage image(256, 0x50, fields);
      image.SealSum();
      const std::string path = Write(image);
      std::vector<std::string> args = {"sum", path, "0x50", c.given};
      // The option goes in front of the method; the positional arguments keep their order.
      if (exact) args.insert(args.begin(), "--exact-model");
      const ProcessResult r = Run(args);
      const std::string end = "==Display binary file info== End\n\n";
      // Takes what follows the End line. The listing is left out of the comparison because the
      // stored name in it changes from case to case.
      const std::string afterListing = r.Out.substr(r.Out.find(end) + end.size());
      if (exact ? c.matchesExactly : c.matches) {
        // Compared by its end, since the word sum line before it differs with the stored name.
        EXPECT_TRUE(afterListing.ends_with("#ui16Result: 0x0000\nChecksum match!\nParsing done.\n")) << afterListing;
        EXPECT_EQ(r.ExitCode, kMatch);
      } else {
        EXPECT_EQ(afterListing, "<model_name> doesn't match!\n");
        // Cuts blanks and NULs off the end: in "KR38215 " the last other character is at index 6,
        // so 7 characters are kept. The set is built with an explicit length because a plain
        // literal would end at its NUL and hold just the blank. The cases that fail the exact rule
        // have no NUL inside the name, so trimming the end is enough here.
        const std::string found = exact ? c.stored.substr(0, c.stored.find_last_not_of(std::string(" \0", 2)) + 1)
                                        : std::string(c.named);
        EXPECT_EQ(r.Err, Reason(path, "the stored model name is '" + found + "', the given one '" + c.given + "'" +
                                          (exact ? ", and --exact-model asks for the same name" : "")));
        EXPECT_EQ(r.ExitCode, kFailure);
      }
    }
  }
}

TEST_F(FwcheckCli, ExtraStringExtendsBothSums) {
  struct Case {
    const char* sealedWith;  // the string the image was sealed with
    std::vector<std::string> extra;  // what the command line passes after the model name
    bool matches;
  };
  // PSEUDOSTR and PSEUDOSTRX both fill up to 12 bytes and differ in the tenth, which is 0 in one
  // and X in the other, so they must not match. "ignored" and "too" show that the string right
  // after the model name is the one that counts.
  const Case cases[] = {
      {"", {}, true},
      {"", {""}, true},  // an empty string is as good as none
      {"ABCD", {"ABCD"}, true},
      {"ABCDE", {"ABCDE"}, true},
      {"PSEUDOSTR", {"PSEUDOSTR"}, true},
      {"PSEUDOSTR", {"PSEUDOSTR", "ignored", "too"}, true},
      {"PSEUDOSTR", {}, false},
      {"PSEUDOSTR", {"PSEUDOSTRX"}, false},
      {"", {"A"}, false},
  };
  for (const Case& c : cases) {
    for (const bool crc : {false, true}) {
      SCOPED_TRACE(std::string(crc ? "crc" : "sum") + ", sealed with '" + c.sealedWith + "', " +
                   std::to_string(c.extra.size()) + " extra argument(s)");
      VersionInfoImage image(256, 0x50);
      if (crc) {
        image.SealCrc(c.sealedWith);
      } else {
        image.SealSum(c.sealedWith);
      }
      const std::string path = Write(image);
      std::vector<std::string> args = {crc ? "crc" : "sum", path, "0x50", "KR38215"};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const ProcessResult r = Run(args);
      EXPECT_EQ(r.ExitCode, c.matches ? kMatch : kFailure);
      // The leading blank lets one text serve both methods: " match!" ends "Checksum match!" as
      // well as "CRC match!".
      EXPECT_NE(r.Out.find(c.matches ? " match!\nParsing done.\n" : " error!\n"), std::string::npos) << r.Out;
    }
  }
}

TEST_F(FwcheckCli, BlockAtAnOddOffset) {
  VersionInfoImage image(512, 0x51);
  const std::uint32_t crc = image.SealCrc();
  const std::string path = Write(image);
  ProcessResult r = Run({"crc", path, "0x51", "KR38215"});
  EXPECT_EQ(r.Out, Head(path, 512) + CrcListing(512, crc) + Tail(512) + CrcVerdict(crc, crc, true));
  EXPECT_EQ(r.ExitCode, kMatch);

  // The Checksum field straddles two words here, so the compensation goes into an aligned word.
  VersionInfoImage summed(512, 0x51);
  // At 0x51 the 32-byte block of the sum method ends before 0x71, so the word at 0x100 lies behind
  // it and changing it alters no listed field.
  summed.SealSum({}, 0x100);
  r = Run({"sum", Write(summed), "0x51", "KR38215"});
  EXPECT_EQ(r.ExitCode, kMatch) << r.Out;
}

TEST_F(FwcheckCli, ChecksumErrorShowsBothDebugLines) {
  VersionInfoImage image(256, 0x50);
  // Sets a known value before sealing, so that the later step from 0x10 to 0x11 is exactly one.
  // Byte 200 is even and thus the low half of its 16-bit word, so the word sum rises by 1 and not
  // by 256.
  image.Data()[200] = 0x10;
  const std::uint16_t word = image.SealSum();
  image.Data()[200] = 0x11;  // the word sum is now 1 above a multiple of 0x10000
  const std::string path = Write(image);
  const ProcessResult r = Run({"sum", path, "0x50", "KR38215"});
  // The verdict starts at the first "##". In it the label takes 25 characters and the sum eight
  // digits, so position 33 is the line's end. The upper digits of the sum are not compared; the
  // next line, 0x10000 - 1 = 0xFFFF, fixes the lower ones.
  const std::string verdict = r.Out.substr(r.Out.find("##"));
  EXPECT_EQ(r.Out.substr(0, r.Out.find("##")), Head(path, 256) + SumListing(256, word) + Tail(256));
  EXPECT_EQ(verdict.substr(0, 25), "##ui32BinDataSumValue: 0x");
  EXPECT_EQ(verdict.substr(33), "\n#ui16Result: 0xFFFF\nChecksum error!\n");
  // The word holding the Checksum would have to be 1 lower (0xFFFF higher) to match.
  EXPECT_EQ(r.Err, Reason(path, Hex("the stored Checksum is 0x%04X, ", word) +
                                    Hex("the computed one 0x%04X", (word + 0xFFFFu) & 0xFFFFu)));
  EXPECT_EQ(r.ExitCode, kFailure);
}

TEST_F(FwcheckCli, LengthCheckError) {
  VersionInfoFields fields;
  fields.LengthCheck = 256;  // would need BINARY_TAG 0
  VersionInfoImage image(256, 0x50, fields);
  // Sealed after the wrong field is in place, so the CRC is right and LENGTH_CHECK is the single
  // fault. The run must stop there without printing the CRC lines.
  const std::uint32_t crc = image.SealCrc();
  const std::string path = Write(image);
  const ProcessResult r = Run({"crc", path, "0x50", "KR38215"});
  // CrcListing cannot be used, as it would derive LENGTH_CHECK from the length and the tag.
  const std::string listing = "Model Name: KR38215 \nVersionNumber: 1.21\nReleaseDate: 20110801\n"
                              "Length: 0x0100\n" + Hex("CRC: 0x%08X\n", crc) +
                              "LENGTH_CHECK: 0x00000100\nBINARY_TAG: 0x5AA5C33C\n";
  EXPECT_EQ(r.Out, Head(path, 256) + listing + Tail(256) + "LENGTH_CHECK error!\n");
  EXPECT_EQ(r.Err, Reason(path, "LENGTH_CHECK 0x00000100 XOR BINARY_TAG 0x5AA5C33C is 0x5AA5C23C, the file has 256 "
                                "bytes (0x00000100)"));
  EXPECT_EQ(r.ExitCode, kFailure);
}

TEST_F(FwcheckCli, OneChangedByteOutsideTheCrcFieldIsACrcError) {
  // Bytes before, inside (version text, unread area) and behind the block.
  for (std::size_t changed : {0u, 4u, 0x50u + 8u, 0x50u + 40u, 255u}) {
    VersionInfoImage image(256, 0x50);
    const std::uint32_t crc = image.SealCrc();
    // Flips one bit and leaves the stored CRC, the model name and the length fields alone, so the
    // run reaches the CRC comparison.
    image.Data()[changed] ^= 0x40;
    // Sealing a copy gives the CRC that the program must compute for the changed bytes, while the
    // file keeps the old CRC in its field.
    VersionInfoImage resealed = image;
    const std::uint32_t actual = resealed.SealCrc();
    const std::string path = Write(image);
    const ProcessResult r = Run({"crc", path, "0x50", "KR38215"});
    // CRC-32 detects every single-bit change, so equal values would mean that the changed byte was
    // left out of the sum.
    EXPECT_NE(actual, crc);
    // Compared from the LENGTH_CHECK line on, because the change inside the version text also
    // alters the listing above it.
    EXPECT_EQ(r.Out.substr(r.Out.find("LENGTH_CHECK ok!")), CrcVerdict(crc, actual, false)) << "byte " << changed;
    EXPECT_EQ(r.Err, Reason(path, Hex("the stored CRC is 0x%08X, ", crc) + Hex("the computed one 0x%08X", actual)));
    EXPECT_EQ(r.ExitCode, kFailure);
  }
}

TEST_F(FwcheckCli, CrcFieldItselfDoesNotTakePartInTheSum) {
  VersionInfoImage image(256, 0x50);
  const std::uint32_t crc = image.SealCrc();
  const std::string path = Write(image);
  // A wrong stored CRC changes the stored value only; the computed one stays.
  fwcommon::PutLE32(image.Block() + fwtest::kCrcAt, crc ^ 0x00010000u);
  Write(image);
  const ProcessResult r = Run({"crc", path, "0x50", "KR38215"});
  // The stored value shows the flipped bit and the computed one is still the CRC of the first
  // sealing, since the field counts as zero whatever it holds.
  EXPECT_EQ(r.Out.substr(r.Out.find("LENGTH_CHECK ok!")), CrcVerdict(crc ^ 0x00010000u, crc, false));
}

TEST_F(FwcheckCli, CrcDebugLineWithALeadingZeroDigit) {
  // Vary a spare word until the image's CRC has a high hex digit of 0.
  for (std::uint32_t n = 0;; ++n) {
    VersionInfoImage image(256, 0x50);
    // 0xF0 lies behind the block, which ends at 0x80, so the listed fields stay as they are. The
    // counter fills four whole bytes, and CRC-32 gives a different result for each such value, so
    // a fitting CRC is certain to turn up.
    fwcommon::PutLE32(image.Data().data() + 0xF0, n);
    const std::uint32_t crc = image.SealCrc();
    // Keeps CRCs of exactly seven digits, 0x01000000 to 0x0FFFFFFF. Below that, %8X would put in
    // more than one blank and the expected text, with one blank and %07X, would not fit.
    if (crc >= 0x10000000u || crc < 0x01000000u) continue;
    const std::string path = Write(image);
    const ProcessResult r = Run({"crc", path, "0x50", "KR38215"});
    EXPECT_NE(r.Out.find(Hex("#CRC value: 0x%08X\n", crc) + Hex("#calculated crc_value: 0x %07X\n", crc)),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.ExitCode, kMatch);
    break;
  }
}

TEST_F(FwcheckCli, FileTooShortForTheBlock) {
  struct Case {
    const char* method;
    std::size_t size;
    const char* offset;
    const char* message;  // empty: the block fits
    const char* reason = "";
  };
  // The sum method needs 32 bytes from the offset and the CRC method 48, so at 80 the limits are
  // 112 and 128. Both limits are tested, and for the CRC method also 124, one step of 4 below. The
  // sizes are multiples of 4 because another length would be refused for that first.
  const Case cases[] = {
      {"sum", 64, "0x50", "File too short: the version info block at offset 80 needs 112 bytes!\n",
       "64 bytes cannot hold the version info block at offset 80, which needs 112"},
      {"crc", 64, "0x50", "File too short: the version info block at offset 80 needs 128 bytes!\n",
       "64 bytes cannot hold the version info block at offset 80, which needs 128"},
      {"sum", 112, "0x50", ""},
      {"crc", 124, "0x50", "File too short: the version info block at offset 80 needs 128 bytes!\n",
       "124 bytes cannot hold the version info block at offset 80, which needs 128"},
      {"crc", 128, "0x50", ""},
      {"sum", 0, "0", "File too short: the version info block at offset 0 needs 32 bytes!\n",
       "0 bytes cannot hold the version info block at offset 0, which needs 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.size));
    const std::string path = PathOf("short.bin");
    Bytes bytes(c.size, 0);
    // Below 112 bytes no block fits at 0x50, so the file is left as zeros; its contents do not
    // matter when the length already refuses it.
    if (c.size >= 0x50 + 32) {
      VersionInfoImage image(c.size, 0x50);
      bytes = image.Data();
    }
    fwtest::WriteFile(dir_ / "short.bin", bytes);
    const ProcessResult r = Run({c.method, path, c.offset, "KR38215"});
    const std::string head = "Reading '" + path + "'...\nFile size = " + std::to_string(c.size) + "\n";
    if (*c.message != '\0') {
      EXPECT_EQ(r.Out, head + c.message);
      EXPECT_EQ(r.Err, Reason(path, c.reason));
      EXPECT_EQ(r.ExitCode, kFailure);
    } else {
      // The 36 characters are the blank line and the Begin line. These images are not sealed, so
      // the test goes no further than showing that the listing starts.
      EXPECT_EQ(r.Out.substr(0, head.size() + 36), head + "\n==Display binary file info== Begin\n");
    }
  }
}

TEST_F(FwcheckCli, FileOfTwoGibibytesOrMoreIsRefused) {
  // resize_file needs a file that exists, so an empty one is made first.
  fwtest::WriteFile(dir_ / "huge.bin", Bytes{});
  // 2^31 bytes is the smallest size refused and is a multiple of 4, so it is the size limit that
  // answers and not the alignment test.
  std::filesystem::resize_file(dir_ / "huge.bin", std::uintmax_t{1} << 31);  // sparse: no disk space is used
  const ProcessResult r = Run({"sum", PathOf("huge.bin"), "0x50", "KR38215"});
  EXPECT_EQ(r.Out, "File is too large: 2147483648 bytes, an image must be smaller than 2 GiB!\n");
  EXPECT_EQ(r.Err, Reason(PathOf("huge.bin"), "2147483648 bytes: an image must be smaller than 2 GiB"));
  EXPECT_EQ(r.ExitCode, kFailure);
}

// The image is read through small buffers, so a 1 GiB image is checked in
// an address space far smaller than the image, by one thread or several; a
// count of threads that is no count is named on standard error. The file is
// sparse: its block is written at the start, the rest reads as zeros. (Wine
// cannot start in such an address space: the Windows program is checked
// without the limit.)
TEST_F(FwcheckCli, ImageLargerThanTheAddressSpaceIsCheckedWhole) {
#if defined(FWTOOLS_SANITIZED)
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit leaves";
#else
  constexpr std::uint32_t kLength = std::uint32_t{1} << 30;
  VersionInfoFields fields;
  fields.Length = kLength;
  // The block is in the first 4096 bytes and its Length field already names the full 2^30, so the
  // Length test passes once the file has been extended.
  VersionInfoImage head(4096, 0x50, fields);
  const std::string path = Write(head);
  std::filesystem::resize_file(dir_ / "fw.bin", kLength);
  // The word sum over the whole image: the head's words and indices, then the
  // indices of the zero words behind it, n(n-1)/2 - h(h-1)/2 for n = 2^29 and
  // h = 2048 words (2^57 - 2^28 - 2096128, modulo 2^32).
  const std::uint32_t sum = fwtest::ReferenceWordIndexSum(head.Data().data(), head.Data().size()) +
                            0xF0000000u - 2096128u;
  // The 0xF0000000 above is -2^28 modulo 2^32. The cast matters when the low half of the sum is 0:
  // 0x10000 does not fit in 16 bits and becomes 0, which means a match.
  const auto result = static_cast<std::uint16_t>(0x10000u - (sum & 0xFFFFu));
  // The head is not sealed, so whether the image matches follows from its default contents. The
  // expectations below are worked out from result and hold either way.
  const std::uint16_t checksum = fwcommon::GetLE16(head.Block() + fwtest::kChecksumAt);
  // The output must not depend on the number of threads, since the word indices have to count from
  // the start of the image in whichever part they are summed. "three" is ignored with a warning
  // and the check still runs.
  for (const std::string threads : {"1", "3", "three"}) {
    fwtest::ProcessOptions options;
    // 128 MiB is an eighth of the image, so loading or mapping it whole would fail.
    if (!Tool().OnWindows()) options.AddressSpaceLimit = 128L << 20;
    options.Env = {{"FWTOOLS_THREADS", threads}};
    const ProcessResult r = Tool().Run({"sum", path, "0x50", "KR38215"}, options);
    EXPECT_EQ(r.Out, Head(path, kLength) + SumListing(kLength, checksum) + Tail(kLength) +
                         Hex("##ui32BinDataSumValue: 0x%08X\n", sum) + Hex("#ui16Result: 0x%04X\n", result) +
                         (result == 0 ? "Checksum match!\nParsing done.\n" : "Checksum error!\n"))
        << threads << " threads";
    // The block stands at an even offset: the Checksum word itself would have to be `result` higher.
    const std::string mismatch =
        result == 0 ? "" : Reason(path, Hex("the stored Checksum is 0x%04X, ", checksum) +
                                            Hex("the computed one 0x%04X", (checksum + result) & 0xFFFFu));
    // The warning about the thread count comes before the reason for a mismatch, and a run can
    // print both.
    EXPECT_EQ(r.Err, (threads == "three" ? "fwcheck: FWTOOLS_THREADS=three is not a whole number from 1 up; it is ignored.\n" : "") + mismatch);
    EXPECT_EQ(r.ExitCode, result == 0 ? kMatch : kFailure);
  }
#endif
}

// --format=json: the same check as the text run, as one JSON document on
// standard output with every test the text run made, what it expected and
// what it found; standard error and the status are the text run's. The value
// a failed CRC or checksum test expects, written into its field, makes the
// image match: that is what "expected" means.
TEST_F(FwcheckCli, JsonReportTellsEveryTestOfTheTextRun) {
  struct Case {
    const char* name;
    const char* method;
    std::size_t blockOffset;
    VersionInfoFields fields;
    const char* given;             // the model name on the command line
    // Zero stands for no change, so byte 0 itself cannot be the changed one in these cases.
    std::size_t changedByte;       // flipped after sealing; 0: none
    std::string tests;             // "name:result ..." in order
    bool exact = false;            // --exact-model
  };
  VersionInfoFields shortLength;
  shortLength.Length = 252;
  VersionInfoFields wrongLengthCheck;
  wrongLengthCheck.LengthCheck = 256;
  // The list of tests ends at the first failure: a wrong length leaves one entry, and a wrong
  // model name leaves two, without the LENGTH_CHECK and CRC tests.
  const Case cases[] = {
      {"sum match", "sum", 0x50, {}, "KR38215", 0, "length:pass model_name:pass checksum:pass"},
      {"crc match", "crc", 0x50, {}, "KR38215", 0, "length:pass model_name:pass length_check:pass crc:pass"},
      {"wrong length", "sum", 0x50, shortLength, "KR38215", 0, "length:fail"},
      {"wrong model name", "crc", 0x50, {}, "KR3821", 0, "length:pass model_name:fail"},
      {"length check", "crc", 0x50, wrongLengthCheck, "KR38215", 0,
       "length:pass model_name:pass length_check:fail"},
      {"crc error", "crc", 0x50, {}, "KR38215", 200, "length:pass model_name:pass length_check:pass crc:fail"},
      {"checksum error", "sum", 0x50, {}, "KR38215", 200, "length:pass model_name:pass checksum:fail"},
      {"checksum error at an odd offset", "sum", 0x51, {}, "KR38215", 200,
       "length:pass model_name:pass checksum:fail"},
      {"longer model name", "crc", 0x50, {}, "KR38215X", 0, "length:pass model_name:pass length_check:pass crc:pass"},
      {"longer model name, exact", "crc", 0x50, {}, "KR38215X", 0, "length:pass model_name:fail", true},
      {"exact model name", "sum", 0x50, {}, "KR38215", 0, "length:pass model_name:pass checksum:pass", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool crc = std::string(c.method) == "crc";
    VersionInfoImage image(256, c.blockOffset, c.fields);
    if (crc) {
      image.SealCrc();
    } else {
      // At an odd offset the compensation goes into the word at 252, the last 4-byte boundary in
      // the 256-byte image, because the Checksum field does not line up with a single word.
      image.SealSum({}, c.blockOffset % 2 == 0 ? std::nullopt : std::optional<std::size_t>(0x100 - 4));
    }
    if (c.changedByte != 0) image.Data()[c.changedByte] ^= 0x01;
    const std::string path = Write(image);
    const std::string offset = std::to_string(c.blockOffset);
    std::vector<std::string> args = {c.method, path, offset, c.given};
    if (c.exact) args.insert(args.begin(), "--exact-model");
    // The text run on the same file and arguments is the yardstick for the status and standard
    // error of the JSON run.
    const ProcessResult text = Run(args);
    args.insert(args.begin(), "--format=json");
    const ProcessResult json = Run(args);
    EXPECT_EQ(json.ExitCode, text.ExitCode);
    EXPECT_EQ(json.Err, text.Err);
    const nlohmann::json report = nlohmann::json::parse(json.Out);
    EXPECT_EQ(report["schema"], "fwtools.fwcheck/2");
    EXPECT_EQ(report["file"], path);
    EXPECT_EQ(report["method"], c.method);
    EXPECT_EQ(report["offset"], c.blockOffset);
    EXPECT_EQ(report["length"], 256);
    EXPECT_EQ(report["match"], text.ExitCode == kMatch);
    std::string tests;
    for (const nlohmann::json& test : report["checks"]) {
      // Builds a text such as "length:pass model_name:fail", so one comparison covers which tests
      // ran, their order and their results.
      if (!tests.empty()) tests += ' ';
      tests.append(test["name"].get<std::string>()).append(1, ':').append(test["result"].get<std::string>());
    }
    EXPECT_EQ(tests, c.tests);
    // With two or more entries the second is the model name test; a report that stopped at the
    // length has just one.
    if (report["checks"].size() >= 2) {
      EXPECT_EQ(report["checks"][1]["rule"], c.exact ? "exact" : "prefix");
      EXPECT_EQ(report["checks"][1]["expected"], c.given);
      EXPECT_EQ(report["checks"][1]["found"], "KR38215");
    }
    // The model name without its padding, its bytes as they are.
    EXPECT_EQ(report["block"]["model_name"]["text"], "KR38215");
    // The hexadecimal form keeps the padding blank as its last byte, 20, which the text form
    // drops.
    EXPECT_EQ(report["block"]["model_name"]["hex"], "4B52333832313520");
    const nlohmann::json& last = report["checks"].back();
    // Passed runs and failures of the length, the model name or LENGTH_CHECK have no sum to put
    // right, so the round trip below is left out for them.
    if (last["result"] == "pass" || (last["name"] != "crc" && last["name"] != "checksum")) continue;
    // The value the failed sum expects, put into its field, makes the image match.
    const auto expected = last["expected"].get<std::uint32_t>();
    EXPECT_EQ(last["expected_hex"], Hex(crc ? "0x%08X" : "0x%04X", expected));
    if (crc) {
      fwcommon::PutLE32(image.Block() + fwtest::kCrcAt, expected);
    } else {
      // Stored low byte first. At the odd offset the field's two bytes belong to different words,
      // so adding the 16-bit result to the stored value would not do; the run below proves that
      // the reported value allows for this.
      image.Block()[fwtest::kChecksumAt] = static_cast<std::uint8_t>(expected);
      image.Block()[fwtest::kChecksumAt + 1] = static_cast<std::uint8_t>(expected >> 8);
    }
    Write(image);
    EXPECT_EQ(Run({c.method, path, offset, c.given}).ExitCode, kMatch);
  }
}

// The whole document of a matching CRC run, byte for byte: the block's fields
// decoded and in hexadecimal, the tests, the verdict; and of a file that
// could not be checked, the error document.
TEST_F(FwcheckCli, JsonReportWholeDocuments) {
  VersionInfoFields fields;
  fields.VersionNumber = "1.21\x01";
  VersionInfoImage image(256, 0x50, fields);
  const std::uint32_t crc = image.SealCrc("PSEUDOSTR");
  const std::string path = Write(image);
  // Gives the option as two arguments, while the run at the end of this test uses --format=json,
  // so both spellings are covered.
  ProcessResult r = Run({"--format", "json", "crc", path, "0x50", "KR38215", "PSEUDOSTR"});
  const std::string crcHex = Hex("0x%08X", crc);
  // The path goes through dump() so that characters JSON must escape, such as the backslashes of a
  // Windows path, are expected in escaped form. The "found" of length_check is LENGTH_CHECK XOR
  // BINARY_TAG, here 0x5AA5C23C ^ 0x5AA5C33C = 256, and not the field's own value.
  EXPECT_EQ(r.Out, "{\n"
                   "  \"schema\": \"fwtools.fwcheck/2\",\n"
                   "  \"file\": " + nlohmann::json(path).dump() + ",\n"
                   "  \"method\": \"crc\",\n"
                   "  \"offset\": 80,\n"
                   "  \"extra_string\": \"PSEUDOSTR\",\n"
                   "  \"length\": 256,\n"
                   "  \"block\": {\n"
                   "    \"model_name\": {\n"
                   "      \"text\": \"KR38215\",\n"
                   "      \"hex\": \"4B52333832313520\"\n"
                   "    },\n"
                   "    \"version_number\": {\n"
                   "      \"text\": \"1.21\\u0001\",\n"
                   "      \"hex\": \"312E323101000000\"\n"
                   "    },\n"
                   "    \"release_date\": {\n"
                   "      \"text\": \"20110801\",\n"
                   "      \"hex\": \"3230313130383031\"\n"
                   "    },\n"
                   "    \"length\": {\n"
                   "      \"value\": 256,\n"
                   "      \"hex\": \"0x00000100\"\n"
                   "    },\n"
                   "    \"crc\": {\n"
                   "      \"value\": " + std::to_string(crc) + ",\n"
                   "      \"hex\": \"" + crcHex + "\"\n"
                   "    },\n"
                   "    \"length_check\": {\n"
                   "      \"value\": 1520812604,\n"
                   "      \"hex\": \"0x5AA5C23C\"\n"
                   "    },\n"
                   "    \"binary_tag\": {\n"
                   "      \"value\": 1520812860,\n"
                   "      \"hex\": \"0x5AA5C33C\"\n"
                   "    }\n"
                   "  },\n"
                   "  \"checks\": [\n"
                   "    {\n"
                   "      \"name\": \"length\",\n"
                   "      \"expected\": 256,\n"
                   "      \"found\": 256,\n"
                   "      \"result\": \"pass\"\n"
                   "    },\n"
                   "    {\n"
                   "      \"name\": \"model_name\",\n"
                   "      \"expected\": \"KR38215\",\n"
                   "      \"found\": \"KR38215\",\n"
                   "      \"rule\": \"prefix\",\n"
                   "      \"result\": \"pass\"\n"
                   "    },\n"
                   "    {\n"
                   "      \"name\": \"length_check\",\n"
                   "      \"expected\": 256,\n"
                   "      \"found\": 256,\n"
                   "      \"result\": \"pass\"\n"
                   "    },\n"
                   "    {\n"
                   "      \"name\": \"crc\",\n"
                   "      \"expected\": " + std::to_string(crc) + ",\n"
                   "      \"found\": " + std::to_string(crc) + ",\n"
                   "      \"expected_hex\": \"" + crcHex + "\",\n"
                   "      \"found_hex\": \"" + crcHex + "\",\n"
                   "      \"result\": \"pass\"\n"
                   "    }\n"
                   "  ],\n"
                   "  \"match\": true\n"
                   "}\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, kMatch);

  fwtest::WriteFile(dir_ / "odd.bin", Bytes(1002, 0));
  r = Run({"--format=json", "sum", PathOf("odd.bin"), "0x50", "KR38215"});
  // The path is already part of this text, as it stands in the error document, so the check of
  // standard error uses the Reason that adds no path.
  const std::string reason = PathOf("odd.bin") + ": 1002 bytes, which is not a multiple of 4";
  EXPECT_EQ(r.Out, "{\n  \"schema\": \"fwtools.fwcheck/2\",\n  \"file\": " + nlohmann::json(PathOf("odd.bin")).dump() +
                       ",\n  \"error\": " + nlohmann::json(reason).dump() + ",\n  \"match\": false\n}\n");
  EXPECT_EQ(r.Err, Reason(reason));
  EXPECT_EQ(r.ExitCode, kFailure);
}

TEST_F(FwcheckCli, ImageFileIsNeverWritten) {
  VersionInfoImage image(4096, 0x50);
  image.SealCrc("PSEUDOSTR");
  // The test's own path, for stat and ReadFile; the program gets the form that Write returns,
  // which may differ when it runs through wine.
  const std::string path = (dir_ / "fw.bin").string();
  const std::string given = Write(image);
  const Bytes before = fwtest::ReadFile(path);
  struct stat statBefore {};
  ASSERT_EQ(stat(path.c_str(), &statBefore), 0);
  const ProcessResult r = Run({"crc", given, "0x50", "KR38215", "PSEUDOSTR"});
  EXPECT_EQ(r.ExitCode, kMatch);
  struct stat statAfter {};
  ASSERT_EQ(stat(path.c_str(), &statAfter), 0);
  EXPECT_EQ(fwtest::ReadFile(path), before);
  // Equal contents alone would not reveal a file rewritten with the same bytes, but that would
  // move its modification time, so seconds and nanoseconds are both compared.
  EXPECT_EQ(statAfter.st_mtim.tv_sec, statBefore.st_mtim.tv_sec);
  EXPECT_EQ(statAfter.st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec);
}

}  // namespace
