#include "fwcheck/version_info.h"

#include <cstring>

namespace fwcheck {
namespace {

// A text field shows up to its first NUL, or all 8 bytes when it has none;
// bytes are printed unchanged.
void PrintTextField(std::FILE* out, const char* label, const std::uint8_t* field) {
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
    return;
  }
  std::fprintf(out, "CRC: 0x%08X\n", GetLE32(block + kCrcOffset));
  std::fprintf(out, "LENGTH_CHECK: 0x%08X\n", GetLE32(block + kLengthCheckOffset));
  std::fprintf(out, "BINARY_TAG: 0x%08X\n", GetLE32(block + kBinaryTagOffset));
}

}  // namespace fwcheck
