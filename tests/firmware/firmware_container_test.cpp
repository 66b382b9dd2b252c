#include "firmware/firmware_container.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "common/byte_order.h"
#include "tests/support/ample_budget.h"
#include "tests/support/case_name.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/memory_source.h"
#include "tests/support/temp_dir.h"

namespace {

using fwtest::BinInfoPlace;
using fwtest::Bytes;
using firmware::SurveyError;
using firmware::UnpackResult;

// How the file reaches the container: whole, with its length known as a
// regular file's is, or in pieces of 7 bytes from a source of unknown length
// (a pipe), which puts a piece boundary inside every header and symbol.
enum class Source { Regular, Pipe };

// Keeps every byte of the plain image as the container delivers it.
class CollectingSink final : public firmware::PlainImageSink {
 public:
  void Take(const std::uint8_t* bytes, std::size_t count) override { Image.insert(Image.end(), bytes, bytes + count); }
  // Keeps the unpacker from stopping early, as the tests compare the image to its end.
  bool Satisfied() const override { return false; }
  Bytes Image;
};

// Kept side by side because the two can differ: with a header size of 40 and a stream that yields
// 26 bytes, the result's Size is 40 while Image holds 26 bytes.
struct Unpacked {
  UnpackResult Result;
  Bytes Image;  // what the sink received
};

Unpacked Unpack(const Bytes& file, Source source = Source::Regular) {
  fwtest::MemorySource bytes(file, source == Source::Regular ? fwtest::MemorySource::Length::Known
                                                             : fwtest::MemorySource::Length::Unknown,
                             source == Source::Regular ? static_cast<std::size_t>(-1) : 7);
  firmware::FirmwareReader reader(bytes);
  EXPECT_TRUE(reader.Start());
  CollectingSink sink;
  Unpacked unpacked;
  unpacked.Result = firmware::UnpackImage(reader, sink, fwtest::AmpleBudget());
  unpacked.Image = std::move(sink.Image);
  return unpacked;
}

// Writes the text over what is there, first lengthening the file with zeros if it ends too soon.
// The file is never shortened.
void Put(Bytes& file, std::size_t at, std::string_view text) {
  if (file.size() < at + text.size()) file.resize(at + text.size(), 0);
  std::memcpy(file.data() + at, text.data(), text.size());
}

// Stores the flags as four little-endian bytes, growing the file with zeros where needed. Offset
// 120 belongs to bin-info base 0 and 1144 to base 1024.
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

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.Name; }

class PlainForm : public testing::TestWithParam<PlainCase> {};

// A plain file is its own image, delivered as it is read.
TEST_P(PlainForm, IsDeliveredAsItIs) {
  const PlainCase& c = GetParam();
  const Bytes file = fwtest::BuildPlainImage(5000, c.Place, {}, 0, c.Flags);
  for (const Source source : {Source::Regular, Source::Pipe}) {
    Unpacked unpacked = Unpack(file, source);
    // Must stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(unpacked.Result.Image.has_value());
    const firmware::UnpackedImage& image = *unpacked.Result.Image;
    EXPECT_FALSE(image.Compressed);
    EXPECT_EQ(image.Size, file.size());
    EXPECT_EQ(unpacked.Image, file);
  }
}

// 0xFFFFFFFE sets every flag bit but the lowest and the file must still count as plain, so only
// bit 0 may select the partial form.
INSTANTIATE_TEST_SUITE_P(Places, PlainForm,
                         testing::Values(PlainCase{"DramAt192", BinInfoPlace::At0, 0},
                                         PlainCase{"DramAt1216", BinInfoPlace::At1024ByDram, 0},
                                         PlainCase{"DspAt0", BinInfoPlace::At1024ByDsp, 0},
                                         PlainCase{"OtherFlagBitsIgnored", BinInfoPlace::At0, 0xFFFFFFFEu}),
                         fwtest::CaseName());

// --- Which bin-info base wins ----------------------------------------------
// Flags 0 at the base that should win and 1 at the other: the plain form
// proves the right base was taken, the partial form (no "BCL1" anywhere) the
// wrong one.

