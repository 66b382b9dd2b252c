/*
 * Checks how a firmware file held in memory becomes a plain image or a failure, and the exact text
 * printed for failures. Cases build a file with the fwtest builders or by hand, often with one
 * field bent, and Unpack hands it over in a buffer of its exact length. Three forms are covered:
 * plain, where the file's own buffer is passed on; wholly compressed, with BCL1 at the start; and
 * partially compressed, with a first part stored as it is and a second expanded behind it. The
 * tests share no state.
 */
#include "libsurvey/firmware_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/byte_order.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/lz_encoder.h"
#include "tests/support/temp_dir.h"

namespace {

using fwtest::BinInfoPlace;
using fwtest::Bytes;
using libsurvey::UnpackError;
using libsurvey::UnpackResult;

// FileBuffer serves only for comparison with the image's own pointer. Once the buffer has been
// handed over it may point to freed memory, so it must not be read through.
struct Unpacked {
  UnpackResult Result;
  const std::uint8_t* FileBuffer;  // where the file's bytes were handed in
};

// The file goes in a buffer of exactly its length, so that the sanitizer sees
// every read past the file's bytes.
Unpacked Unpack(const Bytes& file) {
  fwcommon::ByteBuffer buffer = fwcommon::AllocateBytes(file.size());
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!file.empty()) std::memcpy(buffer.get(), file.data(), file.size());
  // The address has to be taken before the next line moves the buffer away.
  const std::uint8_t* raw = buffer.get();
  return Unpacked{libsurvey::UnpackImage(std::move(buffer), file.size()), raw};
}

// The count may go beyond the image's Size, as the tests of the decode buffer do, but not beyond
// the allocation, which is twice the size for a wholly compressed image. Nothing here checks it.
Bytes ImageBytes(const libsurvey::PlainImage& image, std::size_t count) {
  return Bytes(image.Data.get(), image.Data.get() + count);
}

// The file grows with zeros when the text would end past it, and never shrinks, so tags can be
// placed in any order. The resize comes first because it can move the bytes that the copy writes
// to.
void Put(Bytes& file, std::size_t at, std::string_view text) {
  if (file.size() < at + text.size()) file.resize(at + text.size(), 0);
  std::memcpy(file.data() + at, text.data(), text.size());
}

// The flags are four little-endian bytes, 120 bytes after a bin-info base: at 120 for base 0 and
// at 1144 for base 1024. Bit 0 set asks for the partial form.
void PutFlags(Bytes& file, std::size_t at, std::uint32_t flags) {
  if (file.size() < at + 4) file.resize(at + 4, 0);
  fwcommon::PutLE32(file.data() + at, flags);
}

// --- Plain images --------------------------------------------------------

struct PlainCase {
  const char* Name;
  BinInfoPlace Place;
  std::uint32_t Flags;
};

// GoogleTest finds this function through the argument's type; without it, a failure report would
// show the bytes of the struct instead of a name.
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.Name; }

class PlainForm : public testing::TestWithParam<PlainCase> {};

// With bit 0 of the flags clear nothing is copied: the image owns the very buffer that was handed
// in. The search limit stops 18 bytes short of the end, so a size of 5000 gives 4982.
TEST_P(PlainForm, HandsOnTheFileBufferItself) {
  const PlainCase& c = GetParam();
  const Bytes file = fwtest::BuildPlainImage(5000, c.Place, {}, 0, c.Flags);
  Unpacked unpacked = Unpack(file);
  ASSERT_TRUE(unpacked.Result.Image.has_value());
  const libsurvey::PlainImage& image = *unpacked.Result.Image;
  EXPECT_EQ(image.Data.get(), unpacked.FileBuffer);
  EXPECT_EQ(image.Size, file.size());
  EXPECT_EQ(image.SearchLimit, file.size() - 18);
  EXPECT_FALSE(image.Compressed);
}

