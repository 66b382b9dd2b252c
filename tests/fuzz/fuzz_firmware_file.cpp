// A firmware file of any bytes through the whole survey, read whole and, as
// from a pipe, in small pieces: both must end the same way.
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/memory_budget.h"
#include "firmware/firmware_survey.h"
#include "libsurvey/failure_message.h"
#include "libsurvey/version_report.h"
#include "tests/support/memory_source.h"

namespace {

// Read whole, a file's memory is bounded by what its stream needs held, so
// any header goes through. Read as a pipe, which cannot be read twice, the
// survey keeps all it unpacks; headers that ask for more than this are read
// only the first way, so that one input cannot take gigabytes.
constexpr std::uint32_t kLargest = 64u << 20;

bool AsksForAHugeImage(const std::uint8_t* data, std::size_t size) {
  std::size_t header = 0;
  if (size >= 792 && std::memcmp(data, "BCL1", 4) != 0) header = fwcommon::GetLE32(data + 780);
  return header <= size && size - header >= 12 && fwcommon::GetBE32(data + header + 8) > kLargest;
}

int Survey(const std::uint8_t* data, std::size_t size, bool asPipe) {
  fwtest::MemorySource source({data, size},
                              asPipe ? fwtest::MemorySource::Length::Unknown : fwtest::MemorySource::Length::Known,
                              asPipe ? 3 : static_cast<std::size_t>(-1));
  static std::FILE* sink = std::fopen("/dev/null", "wb");
  // Room for all that an image of the largest size read as a pipe can hold
  // (the output kept, its section and the record list), so that the budget
  // ends only the files that would hold more, which no pipe is given.
  fwcommon::MemoryBudget budget(4 * std::uint64_t{kLargest});
  int outcome = 0;
  {
    const firmware::SurveyResult result = firmware::SurveyFirmware(source, budget);
    if (!result.Survey) {
      libsurvey::PrintSurveyFailure(result.Failure, "fuzz.bin", sink);
      outcome = static_cast<int>(result.Failure.Error);
    } else {
      libsurvey::PrintLibVersionTable(result.Survey->Records, result.Survey->Compressed, sink);
      outcome = -static_cast<int>(result.Survey->Records.Count());
    }
  }
  // Everything taken from the budget is given back with what held it.
  if (budget.Held() != 0) __builtin_trap();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int whole = Survey(data, size, false);
  if (AsksForAHugeImage(data, size)) return 0;
  if (whole != Survey(data, size, true)) __builtin_trap();
  return 0;
}
