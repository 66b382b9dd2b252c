#include "firmware/survey_failure.h"

#include "firmware/firmware_input.h"

namespace firmware {

SurveyFailure NoMemoryFailure(MemoryUse use, std::uint64_t wanted) {
  SurveyFailure failure{SurveyError::NoMemory};
  failure.Memory = use;
  failure.ByteCount = wanted;
  return failure;
}

SurveyFailure OverBudgetFailure(MemoryUse use, std::uint64_t need, std::uint64_t budget) {
  SurveyFailure failure{SurveyError::OverBudget};
  failure.Memory = use;
  failure.ByteCount = need;
  failure.Budget = budget;
  return failure;
}

SurveyFailure InputFailure(InputError error) {
  switch (error) {
    case InputError::None:
      break;
    case InputError::ReadFailed:
      return SurveyFailure{SurveyError::ReadFailed};
    case InputError::TooLarge:
      return SurveyFailure{SurveyError::InputTooLarge};
    case InputError::NoMemory:
      // InputError carries no size, so the reader's piece size stands for the bytes wanted.
      return NoMemoryFailure(MemoryUse::ReadBuffer, FirmwareReader::kPieceSize);
  }
  return SurveyFailure{};
}

}  // namespace firmware