// The last case sets every flag bit but the lowest and still expects a plain image, so the other
// bits must not take part in the choice of form.
INSTANTIATE_TEST_SUITE_P(Places, PlainForm,
                         testing::Values(PlainCase{"DramAt192", BinInfoPlace::At0, 0},
                                         PlainCase{"DramAt1216", BinInfoPlace::At1024ByDram, 0},
                                         PlainCase{"DspAt0", BinInfoPlace::At1024ByDsp, 0},
                                         PlainCase{"OtherFlagBitsIgnored", BinInfoPlace::At0, 0xFFFFFFFEu}));

// --- Which bin-info base wins ----------------------------------------------
// Flags 0 at the base that should win and 1 at the other: the plain form
// proves the right base was taken, the partial form (no "BCL1" anywhere) the
// wrong one.

struct BaseCase {
  const char* Name;
  std::function<Bytes()> Build;
  UnpackError Expected;  // None: unpacked as plain
};

void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.Name; }

class BinInfoBase : public testing::TestWithParam<BaseCase> {};

// An image and an error exclude each other: there is an image exactly when the error is None. The
// image's bytes are not compared, so the builders below need only get tags, flags and sizes right.
TEST_P(BinInfoBase, TestsInOrder) {
  const BaseCase& c = GetParam();
  Unpacked unpacked = Unpack(c.Build());
  EXPECT_EQ(unpacked.Result.Image.has_value(), c.Expected == UnpackError::None);
  EXPECT_EQ(unpacked.Result.Failure.Error, c.Expected);
}

// DRAM stands 192 bytes after each base, so both bases match. Taking base 1024 would read the 1 at
// 1144, look for a BCL1 that is nowhere in the file and end in NoBfcTag.
Bytes TwoDrams() {
  Bytes file(2048, 0);
  Put(file, 192, "DRAM");
  Put(file, 1216, "DRAM");
  PutFlags(file, 120, 0);
  PutFlags(file, 1144, 1);
  return file;
}

// The _DSP at 0 would choose base 1024 and its flags of 1. DRAM at 192 is tested before it, so the
// 0 at 120 counts.
Bytes DspAndDramAt192() {
  Bytes file(2048, 0);
  Put(file, 0, "_DSP");
  Put(file, 192, "DRAMINFO");
  PutFlags(file, 120, 0);
  PutFlags(file, 1144, 1);
  return file;
}

// The _DSP at 0 is enough to choose base 1024; no DRAM is needed at 1216. The 1 at 120 would give
// away a wrong choice of base 0.
Bytes DspWithJunkAt1216() {
  Bytes file(2048, 0);
  Put(file, 0, "_DSP");
  Put(file, 1216, "junk");
  PutFlags(file, 120, 1);
  PutFlags(file, 1144, 0);
  return file;
}

// The flags at 120 stay zero from the fill, so a match on four characters gives a plain image.
// Comparing more of the text would end in NoBinInfoTag.
Bytes OnlyFourCharactersCompared() {
  Bytes file(2048, 0);
  Put(file, 192, "DRAMxxxx");
  return file;
}

// BCL1 at offset 0 is tested before the bin-info tags. If DRAM won, the flags of 1 would ask for
// the partial form. Both writes may land inside the stream, which does not matter here: the size
// comes from the header, and the test compares no image bytes.
Bytes WhollyCompressedWithDram() {
  const Bytes image = fwtest::MakeImageBytes(600);
  Bytes file = fwtest::BuildWhollyCompressedFile(image);
  Put(file, 192, "DRAM");
  PutFlags(file, 120, 1);
  file.resize(std::max<std::size_t>(file.size(), 300));
  // The stream length still covers only the stream; what follows is ignored.
  return file;
}

// A tag that does not fit is cut at the end of the file: a size of 194 with the tag at 192 keeps
// only "DR". tagAt must not exceed size, or the subtraction wraps.
Bytes Sized(std::size_t size, std::size_t tagAt, std::string_view tag) {
  Bytes file(size, 0);
  if (tagAt + tag.size() <= size) Put(file, tagAt, tag);
  else std::memcpy(file.data() + tagAt, tag.data(), size - tagAt);
  return file;
}