struct BaseCase {
  const char* Name;
  std::function<Bytes()> Build;
  SurveyError Expected;  // None: unpacked as plain
};

void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.Name; }

class BinInfoBase : public testing::TestWithParam<BaseCase> {};

// An image must be present exactly when no error is expected, so neither a missing image without
// an error nor an image with one can pass.
TEST_P(BinInfoBase, TestsInOrder) {
  const BaseCase& c = GetParam();
  for (const Source source : {Source::Regular, Source::Pipe}) {
    Unpacked unpacked = Unpack(c.Build(), source);
    EXPECT_EQ(unpacked.Result.Image.has_value(), c.Expected == SurveyError::None);
    EXPECT_EQ(unpacked.Result.Failure.Error, c.Expected);
  }
}

// Both bases carry a DRAM tag, at 192 and at 1024 + 192 = 1216. Only the flags differ, so the
// outcome tells which base was used.
Bytes TwoDrams() {
  Bytes file(2048, 0);
  Put(file, 192, "DRAM");
  Put(file, 1216, "DRAM");
  PutFlags(file, 120, 0);
  PutFlags(file, 1144, 1);
  return file;
}

// The _DSP tag at the start points to base 1024, whose flags say partial; the file unpacks as
// plain only if DRAM at 192 is tested first. The tag matches although more letters follow it.
Bytes DspAndDramAt192() {
  Bytes file(2048, 0);
  Put(file, 0, "_DSP");
  Put(file, 192, "DRAMINFO");
  PutFlags(file, 120, 0);
  PutFlags(file, 1144, 1);
  return file;
}

// Base 1024 has no DRAM tag here, so _DSP at the start must be enough to select it. Its flags are
// 0, while those at 120 would lead to the partial form.
Bytes DspWithJunkAt1216() {
  Bytes file(2048, 0);
  Put(file, 0, "_DSP");
  Put(file, 1216, "junk");
  PutFlags(file, 120, 1);
  PutFlags(file, 1144, 0);
  return file;
}

// The flags at 120 are left at the zero fill, so a match on the first four letters gives a plain
// image.
Bytes OnlyFourCharactersCompared() {
  Bytes file(2048, 0);
  Put(file, 192, "DRAMxxxx");
  return file;
}

// The DRAM tag comes with flags that say partial, so a reader that tested it before BCL1 at the
// start would take the wrong form.
Bytes WhollyCompressedWithDram() {
  const Bytes image = fwtest::MakeImageBytes(600);
  Bytes file = fwtest::BuildWhollyCompressedFile(image);
  Put(file, 192, "DRAM");
  PutFlags(file, 120, 1);
  // Lengthens a short file to 300 bytes, so that the tag at 192 is well inside; the maximum keeps
  // a longer file from being cut.
  file.resize(std::max<std::size_t>(file.size(), 300));
  // The stream length still covers only the stream; what follows is ignored.
  return file;
}

// Makes a file of exactly the given size, unlike Put, which would grow it to hold the whole tag. A
// tag that does not fit is cut: size 194 with DRAM at 192 leaves only "DR". The tag must not start
// past the end, or the length of the cut would wrap around.
Bytes Sized(std::size_t size, std::size_t tagAt, std::string_view tag) {
  Bytes file(size, 0);
  if (tagAt + tag.size() <= size) Put(file, tagAt, tag);
  else std::memcpy(file.data() + tagAt, tag.data(), size - tagAt);
  return file;
}

