// What one check of an image came to, as a value, and the three ways of
// telling it: the legacy lines on standard output, the one line on standard
// error that says why an image does not match, and the JSON report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/system_error.h"
#include "firmware/check_data.h"
#include "firmware/flat_image.h"
#include "firmware/load_file.h"

namespace fwcheck {

// The operands of a check, once the offset and the method are known to be valid.
struct CheckRequest {
  const char* Path = "";
  const char* ModelName = "";
  const char* Pseudo = "";  // the extra string; empty: none
  std::uint32_t BlockOffset = 0;
  bool CrcMode = false;
  bool ExactModel = false;  // the model names must be equal, the field's padding aside
  // How the file becomes the image: a raw binary is read byte for byte, a
  // load file becomes its flat image.
  firmware::LoadFileFormat Format = firmware::LoadFileFormat::Binary;
  bool FormatChosen = false;  // by --input-format, not by the name
  firmware::FlatImageOptions Flat;
  const char* BlockSymbol = nullptr;  // --block-symbol: the offset from the ELF symbol
  bool Unpack = false;                // --unpack: the plain image inside a container
  std::uint64_t MaxMemory = 128u << 20;  // --max-memory: the budget of the unpacking
};

// Where a check stopped, in the order of the check sequence. Up to
// BlockOutsideFile the image could not be checked at all; from WrongLength on
// its block was read and tested.
enum class CheckStage {
  CannotOpenForLength,   // the system's reason in Error
  NoEnd,                 // its end could not be found (a pipe); the reason in Error
  TooLarge,              // 2 GiB or more
  NotAligned,            // not a multiple of 4 bytes
  CannotOpenForReading,  // the system's reason in Error
  LoadFileBroken,        // a load file that gives no flat image, no block symbol, or a container that
                         // does not unpack; LoadProblem says why
  ReadFailed,            // the system's reason in Error
  ReadShort,             // the file ended before its length
  BlockOutsideFile,      // too short for the block at the offset
  WrongLength,           // the Length field is not the file's length
  WrongModelName,
  LengthCheckFailed,     // CRC method: LENGTH_CHECK XOR BINARY_TAG is not the length
  SumCompared,           // every test passed and the CRC or checksum was compared: Match tells
};

struct CheckReport {
  explicit CheckReport(const CheckRequest& request)
      : Request(request), Data(request.CrcMode, request.BlockOffset) {}

  // The block's bytes; from WrongLength on, the whole extent of the method.
  const std::uint8_t* Block() const { return Data.Head() + Request.BlockOffset; }
  bool BlockRead() const { return Stage >= CheckStage::WrongLength; }

  CheckRequest Request;
  CheckStage Stage = CheckStage::CannotOpenForLength;
  fwcommon::SystemError Error;
  std::int64_t FileLength = -1;  // known from NotAligned on
  firmware::CheckData Data;             // the image's head and sums, the extra string appended at SumCompared
  bool Match = false;
  std::string LoadProblem;
};

// One test of the block: what it expects, what the image holds, and whether
// they agree. The model names are texts, the rest numbers; the CRC and the
// checksum are also told as hexadecimal texts.
struct BlockTest {
  std::string_view Name;  // "length", "model_name", "length_check", "crc" or "checksum"
  bool IsText = false;    // Expected and Found are texts (else the numbers below)
  std::string ExpectedText;
  std::string FoundText;
  std::uint32_t Expected = 0;
  std::uint32_t Found = 0;
  std::string ExpectedHex;  // empty: no hexadecimal text
  std::string FoundHex;
  std::string_view Rule;    // model_name: "prefix" (the legacy rule) or "exact"
  bool Passed = false;
};

// The tests the check made, in order; the last one failed when the image does
// not match. Empty before the block was read.
std::vector<BlockTest> TestsMade(const CheckReport& report);

// The Checksum value that makes the word sum come out zero, for the stored
// one and the 16-bit result of the sum: the stored value plus the result,
// with the field's two bytes taken the other way round where the field
// starts at an odd offset and so straddles two words of the sum.
std::uint16_t ChecksumThatMatches(std::uint16_t stored, std::uint16_t result, bool oddOffset);

// The lines that the check prints on standard output, byte for byte as the
// image checker always has, up to where it stopped.
void PrintLegacyReport(std::FILE* out, const CheckReport& report);

// Why the image does not match, naming the values the legacy lines do not:
// "PATH: REASON"; empty for a match.
std::string MismatchReason(const CheckReport& report);

// The report as a JSON document of schema fwtools.fwcheck/2 (man/fwcheck.1):
// the request, the block's fields, the tests made and the verdict; an image
// that could not be checked gives the error document instead.
void WriteJsonReport(std::FILE* out, const CheckReport& report);

// The JSON document of a check that could not be made: `error` says why;
// `path` is the image's once the check came to open it, else null.
void WriteJsonError(std::FILE* out, const char* path, std::string_view error);

}  // namespace fwcheck