// The sizes sit at the edges: DRAM at 192 needs 196 bytes, and the flags that go with _DSP, at
// 1144, need 1148. A tag whose flags lie beyond the file counts as no tag, so the four bytes _DSP
// alone give NoBinInfoTag.
INSTANTIATE_TEST_SUITE_P(
    Order, BinInfoBase,
    testing::Values(
        BaseCase{"DramAt192BeatsDramAt1216", TwoDrams, UnpackError::None},
        BaseCase{"DramAt192BeatsDsp", DspAndDramAt192, UnpackError::None},
        BaseCase{"DspReadsFlagsAt1144", DspWithJunkAt1216, UnpackError::None},
        BaseCase{"OnlyFourCharactersCompared", OnlyFourCharactersCompared, UnpackError::None},
        BaseCase{"Bcl1BeatsDram", WhollyCompressedWithDram, UnpackError::None},
        BaseCase{"NoTagAtAll", [] { return Bytes(4096, 0x44); }, UnpackError::NoBinInfoTag},
        BaseCase{"LowerCaseTags", [] { return Sized(2048, 192, "dram"); }, UnpackError::NoBinInfoTag},
        BaseCase{"EmptyFile", [] { return Bytes{}; }, UnpackError::NoBinInfoTag},
        BaseCase{"ShorterThanATag", [] { return fwtest::ToBytes("_DS"); }, UnpackError::NoBinInfoTag},
        BaseCase{"DramCutOffByFileEnd", [] { return Sized(194, 192, "DRAM"); }, UnpackError::NoBinInfoTag},
        BaseCase{"DramJustFits", [] { return Sized(196, 192, "DRAM"); }, UnpackError::None},
        BaseCase{"DspWithoutRoomForFlags", [] { return fwtest::ToBytes("_DSP"); }, UnpackError::NoBinInfoTag},
        BaseCase{"DspFlagsJustFit", [] { return Sized(1148, 0, "_DSP"); }, UnpackError::None}));

// --- Wholly compressed -------------------------------------------------------

TEST(WhollyCompressed, ExpandsTheImage) {
  // The lowest, a middle and the highest marker byte must all lead to the same image.
  for (const std::uint8_t marker : {std::uint8_t{0x00}, std::uint8_t{0x5A}, std::uint8_t{0xFF}}) {
    const Bytes image = fwtest::MakeImageBytes(100000);
    fwtest::BfcOptions options;
    options.Marker = marker;
    Unpacked unpacked = Unpack(fwtest::BuildWhollyCompressedFile(image, options));
    ASSERT_TRUE(unpacked.Result.Image.has_value());
    const libsurvey::PlainImage& plain = *unpacked.Result.Image;
    EXPECT_EQ(plain.Size, image.size());
    EXPECT_EQ(plain.SearchLimit, image.size() - 18);
    EXPECT_TRUE(plain.Compressed);
    EXPECT_EQ(ImageBytes(plain, image.size()), image);
  }
}

TEST(WhollyCompressed, SizeIsTheHeadersWhateverTheStreamProduces) {
  const Bytes image = fwtest::ToBytes("0123456789abcdef0123456789");
  // The stream yields 26 bytes. A header size of 10 lets 20 of them into the decode buffer, while
  // 40 gives 80 bytes, the last 54 of them zero. Sizes up to 18 have a search limit of 0 instead
  // of a wrapped difference; 26 gives 8.
  for (const std::uint32_t totalSize : {0u, 10u, 26u, 40u}) {
    fwtest::BfcOptions options;
    options.TotalSize = totalSize;
    Unpacked unpacked = Unpack(fwtest::BuildWhollyCompressedFile(image, options));
    ASSERT_TRUE(unpacked.Result.Image.has_value());
    const libsurvey::PlainImage& plain = *unpacked.Result.Image;
    EXPECT_EQ(plain.Size, totalSize);
    EXPECT_EQ(plain.SearchLimit, totalSize > 18 ? totalSize - 18 : 0);
    // Output stops at twice the size; bytes the stream did not produce are zero.
    Bytes expected(2 * std::size_t{totalSize}, 0);
    std::copy_n(image.begin(), std::min(image.size(), expected.size()), expected.begin());
    EXPECT_EQ(ImageBytes(plain, expected.size()), expected) << "TotalSize " << totalSize;
  }
}

