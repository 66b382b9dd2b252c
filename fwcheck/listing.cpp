/*
 * Prints the version-info block and the two sum results in the checker's fixed text formats. Block
 * fields are read at their offsets from the start of the block, as text or as little-endian
 * numbers, and go straight to the stream. The sum functions take a finished sum object, print its
 * value and hand it back, so the number shown is the number the caller judges. Nothing is kept
 * between calls.
 */
#include "fwcheck/listing.h"

#include <cstring>

#include "common/byte_order.h"
#include "firmware/version_info.h"

namespace fwcheck {

using fwcommon::GetLE16;
using fwcommon::GetLE32;
using namespace firmware;

namespace {

// A text field shows up to its first NUL, or all 8 bytes when it has none;
// bytes are printed unchanged.
void PrintTextField(std::FILE* out, const char* label, const std::uint8_t* field) {
  // One byte longer than the field, because a field that fills all 8 bytes has no NUL of its own
  // to end the %s.
  char text[kTextFieldSize + 1];
  std::memcpy(text, field, kTextFieldSize);
  text[kTextFieldSize] = '\0';
  std::fprintf(out, "%s: %s\n", label, text);
}

}  // namespace

void ShowVersionInfo(std::FILE* out, const std::uint8_t* block, bool crcMode) {
  PrintTextField(out, "Model Name", block + kModelNameOffset);
  PrintTextField(out, "VersionNumber", block + kVersionNumberOffset);
  PrintTextField(out, "ReleaseDate", block + kReleaseDateOffset);
  std::fprintf(out, "Length: 0x%04X\n", GetLE32(block + kLengthOffset));
  if (!crcMode) {
    std::fprintf(out, "Checksum: 0x%04X\n", static_cast<unsigned>(GetLE16(block + kChecksumOffset)));
    // The SUM listing ends here, so the CRC fields behind it are never read from a block that may
    // stop at the checksum.
    return;
  }
  std::fprintf(out, "CRC: 0x%08X\n", GetLE32(block + kCrcOffset));
  std::fprintf(out, "LENGTH_CHECK: 0x%08X\n", GetLE32(block + kLengthCheckOffset));
  std::fprintf(out, "BINARY_TAG: 0x%08X\n", GetLE32(block + kBinaryTagOffset));
}

std::uint32_t CalcCRC32(std::FILE* out, const Crc32Sum& sum) {
  const std::uint32_t crc_value = sum.Value();
  std::fprintf(out, "#calculated crc_value: 0x%8X\n", crc_value);
  return crc_value;
}

// The full 32-bit sum is printed before it is cut: 0x0001FFFF negates to 0xFFFE0001 and gives
// 0x0001, while 0x00030000 gives 0, a match.
std::uint16_t CalcChecksum16(std::FILE* out, const WordIndexSum& sum) {
  const std::uint32_t ui32BinDataSumValue = sum.Value();
  std::fprintf(out, "##ui32BinDataSumValue: 0x%08X\n", ui32BinDataSumValue);
  const std::uint16_t ui16Result = Checksum16(ui32BinDataSumValue);
  std::fprintf(out, "#ui16Result: 0x%04X\n", static_cast<unsigned>(ui16Result));
  return ui16Result;
}

}  // namespace fwcheck
