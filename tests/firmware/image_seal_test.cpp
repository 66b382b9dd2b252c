// A sealed image must pass both checks as the tests' own reference sums take
// them, at any offset and length, with and without an extra string, however
// the image is cut into pieces; and a seal must change nothing but the
// block's fields it names and the padding.
#include "firmware/image_seal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "common/byte_order.h"
#include "tests/support/case_name.h"
#include "tests/support/reference_crc.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

using firmware::SealMethod;
using fwtest::Bytes;

// Offset is where the block starts and ImageSize is the length before padding. An empty Extra adds
// no string, and nullopt for BinaryTag or ModelName means that field must keep the image's old
// bytes.
struct SealCase {
  const char* Name;
  SealMethod Method;
  std::size_t Offset;
  std::size_t ImageSize;
  std::string Extra;
  std::optional<std::uint32_t> BinaryTag;
  std::optional<std::string> ModelName;
};

void PrintTo(const SealCase& c, std::ostream* os) { *os << c.Name; }

// The image sealed as the program seals a file: the head first, the rest in
// pieces of random sizes, then the sealed head and the padding in place.
Bytes Seal(const firmware::SealRequest& request, const Bytes& image, std::uint32_t seed) {
  const std::size_t headLength = firmware::SealHeadLength(request);
  // The caller has to have the image's length accepted first, because taking first(headLength) of
  // an image shorter than the head is undefined.
  firmware::ImageSealer sealer(request, std::span(image).first(headLength), image.size());
  // A fixed seed makes a failing case repeat with the same cuts. Pieces run from 1 to 700 bytes,
  // and the odd lengths among them can split a 16-bit word between two Consume calls.
  std::mt19937 random(seed);
  for (std::size_t at = headLength; at < image.size();) {
    const std::size_t piece = std::min<std::size_t>(image.size() - at, 1 + random() % 700);
    sealer.Consume(image.data() + at, piece);
    at += piece;
  }
  const firmware::SealedHead head = sealer.Finish();
  Bytes sealed = image;
  // head.Length counts the padding, so the resize appends it as zeros. head.Size covers just the
  // leading bytes, which replace their unsealed form.
  sealed.resize(head.Length, 0);
  std::copy_n(head.Bytes.begin(), head.Size, sealed.begin());
  return sealed;
}

// The bytes a seal may write: Length, the method's fields, a text given.
bool IsWrittenField(const SealCase& c, std::size_t at) {
  // Nothing ahead of the block may change, and leaving here also keeps the unsigned subtraction
  // below from wrapping.
  if (at < c.Offset) return false;
  const std::size_t i = at - c.Offset;
  const auto in = [i](std::size_t from, std::size_t width) { return i >= from && i < from + width; };
  if (c.ModelName && in(fwtest::kModelNameAt, 8)) return true;
  if (in(fwtest::kLengthAt, 4)) return true;
  // A Sum seal has no business in the CRC, length check or tag positions, so a change there counts
  // as damage.
  if (c.Method == SealMethod::Sum) return in(fwtest::kChecksumAt, 2);
  return in(fwtest::kCrcAt, 4) || in(fwtest::kLengthCheckAt, 4) || in(fwtest::kBinaryTagAt, 4);
}

class SealedImage : public testing::TestWithParam<SealCase> {};