// --- Partially compressed ----------------------------------------------------

struct PartialCase {
  const char* Name;
  BinInfoPlace Place;
  std::size_t ImageSize;
  std::size_t FirstPartLength;
};

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.Name; }

class PartialForm : public testing::TestWithParam<PartialCase> {};

// The comparison spans both parts: the first FirstPartLength bytes come from the file as stored,
// the rest from the stream, written directly behind them.
TEST_P(PartialForm, ExpandsSecondPartBehindFirst) {
  const PartialCase& c = GetParam();
  Bytes image = fwtest::MakeImageBytes(c.ImageSize);
  const Bytes file = fwtest::BuildPartiallyCompressedFile(image, c.FirstPartLength, c.Place);
  Unpacked unpacked = Unpack(file);
  ASSERT_TRUE(unpacked.Result.Image.has_value()) << static_cast<int>(unpacked.Result.Failure.Error);
  const libsurvey::PlainImage& plain = *unpacked.Result.Image;
  EXPECT_EQ(plain.Size, image.size());
  EXPECT_EQ(plain.SearchLimit, image.size() - 18);
  EXPECT_TRUE(plain.Compressed);
  EXPECT_EQ(ImageBytes(plain, image.size()), image);
}

// In the last case the first part is as long as the whole image, 2000 bytes, so the stream adds
// nothing and the sizes must still agree.
INSTANTIATE_TEST_SUITE_P(Places, PartialForm,
                         testing::Values(PartialCase{"BinInfoAt0", BinInfoPlace::At0, 0x3000, 0x1000},
                                         PartialCase{"BinInfoAt1024ByDram", BinInfoPlace::At1024ByDram, 50000, 1300},
                                         PartialCase{"BinInfoAt1024ByDsp", BinInfoPlace::At1024ByDsp, 50000, 4096},
                                         PartialCase{"EmptySecondPart", BinInfoPlace::At0, 2000, 2000}));

struct PartialFault {
  const char* Name;
  std::function<Bytes()> Build;
  UnpackError Error;  // None: the fields are consistent enough to pass
  // TotalSize and Found are compared only for a mismatch or a shortfall, the two errors whose
  // messages print them. The other cases hold zeros that are not looked at.
  std::uint32_t TotalSize;
  std::uint32_t Found;
};

void PrintTo(const PartialFault& c, std::ostream* os) { *os << c.Name; }

class PartialFaults : public testing::TestWithParam<PartialFault> {};

TEST_P(PartialFaults, FailWithTheirNumbers) {
  const PartialFault& c = GetParam();
  Unpacked unpacked = Unpack(c.Build());
  EXPECT_EQ(unpacked.Result.Image.has_value(), c.Error == UnpackError::None);
  EXPECT_EQ(unpacked.Result.Failure.Error, c.Error);
  if (c.Error == UnpackError::PartialLoadInfoMismatch || c.Error == UnpackError::DecodeShortfall) {
    EXPECT_EQ(unpacked.Result.Failure.TotalSize, c.TotalSize);
    EXPECT_EQ(unpacked.Result.Failure.Found, c.Found);
  }
}

// The common start of these cases is an image of 0x3000 bytes, 0x1000 stored and 0x2000
// compressed, with the BFC header at 0x1000. Without info the builder supplies loading fields that
// agree; the options replace header fields or the stream.
Bytes Partial(std::optional<fwtest::PartialLoadInfo> info, fwtest::BfcOptions options = {}) {
  Bytes image = fwtest::MakeImageBytes(0x3000);
  return fwtest::BuildPartiallyCompressedFile(image, 0x1000, BinInfoPlace::At0, options, info);
}

