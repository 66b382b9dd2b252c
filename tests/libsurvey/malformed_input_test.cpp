// Valid files of each form with bytes flipped and ends cut off: whatever the
// damage, a run ends with one of the program's own messages or a table, and
// (under the sanitizer build) never touches memory outside its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/memory_budget.h"
#include "firmware/firmware_survey.h"
#include "libsurvey/failure_message.h"
#include "libsurvey/version_report.h"
#include "tests/support/firmware_container_builder.h"
#include "tests/support/memory_source.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_section_builder.h"

namespace {

using fwtest::BinInfoPlace;
using fwtest::Bytes;

const std::vector<std::string> kKnownBeginnings = {
    std::string(80, '*') + "\r\n",
    "cannot find bin info tag.\r\n",
    "cannot find the BFC tag.\r\n",
    "error of partial loading info, ideal total:",
    "fail to decode, ideal total:",
    "the BFC header at file offset ",
    "the compressed stream at file offset ",
    "cannot find the valid tag of begin.\r\n",
    "cannot find the valid tag of end.\r\n",
    "unpacking the image needs at least ",
    "holding the version section needs at least ",
    "listing the records needs at least ",
};

// What the driver prints for these bytes, read as a regular file is, or in
// pieces of 5 bytes from a source of unknown length, within the budget of a
// run, every byte of which is given back once the survey is let go.
std::string List(const Bytes& file, bool asPipe = false) {
  fwcommon::MemoryBudget budget(fwcommon::kDefaultMemoryBudget);
  const std::string printed = fwtest::CaptureOutput([&](std::FILE* out) {
    fwtest::MemorySource source(file, asPipe ? fwtest::MemorySource::Length::Unknown
                                             : fwtest::MemorySource::Length::Known,
                                asPipe ? 5 : static_cast<std::size_t>(-1));
    const firmware::SurveyResult result = firmware::SurveyFirmware(source, budget);
    if (!result.Survey) {
      libsurvey::PrintSurveyFailure(result.Failure, "fw.bin", out);
      return;
    }
    libsurvey::PrintLibVersionTable(result.Survey->Records, result.Survey->Compressed, out);
  });
  EXPECT_EQ(budget.Held(), 0u);
  return printed;
}

bool StartsKnown(const std::string& out) {
  for (const std::string& beginning : kKnownBeginnings) {
    if (out.compare(0, beginning.size(), beginning) == 0) return true;
  }
  return false;
}

Bytes Section() {
  return fwtest::BuildVersionSection({{"libx", "1.0", "Jun 11 2024 12:34:56", 123},
                                      {"liby", "2.0", "Jun 11 2024 12:34:56", std::nullopt},
                                      {"a#b", "c", "d", 256}});
}

struct Sample {
  const char* Name;
  Bytes File;
  std::vector<std::size_t> SizeFields;  // left alone: huge sizes only make the run slow
};

std::vector<Sample> Samples() {
  Bytes partialImage = fwtest::MakeImageBytes(12000, Section(), 9000);
  const Bytes partial = fwtest::BuildPartiallyCompressedFile(partialImage, 2048, BinInfoPlace::At1024ByDram);
  return {
      {"Plain", fwtest::BuildPlainImage(6000, BinInfoPlace::At0, Section(), 3000), {}},
      {"WhollyCompressed", fwtest::BuildWhollyCompressedFile(fwtest::MakeImageBytes(12000, Section(), 9000)),
       {8, 9, 10, 11}},
      {"PartiallyCompressed", partial, {2048 + 8, 2048 + 9, 2048 + 10, 2048 + 11}},
  };
}

TEST(MalformedInput, DamagedFilesEndInAKnownWay) {
  std::mt19937 random(4242u);
  for (const Sample& sample : Samples()) {
    EXPECT_EQ(List(sample.File).substr(0, 82), kKnownBeginnings[0]) << sample.Name << " as built";
    for (int round = 0; round < 400; ++round) {
      Bytes file = sample.File;
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) {
        const std::size_t at = random() % file.size();
        bool isSizeField = false;
        for (const std::size_t field : sample.SizeFields) isSizeField = isSizeField || field == at;
        if (!isSizeField) file[at] = static_cast<std::uint8_t>(random());
      }
      if (random() % 4 == 0) file.resize(random() % file.size());
      const std::string out = List(file);
      EXPECT_TRUE(StartsKnown(out)) << sample.Name << " round " << round << ": " << out.substr(0, 60);
      // The verdict depends on the bytes alone, not on the kind of file.
      EXPECT_EQ(List(file, true), out) << sample.Name << " round " << round;
    }
  }
}

}  // namespace
