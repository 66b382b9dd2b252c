// Every way the survey of a firmware file can fail, as a value; the lister
// turns it into the message that tells the user about it.
#pragma once

#include <cstdint>

namespace firmware {

enum class InputError;

enum class SurveyError {
  None,
  // Reading the file
  OpenFailed,
  ReadFailed,
  InputTooLarge,  // 2 GiB or more
  // The firmware container
  NoBinInfoTag,
  NoBfcTag,
  PartialLoadInfoMismatch,  // check 1
  DecodeShortfall,          // check 2
  BfcHeaderCutOff,
  StreamPastFileEnd,
  ImageTooLarge,  // a header's TotalSize of 2 GiB or more
  RewindFailed,   // the file could not be read again from the stream's start or the begin tag
  // The version section
  NoBeginTag,
  NoEndTag,
  // Memory that could not be had, for what `Memory` says
  NoMemory,
  // Memory past the budget, for what `Memory` says
  OverBudget,
};

enum class MemoryUse { ReadBuffer, Image, Section, RecordList };

struct SurveyFailure {
  SurveyError Error = SurveyError::None;
  std::uint32_t TotalSize = 0;
  std::uint32_t Found = 0;       // the sum that check 1 or check 2 compared
  std::uint64_t FileOffset = 0;  // where the cut-off header or stream begins, or the header too large
  // The stream length, the memory that could not be had, or what the run
  // would hold in all, past its budget.
  std::uint64_t ByteCount = 0;
  MemoryUse Memory = MemoryUse::ReadBuffer;
  int SystemError = 0;           // the system's reason, where it gave one
  std::uint64_t Budget = 0;      // the memory budget that ByteCount is past
};

// `wanted` bytes for `use` could not be had.
SurveyFailure NoMemoryFailure(MemoryUse use, std::uint64_t wanted);

// Holding everything for `use` would take `need` bytes from the memory
// budget in all, more than its `budget`.
SurveyFailure OverBudgetFailure(MemoryUse use, std::uint64_t need, std::uint64_t budget);

// The failure that a reader's error means.
SurveyFailure InputFailure(InputError error);

}  // namespace firmware