// Only the length at 780 changes. The header stays at 0x1000, so BCL1 is looked for in the wrong
// place.
Bytes PartialWithFirstPartLength(std::uint32_t firstPartLength) {
  Bytes file = Partial(std::nullopt);
  fwcommon::PutLE32(file.data() + 780, firstPartLength);
  return file;
}

Bytes PartialTruncatedTo(std::size_t size) {
  Bytes file = Partial(std::nullopt);
  file.resize(size);
  return file;
}

// The first check takes 0x80000000 off the address and adds the size: 0x80001000 and 0x1F00 give
// 0x2F00, which is not the total of 0x3000. The second compares the total with the first part plus
// what the stream produced. The 16-byte header lies at 0x1000, so a file cut to 0x1002 loses half
// the tag, one cut to 0x100A part of the header, and one cut to 0x1020 all but 16 bytes of the
// stream.
INSTANTIATE_TEST_SUITE_P(
    Checks, PartialFaults,
    testing::Values(
        PartialFault{"AddressAndSizeMismatch",
                     [] { return Partial(fwtest::PartialLoadInfo{0x1000, 0x80001000u, 0x1F00}); },
                     UnpackError::PartialLoadInfoMismatch, 0x3000, 0x2F00},
        PartialFault{"AddressNeedNotEqualFirstPart",
                     [] {
                       // 0x800 and 0x2800 add up to 0x3000, so the first check passes although
                       // 0x800 is not the first part's length. The stream's 0x2000 bytes still go
                       // behind the 0x1000 stored ones and complete the total.
                       fwtest::BfcOptions options;
                       options.TotalSize = 0x3000;
                       return Partial(fwtest::PartialLoadInfo{0x1000, 0x80000800u, 0x2800}, options);
                     },
                     UnpackError::None, 0, 0},
        PartialFault{"BothChecksFailReportsFirst",
                     [] {
                       // Decoding would fall short as well, with the same 0x3000 against 0x5000,
                       // so only the error code shows which check came first.
                       fwtest::BfcOptions options;
                       options.TotalSize = 0x5000;
                       return Partial(fwtest::PartialLoadInfo{0x1000, 0x80001000u, 0x2000}, options);
                     },
                     UnpackError::PartialLoadInfoMismatch, 0x5000, 0x3000},
        PartialFault{"SumWrapsModulo32Bits",
                     [] {
                       // The address and size add up to 0x7FFFFFFF in 32 bits, and taking off
                       // 0x80000000 wraps back to 0xFFFFFFFF. Taking it off first gives the same
                       // number.
                       return Partial(fwtest::PartialLoadInfo{0x1000, 0x80000000u, 0xFFFFFFFFu});
                     },
                     UnpackError::PartialLoadInfoMismatch, 0x3000, 0xFFFFFFFFu},
        PartialFault{"StreamProducesTooLittle",
                     [] {
                       // The stream's five bytes follow the first part: 0x1000 + 5 = 0x1005.
                       fwtest::BfcOptions options;
                       options.Stream = fwtest::LzStreamWriter(0xAA).Data(fwtest::ToBytes("short")).Stream();
                       return Partial(std::nullopt, options);
                     },
                     UnpackError::DecodeShortfall, 0x3000, 0x1005},
        PartialFault{"StreamStopsAtBadOffset",
                     [] {
                       // The stream has produced two bytes when it asks for 100 bytes from 3 back.
                       // A distance may not reach into the first part, so decoding stops at 0x1000
                       // + 2.
                       fwtest::BfcOptions options;
                       options.Stream = fwtest::LzStreamWriter(0xAA).Data({1, 2}).BackReference(100, 3).Stream();
                       return Partial(std::nullopt, options);
                     },
                     UnpackError::DecodeShortfall, 0x3000, 0x1002},
        PartialFault{"StreamOverrunsDecodeBuffer",
                     [] {
                       // Copying from 1 back repeats the single byte until the buffer is full, so
                       // a copy must be bounded by the room left and not by its own length.
                       fwtest::BfcOptions options;
                       options.Stream = fwtest::LzStreamWriter(0xAA).Data({1}).BackReference(0x7FFFFFFF, 1).Stream();
                       return Partial(std::nullopt, options);
                     },
                     // Output stops at twice the size: 0x1000 + (0x6000 - 0x1000).
                     UnpackError::DecodeShortfall, 0x3000, 0x6000},
        PartialFault{"FirstPartLongerThanDecodeBuffer",
                     [] {
                       // 0 + 0x700 passes the first check, but a buffer of twice 0x700, 0xE00
                       // bytes, cannot take a first part of 0x1000. The number found is then the
                       // first part's length alone, with no stream output in it.
                       fwtest::BfcOptions options;
                       options.TotalSize = 0x700;
                       return Partial(fwtest::PartialLoadInfo{0x1000, 0x80000000u, 0x700}, options);
                     },
                     UnpackError::DecodeShortfall, 0x700, 0x1000},
        PartialFault{"NoBcl1AtFirstPartLength", [] { return PartialWithFirstPartLength(0x1001); },
                     UnpackError::NoBfcTag, 0, 0},
        PartialFault{"FirstPartLengthBeyondFile", [] { return PartialWithFirstPartLength(0x7FFFFFF0); },
                     UnpackError::NoBfcTag, 0, 0},
        PartialFault{"FirstPartLengthMaximal", [] { return PartialWithFirstPartLength(0xFFFFFFFFu); },
                     UnpackError::NoBfcTag, 0, 0},
        PartialFault{"Bcl1CutOffByFileEnd", [] { return PartialTruncatedTo(0x1002); }, UnpackError::NoBfcTag, 0, 0},
        PartialFault{"HeaderCutOffByFileEnd", [] { return PartialTruncatedTo(0x100A); },
                     UnpackError::BfcHeaderCutOff, 0, 0},
        PartialFault{"StreamCutOffByFileEnd", [] { return PartialTruncatedTo(0x1020); },
                     UnpackError::StreamPastFileEnd, 0, 0},
        PartialFault{"StreamSizeBeyondFile",
                     [] {
                       // Added to an offset in 32 bits, this size would wrap to a small number and
                       // seem to fit, so the bound has to hold without such a wrap.
                       fwtest::BfcOptions options;
                       options.StreamSize = 0xFFFFFFFFu;
                       return Partial(std::nullopt, options);
                     },
                     UnpackError::StreamPastFileEnd, 0, 0},
        PartialFault{"FileTooShortForLoadingInfo",
                     [] {
                       // Three four-byte loading fields from 780 end at 792, so 791 bytes are one
                       // too few. The bin-info tag and its flags are found, which is why the BFC
                       // tag is the one reported missing.
                       Bytes file(791, 0);
                       Put(file, 192, "DRAM");
                       PutFlags(file, 120, 1);
                       return file;
                     },
                     UnpackError::NoBfcTag, 0, 0}));