TEST_P(SealedImage, PassesItsCheckAndKeepsEveryOtherByte) {
  const SealCase& c = GetParam();
  firmware::SealRequest request;
  request.Method = c.Method;
  request.BlockOffset = c.Offset;
  request.Extra = c.Extra;
  request.BinaryTag = c.BinaryTag;
  request.ModelName = c.ModelName;
  const Bytes image = fwtest::VersionInfoImage(c.ImageSize, c.Offset).Data();
  ASSERT_EQ(firmware::CheckImageLength(request, image.size()), firmware::SealRefusal::None);

  const Bytes sealed = Seal(request, image, static_cast<std::uint32_t>(c.ImageSize));
  // The seal pads to a multiple of four with as few bytes as possible: 1501 becomes 1504, while
  // 1504 stays as it is.
  ASSERT_EQ(sealed.size() % 4, 0u);
  ASSERT_LT(sealed.size() - image.size(), 4u);
  const std::uint8_t* block = sealed.data() + c.Offset;
  EXPECT_EQ(fwcommon::GetLE32(block + fwtest::kLengthAt), sealed.size());
  if (c.ModelName) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 8), *c.ModelName + std::string(8 - c.ModelName->size(), '\0'));
  }

  // The sums cover the extra string too. They run over a separate copy, so sealed stays intact for
  // the byte comparison below.
  Bytes data = fwtest::AppendPseudo(sealed, c.Extra);
  if (c.Method == SealMethod::Crc) {
    const std::uint32_t tag = fwcommon::GetLE32(block + fwtest::kBinaryTagAt);
    EXPECT_EQ(tag, c.BinaryTag.value_or(fwcommon::GetLE32(image.data() + c.Offset + fwtest::kBinaryTagAt)));
    // For the case with a new tag, 4099 bytes pad to 4100 (0x1004), so the stored length check
    // must be 0x12345678 ^ 0x1004 = 0x1234467C.
    EXPECT_EQ(fwcommon::GetLE32(block + fwtest::kLengthCheckAt) ^ tag, sealed.size());
    const std::uint32_t stored = fwcommon::GetLE32(block + fwtest::kCrcAt);
    // The stored CRC was computed with its own field as zero, so the field is cleared before the
    // reference runs.
    fwcommon::PutLE32(data.data() + c.Offset + fwtest::kCrcAt, 0);
    EXPECT_EQ(fwtest::ReferenceCrc32(data.data(), data.size()), stored);
  } else {
    // Here the checksum field stays in place: its value is chosen to bring the low 16 bits of the
    // whole sum to zero.
    EXPECT_EQ(fwtest::ReferenceWordIndexSum(data.data(), data.size()) & 0xFFFFu, 0u);
  }
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (!IsWrittenField(c, i)) {
      ASSERT_EQ(sealed[i], image[i]) << "byte " << i;
    }
  }
  for (std::size_t i = image.size(); i < sealed.size(); ++i) EXPECT_EQ(sealed[i], 0) << "padding byte " << i;
}

// The sizes sit on the edges: 255 + 48 ends the image exactly with a CRC block, 33 is one byte
// more than a Sum block, and 200003 gives more than 65,536 words.
INSTANTIATE_TEST_SUITE_P(
    MethodsOffsetsLengthsExtras, SealedImage,
    testing::Values(
        SealCase{"CrcEvenOffset", SealMethod::Crc, 0x50, 1504, "", std::nullopt, std::nullopt},
        SealCase{"CrcOddOffsetOddLengthExtra", SealMethod::Crc, 0x51, 1501, "PSEUDOSTR", std::nullopt, std::nullopt},
        SealCase{"CrcNewTagAndModel", SealMethod::Crc, 0x50, 4099, "", 0x12345678u, std::string("VT3")},
        SealCase{"CrcBlockAtTheEnd", SealMethod::Crc, 255, 255 + 48, "ABCD", std::nullopt, std::nullopt},
        SealCase{"SumEvenOffset", SealMethod::Sum, 0x50, 1504, "", std::nullopt, std::nullopt},
        SealCase{"SumOddOffsetExtra", SealMethod::Sum, 0x51, 1502, "X", std::nullopt, std::nullopt},
        SealCase{"SumFieldAtOddOffsetLongImage", SealMethod::Sum, 255, 200003, "PSEUDOSTR", std::nullopt,
                 std::string("12345678")},
        SealCase{"SumBlockIsTheImage", SealMethod::Sum, 0, 33, "ABCDE", std::nullopt, std::nullopt}),
    fwtest::CaseName());

TEST(SealRefusal, FollowsFromTheLengthAlone) {
  firmware::SealRequest request;
  request.BlockOffset = 0x50;
  // With the request's default method the block takes 48 bytes, so an image ending 47 bytes after
  // the block's start is one short.
  EXPECT_EQ(firmware::CheckImageLength(request, 0x50 + 47), firmware::SealRefusal::BlockPastEnd);
  EXPECT_EQ(firmware::CheckImageLength(request, 0x50 + 48), firmware::SealRefusal::None);
  request.Method = SealMethod::Sum;
  // A Sum block takes just 32 bytes, so this length passes although it is too short for the 48
  // bytes needed above.
  EXPECT_EQ(firmware::CheckImageLength(request, 0x50 + 32), firmware::SealRefusal::None);
  EXPECT_EQ(firmware::CheckImageLength(request, firmware::kLongestSealedImage), firmware::SealRefusal::None);
  EXPECT_EQ(firmware::CheckImageLength(request, firmware::kLongestSealedImage + 1),
            firmware::SealRefusal::ImageTooLarge);
}

}  // namespace