// The limits are tried from both sides. DRAM at 192 needs 196 bytes, and 194 are too few. _DSP
// needs its flags at 1144 to 1147, so 1148 bytes are enough, while the four bytes of the tag alone
// count as no bin-info at all.
INSTANTIATE_TEST_SUITE_P(
    Order, BinInfoBase,
    testing::Values(
        BaseCase{"DramAt192BeatsDramAt1216", TwoDrams, SurveyError::None},
        BaseCase{"DramAt192BeatsDsp", DspAndDramAt192, SurveyError::None},
        BaseCase{"DspReadsFlagsAt1144", DspWithJunkAt1216, SurveyError::None},
        BaseCase{"OnlyFourCharactersCompared", OnlyFourCharactersCompared, SurveyError::None},
        BaseCase{"Bcl1BeatsDram", WhollyCompressedWithDram, SurveyError::None},
        BaseCase{"NoTagAtAll", [] { return Bytes(4096, 0x44); }, SurveyError::NoBinInfoTag},
        BaseCase{"LowerCaseTags", [] { return Sized(2048, 192, "dram"); }, SurveyError::NoBinInfoTag},
        BaseCase{"EmptyFile", [] { return Bytes{}; }, SurveyError::NoBinInfoTag},
        BaseCase{"ShorterThanATag", [] { return fwtest::ToBytes("_DS"); }, SurveyError::NoBinInfoTag},
        BaseCase{"DramCutOffByFileEnd", [] { return Sized(194, 192, "DRAM"); }, SurveyError::NoBinInfoTag},
        BaseCase{"DramJustFits", [] { return Sized(196, 192, "DRAM"); }, SurveyError::None},
        BaseCase{"DspWithoutRoomForFlags", [] { return fwtest::ToBytes("_DSP"); }, SurveyError::NoBinInfoTag},
        BaseCase{"DspFlagsJustFit", [] { return Sized(1148, 0, "_DSP"); }, SurveyError::None}), fwtest::CaseName());

// --- Wholly compressed -------------------------------------------------------

TEST(WhollyCompressed, ExpandsTheImage) {
  // The image must come out the same whichever byte serves as marker, the lowest and highest
  // values included.
  for (const std::uint8_t marker : {std::uint8_t{0x00}, std::uint8_t{0x5A}, std::uint8_t{0xFF}}) {
    const Bytes image = fwtest::MakeImageBytes(100000);
    fwtest::BfcOptions options;
    options.Marker = marker;
    for (const Source source : {Source::Regular, Source::Pipe}) {
      Unpacked unpacked = Unpack(fwtest::BuildWhollyCompressedFile(image, options), source);
      ASSERT_TRUE(unpacked.Result.Image.has_value());
      const firmware::UnpackedImage& plain = *unpacked.Result.Image;
      EXPECT_EQ(plain.Size, image.size());
      EXPECT_TRUE(plain.Compressed);
      EXPECT_EQ(unpacked.Image, image);
    }
  }
}

// An image larger than the window it is expanded through (from a regular
// file) comes out the same as through one pass that keeps everything (from a
// pipe), the partial form's stored part in front included.
TEST(CompressedForms, LargeImagesComeOutWhole) {
  const Bytes image = fwtest::MakeImageBytes(3u << 20);
  // The builder writes bin-info and loading information into the image it is given. The partial
  // form therefore gets a copy, and that changed copy is what must come out.
  Bytes partialImage = image;
  const Bytes partial = fwtest::BuildPartiallyCompressedFile(partialImage, 100000, BinInfoPlace::At0);
  const Bytes whole = fwtest::BuildWhollyCompressedFile(image);
  for (const Source source : {Source::Regular, Source::Pipe}) {
    const Unpacked fromWhole = Unpack(whole, source);
    ASSERT_TRUE(fromWhole.Result.Image.has_value());
    EXPECT_TRUE(fromWhole.Image == image);
    const Unpacked fromPartial = Unpack(partial, source);
    ASSERT_TRUE(fromPartial.Result.Image.has_value());
    EXPECT_TRUE(fromPartial.Image == partialImage);
  }
}