struct WholeFault {
  const char* Name;
  // The bytes are built along with the parameter list, not inside the test as with the Build
  // functions above.
  Bytes File;
  UnpackError Error;
};

void PrintTo(const WholeFault& c, std::ostream* os) { *os << c.Name; }

class WhollyCompressedFaults : public testing::TestWithParam<WholeFault> {};

TEST_P(WhollyCompressedFaults, Fail) {
  Unpacked unpacked = Unpack(GetParam().File);
  EXPECT_FALSE(unpacked.Result.Image.has_value());
  EXPECT_EQ(unpacked.Result.Failure.Error, GetParam().Error);
}

// The bytes are taken by value, so the caller's stay whole. A count above their size would pad
// with zeros instead of cutting.
Bytes FirstBytes(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

// Only the header's claim changes; the stream keeps its length. The size of such a file less the
// 16 header bytes is therefore the true stream length, and the case below claims one byte more.
Bytes WithStreamSize(std::uint32_t streamSize) {
  fwtest::BfcOptions options;
  options.StreamSize = streamSize;
  return fwtest::BuildWhollyCompressedFile(fwtest::MakeImageBytes(1000), options);
}

INSTANTIATE_TEST_SUITE_P(
    Header, WhollyCompressedFaults,
    testing::Values(WholeFault{"OnlyTheTag", fwtest::ToBytes("BCL1"), UnpackError::BfcHeaderCutOff},
                    WholeFault{"HeaderOf15Bytes", FirstBytes(fwtest::BuildBfcHeader(1, 0), 15),
                               UnpackError::BfcHeaderCutOff},
                    WholeFault{"StreamOneByteLonger", WithStreamSize(static_cast<std::uint32_t>(
                                                          WithStreamSize(0).size() - 16 + 1)),
                               UnpackError::StreamPastFileEnd},
                    WholeFault{"StreamSizeMaximal", WithStreamSize(0xFFFFFFFFu), UnpackError::StreamPastFileEnd}));

// A header of 16 bytes that claims an empty stream ends exactly at the end of the file, which must
// not count as running past it. The image of 4 bytes has a decode buffer of 8, all zero as nothing
// was produced.
TEST(WhollyCompressed, StreamExactlyToFileEndIsAccepted) {
  Unpacked unpacked = Unpack(fwtest::BuildBfcHeader(4, 0));
  ASSERT_TRUE(unpacked.Result.Image.has_value());
  EXPECT_EQ(ImageBytes(*unpacked.Result.Image, 8), Bytes(8, 0));
}

// --- Messages ----------------------------------------------------------------

struct MessageCase {
  libsurvey::UnpackFailure Failure;
  std::string Text;
};

class UnpackMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(UnpackMessages, PrintExactly) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(fwtest::CaptureOutput([&](std::FILE* out) { libsurvey::PrintUnpackFailure(c.Failure, out); }), c.Text);
}

