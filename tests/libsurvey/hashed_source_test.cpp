// The hash of a firmware file taken while the survey reads it: every byte
// counted once, however the survey reads, rewinds and stops.
#include "libsurvey/hashed_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "firmware/firmware_survey.h"
#include "tests/libsurvey/digest_hex.h"
#include "tests/support/ample_budget.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/memory_source.h"
#include "tests/support/version_section_builder.h"

namespace {

using fwtest::Bytes;
using libsurvey::HashedSource;
using firmware::InputError;
using fwtest::MemorySource;
using libsurvey_test::HexOrNone;
using libsurvey_test::Sha256Hex;
using libsurvey_test::Sha512Hex;

Bytes Patterned(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

std::size_t ReadUpTo(HashedSource& source, std::size_t count) {
  std::vector<std::uint8_t> into(count);
  std::size_t total = 0;
  while (total < count) {
    bool failed = false;
    const std::size_t got = source.Read(into.data() + total, count - total, failed);
    if (got == 0) break;
    total += got;
  }
  return total;
}

// Reads, rewinds to the very start, to the middle of what was hashed and to
// where the hash ends, in pieces that cut across every turn.
TEST(HashedSource, BytesReadAgainAfterARewindAreCountedOnce) {
  const Bytes file = Patterned(10000);
  struct Step {
    std::size_t ReadBefore;
    std::uint64_t RewindTo;
  };
  const std::vector<std::vector<Step>> plans = {
      {},
      {{5000, 0}},
      {{5000, 2500}, {4000, 0}},
      {{6000, 6000}},
      {{9999, 1}, {10000, 9999}},
  };
  for (const std::size_t piece : {1u, 7u, 64u, 4096u, 20000u}) {
    for (std::size_t plan = 0; plan < plans.size(); ++plan) {
      MemorySource inner(file, MemorySource::Length::Known, piece);
      HashedSource source(inner, false);
      for (const Step& step : plans[plan]) {
        ReadUpTo(source, step.ReadBefore);
        ASSERT_EQ(source.MoveTo(step.RewindTo), 0);
      }
      EXPECT_EQ(source.ReadToEnd(), InputError::None);
      EXPECT_EQ(HexOrNone(source.Finish()), Sha256Hex(file)) << "plan " << plan << ", pieces of " << piece;
    }
  }
}

TEST(HashedSource, ARewindThatTheSourceRefusesChangesNothing) {
  const Bytes file = Patterned(3000);
  MemorySource inner(file, MemorySource::Length::Unknown, 100);
  HashedSource source(inner, false);
  ReadUpTo(source, 1000);
  EXPECT_EQ(source.MoveTo(0), ESPIPE);
  EXPECT_EQ(source.ReadToEnd(), InputError::None);
  EXPECT_EQ(HexOrNone(source.Finish()), Sha256Hex(file));
}

TEST(HashedSource, EmptyInput) {
  MemorySource inner({}, MemorySource::Length::Known);
  HashedSource source(inner, false);
  EXPECT_EQ(source.ReadToEnd(), InputError::None);
  EXPECT_EQ(HexOrNone(source.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexOrNone(source.FinishSha512()), "no digest");  // not asked for
  EXPECT_EQ(source.BytesHashed(), 0u);
}

// The survey stops reading a plain image once its section is complete and
// rewinds a compressed one for a second pass; the digests and the length are
// those of the file.
TEST(HashedSource, CoversTheWholeFileWhateverTheSurveyRead) {
  const Bytes section = fwtest::BuildVersionSection({{"libx", "1.0", "Jun 11 2024 12:34:56", 5}});
  const Bytes plainEarly = fwtest::BuildPlainImage(512 * 1024, fwtest::BinInfoPlace::At0, section, 2000);
  fwtest::BfcOptions options;
  options.Marker = 0x00;
  const Bytes whole = fwtest::BuildWhollyCompressedFile(fwtest::MakeImageBytes(64 * 1024, section, 30000), options);
  for (const Bytes* file : {&plainEarly, &whole}) {
    for (const auto length : {MemorySource::Length::Known, MemorySource::Length::Unknown}) {
      MemorySource inner(*file, length, 3000);
      HashedSource source(inner, true);
      const firmware::SurveyResult result = firmware::SurveyFirmware(source, fwtest::AmpleBudget());
      ASSERT_TRUE(result.Survey.has_value());
      EXPECT_EQ(result.Survey->Records.Count(), 1u);
      EXPECT_EQ(source.ReadToEnd(), InputError::None);
      EXPECT_EQ(HexOrNone(source.Finish()), Sha256Hex(*file));
      EXPECT_EQ(HexOrNone(source.FinishSha512()), Sha512Hex(*file));
      EXPECT_EQ(source.BytesHashed(), file->size());
    }
  }
}

}  // namespace
