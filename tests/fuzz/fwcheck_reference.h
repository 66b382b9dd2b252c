// The verdict of a legacy check from first principles, for the harnesses
// that run fwcheck: every test of the run in the plain forms the tests'
// reference sums use, independent of the format library.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/reference_crc.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace fwcheckref {

inline std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline bool ParsesAsOffset(const std::string& text, std::uint32_t& value) {
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::uint64_t v = 0;
  for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

// The legacy rule: the given name begins with the stored one, which a blank
// or a NUL ends, or which fills the field.
inline bool ModelNameMatches(const std::uint8_t* stored, const std::string& given) {
  for (std::size_t i = 0; i < 8; ++i) {
    if (stored[i] == ' ') return true;
    const char g = i < given.size() ? given[i] : '\0';
    if (static_cast<char>(stored[i]) != g) return false;
    if (g == '\0') return true;
  }
  return true;
}

// The exact rule: the stored name, up to a NUL and less the blanks at its
// end, is the given one.
inline bool ModelNameIsExactly(const std::uint8_t* stored, const std::string& given) {
  std::size_t length = 0;
  while (length < 8 && stored[length] != 0) ++length;
  while (length > 0 && stored[length - 1] == ' ') --length;
  return given == std::string(reinterpret_cast<const char*>(stored), length);
}

// The operands of one legacy check, and the rule of its model-name test.
struct LegacyOperands {
  std::string Method;
  std::string Offset;
  std::string ModelName;
  std::string Pseudo;  // empty: none
  bool ExactModel = false;
};

// Whether the image matches by the check that `call` asks for.
inline bool LegacyCheckMatches(const LegacyOperands& call, const std::vector<std::uint8_t>& image) {
  std::uint32_t offset = 0;
  if (!ParsesAsOffset(call.Offset, offset) || offset > 255) return false;
  std::string method = call.Method;
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool crc = method == "crc";
  if (!crc && method != "sum") return false;
  const std::size_t length = image.size();
  const std::size_t blockSize = crc ? fwtest::kBlockSizeCrc : fwtest::kBlockSizeSum;
  if (length % 4 != 0 || length < offset + blockSize) return false;
  const std::uint8_t* block = image.data() + offset;
  if (LittleEndian32(block + fwtest::kLengthAt) != length) return false;
  if (!(call.ExactModel ? ModelNameIsExactly(block, call.ModelName) : ModelNameMatches(block, call.ModelName))) {
    return false;
  }

  fwtest::Bytes data = fwtest::AppendPseudo(image, call.Pseudo);
  if (!crc) return (fwtest::ReferenceWordIndexSum(data.data(), data.size()) & 0xFFFFu) == 0;
  const std::uint32_t lengthCheck = LittleEndian32(block + fwtest::kLengthCheckAt);
  if ((lengthCheck ^ LittleEndian32(block + fwtest::kBinaryTagAt)) != length) return false;
  const std::uint32_t stored = LittleEndian32(block + fwtest::kCrcAt);
  std::memset(data.data() + offset + fwtest::kCrcAt, 0, 4);
  return fwtest::ReferenceCrc32(data.data(), data.size()) == stored;
}

}  // namespace fwcheckref