// The mismatch and shortfall texts show 32-bit sizes as signed, so 0xFFFFFFFE reads -2. The last
// case is unsigned, and its buffer of twice 4294967295, 8589934590 bytes, needs a 64-bit count.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnpackMessages,
    testing::Values(
        MessageCase{{UnpackError::NoBinInfoTag}, "cannot find bin info tag.\r\n"},
        MessageCase{{UnpackError::NoBfcTag}, "cannot find the BFC tag.\r\n"},
        MessageCase{{UnpackError::PartialLoadInfoMismatch, 0x3000, 0x2F00},
                    "error of partial loading info, ideal total:12288 vs. part[1]+size[1]=12032 \r\n"
                    "might your lds section exceed 2 sections"},
        MessageCase{{UnpackError::PartialLoadInfoMismatch, 0x80000000u, 0xFFFFFFFFu},
                    "error of partial loading info, ideal total:-2147483648 vs. part[1]+size[1]=-1 \r\n"
                    "might your lds section exceed 2 sections"},
        MessageCase{{UnpackError::DecodeShortfall, 0x3000, 0x1005},
                    "fail to decode, ideal total:12288 vs. decoded:4101 \r\n"},
        MessageCase{{UnpackError::DecodeShortfall, 0xFFFFFFFEu, 0x80000001u},
                    "fail to decode, ideal total:-2 vs. decoded:-2147483647 \r\n"},
        MessageCase{{UnpackError::BfcHeaderCutOff, 0, 0, 4096},
                    "the BFC header at file offset 4096 is cut off by the end of the file.\r\n"},
        MessageCase{{UnpackError::StreamPastFileEnd, 0, 0, 16, 4294967295u},
                    "the compressed stream at file offset 16 (4294967295 bytes) runs past the end of the file.\r\n"},
        MessageCase{{UnpackError::DecodeBufferTooLarge, 0xFFFFFFFFu, 0, 0, 8589934590u},
                    "cannot allocate 8589934590 bytes to unpack an image of 4294967295 bytes.\r\n"}));

}  // namespace
