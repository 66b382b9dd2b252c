/*
 * Turns a finished CheckReport into the legacy lines, the reason line or a JSON document. The
 * stage in the report says where the check stopped, and the output is chosen by it. TestsMade
 * rebuilds the list of tests from the stage and the block's bytes; the JSON report writes that
 * list, and the reason line explains its last entry. Stages are compared with < and >, so the
 * order of the CheckStage values is a rule this code rests on. The block's bytes may be looked at
 * only once BlockRead() is true, which is why each way of telling splits off the earlier stages
 * first.
 */
#include "fwcheck/check_report.h"

#include <cinttypes>
#include <cstring>

#include "common/byte_order.h"
#include "common/listing_output.h"
#include "common/printed_text.h"
#include "firmware/integrity_sums.h"
#include "firmware/version_info.h"
#include "fwcheck/listing.h"

namespace fwcheck {

using fwcommon::GetLE16;
using fwcommon::GetLE32;
using fwcommon::Printed;
using namespace firmware;

namespace {

std::string Hex32(std::uint32_t value) { return Printed("0x%08X", static_cast<unsigned>(value)); }
std::string Hex16(std::uint16_t value) { return Printed("0x%04X", static_cast<unsigned>(value)); }

// The stored name as CompareModelName reads it: up to its first blank or NUL.
std::string StoredModelName(const std::uint8_t* field) {
  // The field need not hold a blank or a NUL, so the size is tested before the byte is read. A
  // field filled to its last byte gives a name of the full kTextFieldSize.
  std::size_t length = 0;
  while (length < kTextFieldSize && field[length] != ' ' && field[length] != '\0') ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

// A text field as the listing shows it: up to its first NUL, or all 8 bytes.
std::string_view ListedText(const std::uint8_t* field) {
  // The result is a view into the block itself and not a copy, so it lasts only as long as the
  // report's check data.
  const auto* text = reinterpret_cast<const char*>(field);
  const void* nul = std::memchr(text, '\0', kTextFieldSize);
  return std::string_view(text, nul != nullptr ? static_cast<const char*>(nul) - text : kTextFieldSize);
}

// Leaves the hexadecimal texts empty, which is how WriteTests knows to leave out their two keys.
// The name is kept as a view, so callers must pass text that outlives the test, such as a literal.
BlockTest CountTest(std::string_view name, std::uint32_t expected, std::uint32_t found, bool passed) {
  BlockTest test;
  test.Name = name;
  test.Expected = expected;
  test.Found = found;
  test.Passed = passed;
  return test;
}

// Both texts must be given together: WriteTests looks at ExpectedHex alone and then writes the two
// of them.
BlockTest HexTest(std::string_view name, std::uint32_t expected, std::uint32_t found, std::string expectedHex,
                  std::string foundHex, bool passed) {
  BlockTest test = CountTest(name, expected, found, passed);
  test.ExpectedHex = std::move(expectedHex);
  test.FoundHex = std::move(foundHex);
  return test;
}

// IsText makes WriteTests take the two texts; the number fields stay 0 and are not written.
BlockTest TextTest(std::string_view name, std::string expected, std::string found, bool passed) {
  BlockTest test;
  test.Name = name;
  test.IsText = true;
  test.ExpectedText = std::move(expected);
  test.FoundText = std::move(found);
  test.Passed = passed;
  return test;
}

// Zero means that the stored Checksum fits. The result is final only at SumCompared, when the
// extra string has gone into the sum.
std::uint16_t ChecksumResult(const CheckReport& report) {
  return Checksum16(report.Data.WordSum().Value());
}

// Needs stage SumCompared. The expected value is the one the field should have held. For the CRC
// that is the computed value itself. For the checksum it is worked out from the stored value and
// the sum's result, because the stored field was summed along with the image; with a result of
// zero, expected and stored are equal.
BlockTest SumTest(const CheckReport& report) {
  const std::uint8_t* block = report.Block();
  if (report.Request.CrcMode) {
    const std::uint32_t computed = report.Data.Crc().Value();
    const std::uint32_t stored = GetLE32(block + kCrcOffset);
    return HexTest("crc", computed, stored, Hex32(computed), Hex32(stored), report.Match);
  }
  const std::uint16_t stored = GetLE16(block + kChecksumOffset);
  // What counts is the field's place in the image, not in the block: the sum takes its words from
  // even image offsets, so an odd block offset can shift the field across two of them.
  const bool odd = (report.Request.BlockOffset + kChecksumOffset) % 2 != 0;
  const std::uint16_t matching = ChecksumThatMatches(stored, ChecksumResult(report), odd);
  return HexTest("checksum", matching, stored, Hex16(matching), Hex16(stored), report.Match);
}

// "Reading ..." up to the end of the block's listing.
bool PrintReading(std::FILE* out, const CheckReport& report) {
  // True only when the block was read, so that PrintListingAndVerdict may use it. The stages in
  // this first switch end before the "Reading" line, because the check stopped before any image
  // byte was read; the later read errors come after that line.
  const char* path = report.Request.Path;
  switch (report.Stage) {
    case CheckStage::CannotOpenForLength:
    case CheckStage::CannotOpenForReading:
      std::fprintf(out, "Can't open '%s' !\n", path);
      std::fputs("Read binary file error!\n", out);
      return false;
    case CheckStage::NoEnd:
      std::fputs("Read binary file error!\n", out);
      return false;
    case CheckStage::TooLarge:
      std::fprintf(out, "File is too large: %lld bytes, an image must be smaller than 2 GiB!\n",
                   static_cast<long long>(report.FileLength));
      return false;
    case CheckStage::NotAligned:
      std::fputs("File size is not 4 bytes alignment!\n", out);
      return false;
    default:
      break;
  }
  std::fprintf(out, "Reading '%s'...\n", path);
  if (report.Stage == CheckStage::ReadFailed || report.Stage == CheckStage::ReadShort ||
      report.Stage == CheckStage::LoadFileBroken) {
    std::fputs("File reading error!\n", out);
    std::fputs("Read binary file error!\n", out);
    return false;
  }
  std::fprintf(out, "File size = %d\n", static_cast<int>(report.FileLength));
  if (report.Stage == CheckStage::BlockOutsideFile) {
    // The second number is where the block ends, counted from the start of the file, and not the
    // size of the block: the offset is added to the extent that the method needs.
    std::fprintf(out, "File too short: the version info block at offset %u needs %u bytes!\n",
                 static_cast<unsigned>(report.Request.BlockOffset),
                 static_cast<unsigned>(report.Request.BlockOffset + BlockExtent(report.Request.CrcMode)));
    return false;
  }
  return true;
}

// The listing, the length and model-name tests, and the verdict.
void PrintListingAndVerdict(std::FILE* out, const CheckReport& report) {
  const std::uint8_t* block = report.Block();
  std::fputs("\n==Display binary file info== Begin\n", out);
  ShowVersionInfo(out, block, report.Request.CrcMode);
  // A wrong length ends the output here, without the total size and without the closing "End"
  // line. Scripts may compare these lines byte for byte, so the early return must stay ahead of
  // both.
  if (report.Stage == CheckStage::WrongLength) {
    std::fputs("Not expected LENGTH!\n", out);
    return;
  }
  std::fprintf(out, "Total binary size: %d\n", static_cast<int>(report.FileLength));
  std::fputs("==Display binary file info== End\n\n", out);
  if (report.Stage == CheckStage::WrongModelName) {
    std::fputs("<model_name> doesn't match!\n", out);
    return;
  }
  // The checksum method has no LENGTH_CHECK test, so it finishes here and the stage
  // LengthCheckFailed below can only come from the CRC method.
  if (!report.Request.CrcMode) {
    CalcChecksum16(out, report.Data.WordSum());
    std::fputs(report.Match ? "Checksum match!\nParsing done.\n" : "Checksum error!\n", out);
    return;
  }
  if (report.Stage == CheckStage::LengthCheckFailed) {
    std::fputs("LENGTH_CHECK error!\n", out);
    return;
  }
  std::fputs("LENGTH_CHECK ok!\n", out);
  // This line shows the CRC stored in the block; the computed one comes from the running CRC
  // passed on the next line.
  std::fprintf(out, "#CRC value: 0x%08X\n", GetLE32(block + kCrcOffset));
  CalcCRC32(out, report.Data.Crc());
  std::fputs(report.Match ? "CRC match!\nParsing done.\n" : "CRC error!\n", out);
}

// Why the image could not be checked at all, for stages before the block.
std::string ReadingReason(const CheckReport& report) {
  // Covers the stages before WrongLength. The system's reason is used only where the check stored
  // one in Error; a short read is told by the length instead.
  const long long length = report.FileLength;
  switch (report.Stage) {
    case CheckStage::CannotOpenForLength:
    case CheckStage::NoEnd:
    case CheckStage::CannotOpenForReading:
    case CheckStage::ReadFailed:
      return fwcommon::DescribeSystemError(report.Error);
    case CheckStage::LoadFileBroken:
      return report.LoadProblem;
    case CheckStage::TooLarge:
      return Printed("%lld bytes: an image must be smaller than 2 GiB", length);
    case CheckStage::NotAligned:
      return Printed("%lld bytes, which is not a multiple of 4", length);
    case CheckStage::ReadShort:
      return Printed("the file ended before its %lld bytes were read", length);
    case CheckStage::BlockOutsideFile:
      return Printed("%lld bytes cannot hold the version info block at offset %u, which needs %u", length,
                     static_cast<unsigned>(report.Request.BlockOffset),
                     static_cast<unsigned>(report.Request.BlockOffset + BlockExtent(report.Request.CrcMode)));
    default:
      return {};
  }
}

// `failed` must be the last entry of TestsMade for the same report: the stage picks the wording
// and the entry supplies the values, so the two have to belong together.
std::string TestReason(const CheckReport& report, const BlockTest& failed) {
  const std::uint8_t* block = report.Block();
  switch (report.Stage) {
    case CheckStage::WrongLength:
      return Printed("the Length field holds %" PRIu32 " (0x%08" PRIX32 "), the file has %" PRIu32
                     " bytes (0x%08" PRIX32 ")",
                     failed.Found, failed.Found, failed.Expected, failed.Expected);
    case CheckStage::WrongModelName:
      // In prefix mode FoundText is already cut at the first blank or NUL, so the message shows
      // the part that was compared.
      return "the stored model name is '" + failed.FoundText + "', the given one '" + failed.ExpectedText + "'" +
             (report.Request.ExactModel ? ", and --exact-model asks for the same name" : "");
    case CheckStage::LengthCheckFailed:
      return Printed("LENGTH_CHECK 0x%08" PRIX32 " XOR BINARY_TAG 0x%08" PRIX32 " is 0x%08" PRIX32
                     ", the file has %" PRIu32 " bytes (0x%08" PRIX32 ")",
                     GetLE32(block + kLengthCheckOffset), GetLE32(block + kBinaryTagOffset), failed.Found,
                     failed.Expected, failed.Expected);
    default:
      // Reached for SumCompared without a match. SumTest has filled both hexadecimal texts by
      // then, eight digits for the CRC and four for the checksum.
      return "the stored " + std::string(report.Request.CrcMode ? "CRC" : "Checksum") + " is " + failed.FoundHex +
             ", the computed one " + failed.ExpectedHex;
  }
}

// The field's text as `text` and its raw bytes as `hex`.
void WriteTextField(fwcommon::JsonWriter& json, std::string_view key, const std::uint8_t* field,
                    std::string_view text) {
  // The hexadecimal text always covers the whole field, so bytes behind a NUL, which the text
  // leaves out, can still be seen. A field of "AB" and six NULs gives the text "AB" and the hex
  // 4142000000000000.
  std::string hex;
  for (std::size_t i = 0; i < kTextFieldSize; ++i) hex += Printed("%02X", static_cast<unsigned>(field[i]));
  json.Key(key).BeginObject().Key("text").String(text).Key("hex").String(hex).EndObject();
}

void WriteNumberField(fwcommon::JsonWriter& json, std::string_view key, std::uint32_t value, std::string hex) {
  json.Key(key).BeginObject().Key("value").Integer(value).Key("hex").String(hex).EndObject();
}

// The fields that the listing shows, decoded and as hexadecimal.
void WriteBlock(fwcommon::JsonWriter& json, const CheckReport& report) {
  const std::uint8_t* block = report.Block();
  json.Key("block").BeginObject();
  // The model name without its padding, which a blank or a NUL may make.
  WriteTextField(json, "model_name", block + kModelNameOffset, UnpaddedModelName(block + kModelNameOffset));
  WriteTextField(json, "version_number", block + kVersionNumberOffset, ListedText(block + kVersionNumberOffset));
  WriteTextField(json, "release_date", block + kReleaseDateOffset, ListedText(block + kReleaseDateOffset));
  const std::uint32_t length = GetLE32(block + kLengthOffset);
  WriteNumberField(json, "length", length, Hex32(length));
  if (report.Request.CrcMode) {
    // These three fields are 32-bit numbers that only the CRC method uses. The other method reads
    // a single 16-bit field, which is why it has its own branch and a shorter hexadecimal text.
    for (const auto& [key, offset] : {std::pair{"crc", kCrcOffset}, std::pair{"length_check", kLengthCheckOffset},
                                      std::pair{"binary_tag", kBinaryTagOffset}}) {
      const std::uint32_t value = GetLE32(block + offset);
      WriteNumberField(json, key, value, Hex32(value));
    }
  } else {
    const std::uint16_t checksum = GetLE16(block + kChecksumOffset);
    WriteNumberField(json, "checksum", checksum, Hex16(checksum));
  }
  json.EndObject();
}

void WriteTests(fwcommon::JsonWriter& json, const std::vector<BlockTest>& tests) {
  json.Key("checks").BeginArray();
  for (const BlockTest& test : tests) {
    json.BeginObject().Key("name").String(test.Name);
    if (test.IsText) {
      json.Key("expected").String(test.ExpectedText).Key("found").String(test.FoundText);
    } else {
      json.Key("expected").Integer(test.Expected).Key("found").Integer(test.Found);
    }
    // One test decides for both keys, so a report never has one without the other.
    if (!test.ExpectedHex.empty()) json.Key("expected_hex").String(test.ExpectedHex).Key("found_hex").String(test.FoundHex);
    if (!test.Rule.empty()) json.Key("rule").String(test.Rule);
    json.Key("result").String(test.Passed ? "pass" : "fail").EndObject();
  }
  json.EndArray();
}

constexpr std::string_view kSchema = "fwtools.fwcheck/2";

// Writes the document that `write` fills, then a line end, on `out`.
template <class Write>
void WriteJsonDocument(std::FILE* out, Write write) {
  // The three objects form a chain: the JSON writer puts its text into the output, which passes it
  // to the sink on the file. `write` is called inside the open object and must close whatever it
  // opens itself. The flush comes last so that the line end goes out with the document.
  fwcommon::FileSink sink(out);
  fwcommon::ListingOutput output(sink);
  fwcommon::JsonWriter json(output);
  json.BeginObject().Key("schema").String(kSchema);
  write(json);
  json.EndObject();
  output.Put('\n');
  output.Flush();
}

}  // namespace

std::uint16_t ChecksumThatMatches(std::uint16_t stored, std::uint16_t result, bool oddOffset) {
  // The operands are widened to int before the shift, so the cast has to cut the result back to 16
  // bits: 0x1234 gives 0x123412 and then 0x3412.
  const auto swapped = [](std::uint16_t value) { return static_cast<std::uint16_t>(value << 8 | value >> 8); };
  // At an odd offset the field's first byte is the high byte of one word and
  // its second the low byte of the next: it adds its bytes the other way round.
  if (oddOffset) return swapped(static_cast<std::uint16_t>(swapped(stored) + result));
  // The sum wraps at 16 bits: stored 0xFFF0 and result 0x0020 give 0x0010. At an odd offset,
  // stored 0x1234 and result 0x0001 go through 0x3412 and 0x3413 to 0x1334.
  return static_cast<std::uint16_t>(stored + result);
}

// A test has passed when the stage lies beyond the one named after its failure, and is listed only
// when the check came as far as that. With stage WrongModelName the list is a passed "length" and
// a failed "model_name". A check that reaches SumCompared gives three tests for the checksum
// method and four for the CRC.
std::vector<BlockTest> TestsMade(const CheckReport& report) {
  std::vector<BlockTest> tests;
  if (!report.BlockRead()) return tests;
  const std::uint8_t* block = report.Block();
  const CheckStage stage = report.Stage;
  const auto fileLength = static_cast<std::uint32_t>(report.FileLength);
  tests.push_back(CountTest("length", fileLength, GetLE32(block + kLengthOffset), stage > CheckStage::WrongLength));
  if (stage < CheckStage::WrongModelName) return tests;
  const std::uint8_t* modelName = block + kModelNameOffset;
  const bool exact = report.Request.ExactModel;
  // The found text follows the rule in force: the exact rule drops only the padding, while the
  // prefix rule stops at the first blank, as CompareModelName does.
  tests.push_back(TextTest("model_name", report.Request.ModelName,
                           exact ? std::string(UnpaddedModelName(modelName)) : StoredModelName(modelName),
                           stage > CheckStage::WrongModelName));
  tests.back().Rule = exact ? "exact" : "prefix";
  if (report.Request.CrcMode && stage >= CheckStage::LengthCheckFailed) {
    const std::uint32_t encoded = GetLE32(block + kLengthCheckOffset) ^ GetLE32(block + kBinaryTagOffset);
    tests.push_back(CountTest("length_check", fileLength, encoded, stage > CheckStage::LengthCheckFailed));
  }
  if (stage == CheckStage::SumCompared) tests.push_back(SumTest(report));
  return tests;
}

void PrintLegacyReport(std::FILE* out, const CheckReport& report) {
  if (PrintReading(out, report)) PrintListingAndVerdict(out, report);
}

std::string MismatchReason(const CheckReport& report) {
  if (report.Match) return {};
  const std::string path = std::string(report.Request.Path) + ": ";
  if (!report.BlockRead()) return path + ReadingReason(report);
  // back() needs a list that is not empty; BlockRead() guarantees at least the "length" test.
  return path + TestReason(report, TestsMade(report).back());
}

void WriteJsonReport(std::FILE* out, const CheckReport& report) {
  if (!report.BlockRead()) {
    WriteJsonError(out, report.Request.Path, MismatchReason(report));
    return;
  }
  const CheckRequest& request = report.Request;
  WriteJsonDocument(out, [&](fwcommon::JsonWriter& json) {
    json.Key("file").String(request.Path);
    json.Key("method").String(request.CrcMode ? "crc" : "sum");
    json.Key("offset").Integer(request.BlockOffset);
    json.Key("extra_string").String(request.Pseudo);
    // This is the measured length of the image; the value that the block claims stands under
    // "block", so a reader can compare the two.
    json.Key("length").Integer(report.FileLength);
    WriteBlock(json, report);
    WriteTests(json, TestsMade(report));
    json.Key("match").Bool(report.Match);
  });
}

void WriteJsonError(std::FILE* out, const char* path, std::string_view error) {
  WriteJsonDocument(out, [&](fwcommon::JsonWriter& json) {
    json.Key("file");
    // A null path becomes a JSON null, which tells a run that ended before any image was opened
    // from one that failed on a named file.
    if (path != nullptr) {
      json.String(path);
    } else {
      json.Null();
    }
    json.Key("error").String(error).Key("match").Bool(false);
  });
}

}  // namespace fwcheck
