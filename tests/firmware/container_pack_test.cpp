// Every container the packer writes must unpack in libsurvey to the image
// (with its bin-info flag and partial loading information set, for the
// partial form); images the partial form cannot carry are refused; and a
// stream that does not expand to its bytes is caught, however it differs.
#include "firmware/container_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "common/byte_order.h"
#include "firmware/firmware_container.h"
#include "firmware/lz_encoder.h"
#include "tests/support/ample_budget.h"
#include "tests/support/case_name.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/memory_source.h"
#include "tests/support/temp_dir.h"

namespace {

using firmware::PartialRefusal;
using fwtest::BinInfoPlace;
using fwtest::Bytes;

// Keeps the container in memory as a file that can be written at any offset, so the test can read
// it back with the real unpacker. Setting Refuse makes each write fail and leaves File as it was.
class MemorySink final : public firmware::ContainerSink {
 public:
  bool WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override {
    if (Refuse) return false;
    // Grows the file only when the write ends past its present end, so going back to fill in an
    // earlier range does not cut off what follows. A gap left by a write further on reads as zero.
    if (File.size() < offset + count) File.resize(offset + count);
    std::memcpy(File.data() + offset, bytes, count);
    return true;
  }
  Bytes File;
  bool Refuse = false;
};

class CollectingSink final : public firmware::PlainImageSink {
 public:
  void Take(const std::uint8_t* bytes, std::size_t count) override { Image.insert(Image.end(), bytes, bytes + count); }
  // Never asks for an early stop, because the comparison needs the image to its last byte.
  bool Satisfied() const override { return false; }
  Bytes Image;
};

// The size is the seed, so a given size yields the same bytes on each run and a failure can be
// repeated.
Bytes RandomBytes(std::size_t size) {
  std::mt19937 random(static_cast<std::uint32_t>(size));
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

struct PackCase {
  const char* Name;
  Bytes Image;
  std::size_t FirstPart;  // 0: wholly compressed
  unsigned Threads = 1;
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.Name; }

class PackedImage : public testing::TestWithParam<PackCase> {};

TEST_P(PackedImage, UnpacksInLibsurveyToTheImage) {
  const PackCase& c = GetParam();
  Bytes image = c.Image;
  if (c.FirstPart != 0) {
    const firmware::PartialPlan plan = firmware::PlanPartialImage(image, c.FirstPart);
    ASSERT_EQ(plan.Refusal, PartialRefusal::None);
    firmware::MarkPartiallyCompressed(image, c.FirstPart, plan);
  }
  MemorySink sink;
  const firmware::PackResult packed =
      firmware::WriteContainer(image, c.FirstPart, sink, fwtest::AmpleBudget(), c.Threads);
  ASSERT_EQ(packed.Outcome, firmware::PackOutcome::Done);
  EXPECT_EQ(packed.FileLength, sink.File.size());

  fwtest::MemorySource source(sink.File);
  firmware::FirmwareReader reader(source);
  ASSERT_TRUE(reader.Start());
  CollectingSink unpacked;
  const firmware::UnpackResult result = firmware::UnpackImage(reader, unpacked, fwtest::AmpleBudget());
  ASSERT_TRUE(result.Image.has_value());
  EXPECT_TRUE(result.Image->Compressed);
  EXPECT_EQ(result.Image->Size, image.size());
  EXPECT_EQ(unpacked.Image, image);
  if (c.FirstPart != 0) {
    // Only the flag and the partial loading information changed.
    for (std::size_t i = 0; i < image.size(); ++i) {
      const bool marked = (i >= 780 && i < 792) || i == firmware::FindBinInfoBase(c.Image).value() + 120;
      if (!marked) {
        ASSERT_EQ(image[i], c.Image[i]) << "byte " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FormsAndImages, PackedImage,
    testing::Values(PackCase{"WholeImage", fwtest::MakeImageBytes(300000), 0},
                    PackCase{"WholeEmpty", Bytes{}, 0},
                    PackCase{"WholeIncompressible", RandomBytes(100000), 0},
                    PackCase{"WholeLongerThanTheEncodersReach", fwtest::MakeImageBytes(3 << 20), 0},
                    PackCase{"WholeOfSeveralPartsOnThreeThreads",
                             fwtest::MakeImageBytes(2 * firmware::kLzPartSize + 4099), 0, 3},
                    PackCase{"PartialOfSeveralPartsOnEightThreads",
                             fwtest::BuildPlainImage(3 * firmware::kLzPartSize + 7, BinInfoPlace::At0, {}, 0), 1000, 8},
                    PackCase{"PartialShortestFirstPart", fwtest::BuildPlainImage(9000, BinInfoPlace::At0, {}, 0), 792},
                    PackCase{"PartialNothingCompressed", fwtest::BuildPlainImage(9000, BinInfoPlace::At0, {}, 0), 9000},
                    PackCase{"PartialBinInfoAt1024ByDram",
                             fwtest::BuildPlainImage(9000, BinInfoPlace::At1024ByDram, {}, 0), 1220},
                    PackCase{"PartialBinInfoAt1024ByDsp",
                             fwtest::BuildPlainImage(9000, BinInfoPlace::At1024ByDsp, {}, 0), 1148}),
    fwtest::CaseName());

struct RefusalCase {
  const char* Name;
  Bytes Image;
  std::size_t FirstPart;
  PartialRefusal Refusal;
  // The least first part that would do for the image, or 0 when the refusal comes before a
  // bin-info base matters.
  std::size_t Shortest;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

// Overwrites the first four bytes of its own copy; the image must have at least that many.
Bytes StartingWith(Bytes image, const char* tag) {
  std::memcpy(image.data(), tag, 4);
  return image;
}

class PartialPlan : public testing::TestWithParam<RefusalCase> {};

TEST_P(PartialPlan, RefusesWhatLibsurveyCouldNotUnpack) {
  const RefusalCase& c = GetParam();
  const firmware::PartialPlan plan = firmware::PlanPartialImage(c.Image, c.FirstPart);
  EXPECT_EQ(plan.Refusal, c.Refusal);
  EXPECT_EQ(plan.ShortestFirstPart, c.Shortest);
}

// Each first part that is too short misses its limit by one byte: 791 for 792, 1219 for 1220, 1147
// for 1148. The image that starts with BCL1 also has valid bin-info, so the tag alone is enough to
// refuse it.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PartialPlan,
    testing::Values(
        RefusalCase{"StartsWithBfcTag", StartingWith(fwtest::BuildPlainImage(4000, BinInfoPlace::At0, {}, 0), "BCL1"),
                    1024, PartialRefusal::StartsWithBfcTag, 0},
        RefusalCase{"NoBinInfo", fwtest::MakeImageBytes(4000), 1024, PartialRefusal::NoBinInfo, 0},
        RefusalCase{"FirstPartWithoutLoadInfo", fwtest::BuildPlainImage(4000, BinInfoPlace::At0, {}, 0), 791,
                    PartialRefusal::FirstPartTooShort, 792},
        RefusalCase{"FirstPartWithoutDramAt1216", fwtest::BuildPlainImage(4000, BinInfoPlace::At1024ByDram, {}, 0),
                    1219, PartialRefusal::FirstPartTooShort, 1220},
        RefusalCase{"FirstPartWithoutFlagsAt1144", fwtest::BuildPlainImage(4000, BinInfoPlace::At1024ByDsp, {}, 0),
                    1147, PartialRefusal::FirstPartTooShort, 1148},
        RefusalCase{"FirstPartPastTheEnd", fwtest::BuildPlainImage(4000, BinInfoPlace::At0, {}, 0), 4001,
                    PartialRefusal::FirstPartPastEnd, 792}),
    fwtest::CaseName());

TEST(WriteContainer, ReportsASinkThatRefuses) {
  MemorySink sink;
  sink.Refuse = true;
  EXPECT_EQ(firmware::WriteContainer(fwtest::MakeImageBytes(5000), 0, sink, fwtest::AmpleBudget()).Outcome,
            firmware::PackOutcome::WriteFailed);
}

// The streams are made by hand: one that expands to the bytes, and each way
// of missing them.
TEST(LzExpansionCheck, MatchesOnlyTheExactBytes) {
  const Bytes expected = {'a', 'b', 'a', 'b', 'a', 'b', 'c'};
  const auto stream = [] { return fwtest::LzStreamWriter(0xAA).Data({'a', 'b'}); };
  struct Case {
    const char* Name;
    Bytes Stream;
    bool Matches;
  };
  const Case cases[] = {
      {"exact", stream().BackReference(4, 2).Byte('c').Stream(), true},
      {"one byte differs", stream().BackReference(4, 2).Byte('d').Stream(), false},
      {"cut short", stream().BackReference(4, 2).Stream(), false},
      {"one byte more", stream().BackReference(4, 2).Data({'c', 'c'}).Stream(), false},
      {"offset before the start", stream().BackReference(4, 3).Byte('c').Stream(), false},
  };
  for (const Case& c : cases) {
    firmware::LzExpansionCheck check(expected, fwtest::AmpleBudget());
    // In pieces of one byte: every symbol is cut somewhere.
    for (const std::uint8_t byte : c.Stream) check.Feed(&byte, 1);
    EXPECT_EQ(check.Matches(), c.Matches) << c.Name;
  }
}

}  // namespace