// Only what the stream produced is delivered, and never more than the
// header's size: the rest of the image counts as zero.
TEST(WhollyCompressed, SizeIsTheHeadersWhateverTheStreamProduces) {
  const Bytes image = fwtest::ToBytes("0123456789abcdef0123456789");
  // The stream yields 26 bytes. The sizes ask for none of them, for the first 10, for exactly all,
  // and for 14 more than there are.
  for (const std::uint32_t totalSize : {0u, 10u, 26u, 40u}) {
    fwtest::BfcOptions options;
    options.TotalSize = totalSize;
    Unpacked unpacked = Unpack(fwtest::BuildWhollyCompressedFile(image, options));
    ASSERT_TRUE(unpacked.Result.Image.has_value());
    const firmware::UnpackedImage& plain = *unpacked.Result.Image;
    EXPECT_EQ(plain.Size, totalSize);
    // The shorter of stream and header size is what the sink gets; missing bytes are not delivered
    // as zeros.
    const Bytes expected(image.begin(), image.begin() + std::min<std::size_t>(image.size(), totalSize));
    EXPECT_EQ(unpacked.Image, expected) << "TotalSize " << totalSize;
  }
}

// The largest size allowed is taken at its word, yet costs only what the
// stream produces; from 2 GiB on a header is refused before anything is
// expanded.
TEST(WhollyCompressed, SizesFrom2GiBAreRefused) {
  const Bytes image = fwtest::ToBytes("version_info_begin");
  // 0x7FFFFFFF is one byte below 2 GiB and the last size accepted; 0x80000000 is the first one
  // refused.
  for (const std::uint32_t totalSize : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    fwtest::BfcOptions options;
    options.TotalSize = totalSize;
    for (const Source source : {Source::Regular, Source::Pipe}) {
      Unpacked unpacked = Unpack(fwtest::BuildWhollyCompressedFile(image, options), source);
      if (totalSize < 0x80000000u) {
        ASSERT_TRUE(unpacked.Result.Image.has_value());
        EXPECT_EQ(unpacked.Result.Image->Size, totalSize);
        EXPECT_EQ(unpacked.Image, image);
        continue;
      }
      EXPECT_FALSE(unpacked.Result.Image.has_value());
      EXPECT_EQ(unpacked.Result.Failure.Error, SurveyError::ImageTooLarge);
      EXPECT_EQ(unpacked.Result.Failure.TotalSize, totalSize);
      // The offset is that of the compressed part's header, which opens a wholly compressed file.
      EXPECT_EQ(unpacked.Result.Failure.FileOffset, 0u);
    }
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

TEST_P(PartialForm, ExpandsSecondPartBehindFirst) {
  const PartialCase& c = GetParam();
  // Not const, because the builder marks it as partially compressed; the comparison below is with
  // the marked image.
  Bytes image = fwtest::MakeImageBytes(c.ImageSize);
  const Bytes file = fwtest::BuildPartiallyCompressedFile(image, c.FirstPartLength, c.Place);
  for (const Source source : {Source::Regular, Source::Pipe}) {
    Unpacked unpacked = Unpack(file, source);
    // The error is printed as a number, since a scoped enum has no stream output of its own.
    ASSERT_TRUE(unpacked.Result.Image.has_value()) << static_cast<int>(unpacked.Result.Failure.Error);
    const firmware::UnpackedImage& plain = *unpacked.Result.Image;
    EXPECT_EQ(plain.Size, image.size());
    EXPECT_TRUE(plain.Compressed);
    EXPECT_EQ(unpacked.Image, image);
  }
}

// First parts of 1300 and 4096 take in the bin-info at base 1024, which must be stored
// uncompressed to be found. With 2000 of 2000 bytes in the first part the stream yields nothing,
// yet the image still counts as compressed.
INSTANTIATE_TEST_SUITE_P(Places, PartialForm,
                         testing::Values(PartialCase{"BinInfoAt0", BinInfoPlace::At0, 0x3000, 0x1000},
                                         PartialCase{"BinInfoAt1024ByDram", BinInfoPlace::At1024ByDram, 50000, 1300},
                                         PartialCase{"BinInfoAt1024ByDsp", BinInfoPlace::At1024ByDsp, 50000, 4096},
                                         PartialCase{"EmptySecondPart", BinInfoPlace::At0, 2000, 2000}),
                         fwtest::CaseName());

// One damaged or unusual partial file and how it must end. TotalSize and Found are compared only
// for a loading information mismatch or a decode shortfall; the other cases leave them at 0.
struct PartialFault {
  const char* Name;
  std::function<Bytes()> Build;
  SurveyError Error;  // None: the fields are consistent enough to pass
  std::uint32_t TotalSize;
  std::uint32_t Found;
};

void PrintTo(const PartialFault& c, std::ostream* os) { *os << c.Name; }

class PartialFaults : public testing::TestWithParam<PartialFault> {};

TEST_P(PartialFaults, FailWithTheirNumbers) {
  const PartialFault& c = GetParam();
  // A pipe learns of a stream cut short only by reading it, yet must end the
  // same way as a file whose length was known from the start.
  for (const Source source : {Source::Regular, Source::Pipe}) {
    Unpacked unpacked = Unpack(c.Build(), source);
    EXPECT_EQ(unpacked.Result.Image.has_value(), c.Error == SurveyError::None);
    EXPECT_EQ(unpacked.Result.Failure.Error, c.Error);
    if (c.Error == SurveyError::PartialLoadInfoMismatch || c.Error == SurveyError::DecodeShortfall) {
      EXPECT_EQ(unpacked.Result.Failure.TotalSize, c.TotalSize);
      EXPECT_EQ(unpacked.Result.Failure.Found, c.Found);
    }
  }
}

// Builds the common base of these cases: an image of 0x3000 bytes with the first 0x1000 stored as
// they are. Given loading information goes in unchecked, so that it can contradict the header;
// without it the builder supplies its own.
Bytes Partial(std::optional<fwtest::PartialLoadInfo> info, fwtest::BfcOptions options = {}) {
  Bytes image = fwtest::MakeImageBytes(0x3000);
  return fwtest::BuildPartiallyCompressedFile(image, 0x1000, BinInfoPlace::At0, options, info);
}

// Changes the length field at 780 after the file is built, so the compressed part stays at 0x1000
// while the field points elsewhere. With 0x1001 the reader looks one byte past the start of the
// tag; the larger values point beyond the file.
Bytes PartialWithFirstPartLength(std::uint32_t firstPartLength) {
  Bytes file = Partial(std::nullopt);
  fwcommon::PutLE32(file.data() + 780, firstPartLength);
  return file;
}

// The compressed part starts at 0x1000, so 0x1002 leaves two letters of its tag, 0x100A ten of the
// sixteen header bytes, and 0x1020 the header with sixteen bytes of stream.
Bytes PartialTruncatedTo(std::size_t size) {
  Bytes file = Partial(std::nullopt);
  file.resize(size);
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, PartialFaults,
    testing::Values(
        PartialFault{"AddressAndSizeMismatch",
                     [] { return Partial(fwtest::PartialLoadInfo{0x1000, 0x80001000u, 0x1F00}); },
                     SurveyError::PartialLoadInfoMismatch, 0x3000, 0x2F00},
        PartialFault{"AddressNeedNotEqualFirstPart",
                     [] {
                       // The address less 0x80000000, plus the size, must give the header's total:
                       // 0x800 + 0x2800 = 0x3000. That is enough, even though the first part is
                       // 0x1000 long and not 0x800.
                       fwtest::BfcOptions options;
                       options.TotalSize = 0x3000;
                       return Partial(fwtest::PartialLoadInfo{0x1000, 0x80000800u, 0x2800}, options);
                     },
                     SurveyError::None, 0, 0},
        PartialFault{"BothChecksFailReportsFirst",
                     [] {
                       // The loading information comes to 0x1000 + 0x2000 = 0x3000, and the stream
                       // also ends at 0x3000, so both fall short of 0x5000. The mismatch is the
                       // one to be reported.
                       fwtest::BfcOptions options;
                       options.TotalSize = 0x5000;
                       return Partial(fwtest::PartialLoadInfo{0x1000, 0x80001000u, 0x2000}, options);
                     },
                     SurveyError::PartialLoadInfoMismatch, 0x5000, 0x3000},
        PartialFault{"SumWrapsModulo32Bits",
                     [] {
                       // Address and size together pass 32 bits. Reduced modulo 2^32, with
                       // 0x80000000 taken off, they give 0xFFFFFFFF, and that is the number
                       // reported.
                       return Partial(fwtest::PartialLoadInfo{0x1000, 0x80000000u, 0xFFFFFFFFu});
                     },
                     SurveyError::PartialLoadInfoMismatch, 0x3000, 0xFFFFFFFFu},
        PartialFault{"StreamProducesTooLittle",
                     [] {
                       // The five bytes of "short" land behind the stored 0x1000, so Found is
                       // 0x1005: it counts the first part as well as what the stream yields.
                       fwtest::BfcOptions options;
                       options.Stream = fwtest::LzStreamWriter(0xAA).Data(fwtest::ToBytes("short")).Stream();
                       return Partial(std::nullopt, options);
                     },
                     SurveyError::DecodeShortfall, 0x3000, 0x1005},
        PartialFault{"StreamStopsAtBadOffset",
                     [] {
                       // The reference goes back three bytes when the stream has produced two. It
                       // must not reach into the stored first part in front of them, so decoding
                       // stops there with 0x1000 + 2 bytes.
                       fwtest::BfcOptions options;
                       options.Stream = fwtest::LzStreamWriter(0xAA).Data({1, 2}).BackReference(100, 3).Stream();
                       return Partial(std::nullopt, options);
                     },
                     SurveyError::DecodeShortfall, 0x3000, 0x1002},
        PartialFault{"StreamOverrunsDecodeBuffer",
                     [] {
                       // Repeats a single literal 0x7FFFFFFF times, far more than there is room
                       // for. The copy is cut where the room ends, not dropped whole, which is why
                       // Found is the full limit.
                       fwtest::BfcOptions options;
                       options.Stream = fwtest::LzStreamWriter(0xAA).Data({1}).BackReference(0x7FFFFFFF, 1).Stream();
                       return Partial(std::nullopt, options);
                     },
                     // Output stops at twice the size: 0x1000 + (0x6000 - 0x1000).
                     SurveyError::DecodeShortfall, 0x3000, 0x6000},
        PartialFault{"FirstPartLongerThanDecodeBuffer",
                     [] {
                       // The loading information agrees with the header, 0 + 0x700, so the first
                       // check passes. Twice the size is 0xE00, less than the first part of
                       // 0x1000, which leaves the stream no room; Found is the first part alone.
                       fwtest::BfcOptions options;
                       options.TotalSize = 0x700;
                       return Partial(fwtest::PartialLoadInfo{0x1000, 0x80000000u, 0x700}, options);
                     },
                     SurveyError::DecodeShortfall, 0x700, 0x1000},
        PartialFault{"NoBcl1AtFirstPartLength", [] { return PartialWithFirstPartLength(0x1001); },
                     SurveyError::NoBfcTag, 0, 0},
        PartialFault{"FirstPartLengthBeyondFile", [] { return PartialWithFirstPartLength(0x7FFFFFF0); },
                     SurveyError::NoBfcTag, 0, 0},
        PartialFault{"FirstPartLengthMaximal", [] { return PartialWithFirstPartLength(0xFFFFFFFFu); },
                     SurveyError::NoBfcTag, 0, 0},
        PartialFault{"Bcl1CutOffByFileEnd", [] { return PartialTruncatedTo(0x1002); }, SurveyError::NoBfcTag, 0, 0},
        PartialFault{"HeaderCutOffByFileEnd", [] { return PartialTruncatedTo(0x100A); },
                     SurveyError::BfcHeaderCutOff, 0, 0},
        PartialFault{"StreamCutOffByFileEnd", [] { return PartialTruncatedTo(0x1020); },
                     SurveyError::StreamPastFileEnd, 0, 0},
        PartialFault{"StreamSizeBeyondFile",
                     [] {
                       fwtest::BfcOptions options;
                       options.StreamSize = 0xFFFFFFFFu;
                       return Partial(std::nullopt, options);
                     },
                     SurveyError::StreamPastFileEnd, 0, 0},
        PartialFault{"TotalSizeOf2GiB",
                     [] {
                       // Here 0x1000 + 0x7FFFF000 = 0x80000000 matches the header, so the size
                       // limit is the only reason left to refuse the file.
                       fwtest::BfcOptions options;
                       options.TotalSize = 0x80000000u;
                       return Partial(fwtest::PartialLoadInfo{0x1000, 0x80001000u, 0x7FFFF000u}, options);
                     },
                     SurveyError::ImageTooLarge, 0, 0},
        // Neither check is made on a stream that is not all there.
        PartialFault{"StreamCutShortBeforeCheck1",
                     [] {
                       // The same contradictory loading information as in AddressAndSizeMismatch.
                       // With the last stream byte gone, the short stream must be reported in its
                       // place.
                       Bytes file = Partial(fwtest::PartialLoadInfo{0x1000, 0x80001000u, 0x1F00});
                       file.pop_back();
                       return file;
                     },
                     SurveyError::StreamPastFileEnd, 0, 0},
        PartialFault{"FileTooShortForLoadingInfo",
                     [] {
                       // The loading information ends at byte 791, so a file of 791 bytes is one
                       // short of holding it, although its tag and flags are valid.
                       Bytes file(791, 0);
                       Put(file, 192, "DRAM");
                       PutFlags(file, 120, 1);
                       return file;
                     },
                     SurveyError::NoBfcTag, 0, 0}), fwtest::CaseName());

struct WholeFault {
  const char* Name;
  Bytes File;
  SurveyError Error;
};

void PrintTo(const WholeFault& c, std::ostream* os) { *os << c.Name; }

class WhollyCompressedFaults : public testing::TestWithParam<WholeFault> {};

// Checks only the error, for both kinds of source; a failed header must leave no image behind.
TEST_P(WhollyCompressedFaults, Fail) {
  for (const Source source : {Source::Regular, Source::Pipe}) {
    Unpacked unpacked = Unpack(GetParam().File, source);
    EXPECT_FALSE(unpacked.Result.Image.has_value());
    EXPECT_EQ(unpacked.Result.Failure.Error, GetParam().Error);
  }
}

// Cuts the bytes to the count or fills them up with zeros. A header of 16 bytes resized to 20
// gains four bytes of stream, where its own size field promises 10.
Bytes FirstBytes(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

// Changes only the size stated in the header; the stream behind it stays whole.
Bytes WithStreamSize(std::uint32_t streamSize) {
  fwtest::BfcOptions options;
  options.StreamSize = streamSize;
  return fwtest::BuildWhollyCompressedFile(fwtest::MakeImageBytes(1000), options);
}

// The length of the file does not depend on the stated stream size, so building it with 0 and
// taking off the 16 header bytes gives the real stream length. One more than that is the smallest
// size that runs past the end.
INSTANTIATE_TEST_SUITE_P(
    Header, WhollyCompressedFaults,
    testing::Values(WholeFault{"OnlyTheTag", fwtest::ToBytes("BCL1"), SurveyError::BfcHeaderCutOff},
                    WholeFault{"HeaderOf15Bytes", FirstBytes(fwtest::BuildBfcHeader(1, 0), 15),
                               SurveyError::BfcHeaderCutOff},
                    WholeFault{"StreamOneByteLonger", WithStreamSize(static_cast<std::uint32_t>(
                                                          WithStreamSize(0).size() - 16 + 1)),
                               SurveyError::StreamPastFileEnd},
                    WholeFault{"StreamSizeMaximal", WithStreamSize(0xFFFFFFFFu), SurveyError::StreamPastFileEnd},
                    // A stream cut short is reported before a size too large.
                    WholeFault{"StreamCutShortAndSizeTooLarge",
                               FirstBytes(fwtest::BuildBfcHeader(0x80000000u, 10), 20),
                               SurveyError::StreamPastFileEnd}), fwtest::CaseName());

// The header is the whole file: it states an image of 4 bytes and a stream of none. A stream that
// ends exactly at the end of the file is not cut short, so the size stands and nothing is
// delivered.
TEST(WhollyCompressed, StreamExactlyToFileEndIsAccepted) {
  Unpacked unpacked = Unpack(fwtest::BuildBfcHeader(4, 0));
  ASSERT_TRUE(unpacked.Result.Image.has_value());
  EXPECT_EQ(unpacked.Result.Image->Size, 4u);
  EXPECT_TRUE(unpacked.Image.empty());
}

// A file that shrinks while it is read: the length found on opening promises
// bytes that never come. The read ends early, as at the end of any file.
TEST(ContainerReading, FileCutShortWhileReadEndsLikeAShortFile) {
  const Bytes whole = fwtest::BuildWhollyCompressedFile(fwtest::MakeImageBytes(20000));
  Bytes image = fwtest::MakeImageBytes(20000);
  const Bytes partial = fwtest::BuildPartiallyCompressedFile(image, 4096, BinInfoPlace::At0);
  struct Cut {
    const Bytes* File;
    std::size_t Left;
    SurveyError Error;
  };
  for (const Cut& cut : {Cut{&whole, whole.size() / 2, SurveyError::StreamPastFileEnd},
                         Cut{&whole, 10, SurveyError::BfcHeaderCutOff},
                         Cut{&partial, partial.size() - 1, SurveyError::StreamPastFileEnd},
                         Cut{&partial, 4096 + 2, SurveyError::NoBfcTag},
                         Cut{&partial, 2000, SurveyError::NoBfcTag}}) {
    const std::span<const std::uint8_t> left(cut.File->data(), cut.Left);
    fwtest::MemorySource source(left, cut.File->size(), 4000);
    firmware::FirmwareReader reader(source);
    ASSERT_TRUE(reader.Start());
    CollectingSink sink;
    const UnpackResult result = firmware::UnpackImage(reader, sink, fwtest::AmpleBudget());
    EXPECT_FALSE(result.Image.has_value()) << cut.Left;
    EXPECT_EQ(result.Failure.Error, cut.Error) << cut.Left;
  }
}

// A regular file that cannot be read again from the stream's start, as on a
// failing disk: the failure says so with the system's reason, rather than
// blaming the stream.
TEST(ContainerReading, FailedRewindGivesTheSystemsReason) {
  class Unrewindable final : public fwcommon::ByteSource {
   public:
    explicit Unrewindable(const Bytes& bytes) : inner_(bytes) {}
    std::size_t Read(std::uint8_t* into, std::size_t capacity, bool& failed) override {
      return inner_.Read(into, capacity, failed);
    }
    std::optional<std::uint64_t> KnownLength() const override { return inner_.KnownLength(); }
    int MoveTo(std::uint64_t) override { return EIO; }

   private:
    fwtest::MemorySource inner_;
  };
  Bytes image = fwtest::MakeImageBytes(20000);
  for (const auto& [file, streamAt] :
       {std::pair{fwtest::BuildWhollyCompressedFile(image), std::uint64_t{16}},
        std::pair{fwtest::BuildPartiallyCompressedFile(image, 4096, BinInfoPlace::At0), std::uint64_t{4096 + 16}}}) {
    Unrewindable source(file);
    firmware::FirmwareReader reader(source);
    ASSERT_TRUE(reader.Start());
    CollectingSink sink;
    const UnpackResult result = firmware::UnpackImage(reader, sink, fwtest::AmpleBudget());
    EXPECT_FALSE(result.Image.has_value());
    EXPECT_EQ(result.Failure.Error, SurveyError::RewindFailed);
    EXPECT_EQ(result.Failure.FileOffset, streamAt);
    EXPECT_EQ(result.Failure.SystemError, EIO);
  }
}

}  // namespace
