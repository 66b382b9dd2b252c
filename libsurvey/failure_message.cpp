/*
 * Turns a SurveyFailure into the English text shown to the user. The failure's Error picks the
 * text, and only the other fields which that text needs are read. SurveyFailureMessage returns it
 * as a string, and PrintSurveyFailure writes the same string to a stream. No state is kept between
 * calls.
 */
#include "libsurvey/failure_message.h"

#include <cinttypes>
#include <cstring>

#include "common/memory_budget.h"
#include "common/printed_text.h"

namespace libsurvey {

using firmware::MemoryUse;
using firmware::SurveyError;
using firmware::SurveyFailure;
using fwcommon::Printed;

namespace {

// The verb that completes "not enough memory to ...", where BudgetPurpose gives a subject. A use
// added to MemoryUse needs words in both; until then the last return keeps the sentence whole.
const char* MemoryPurpose(MemoryUse use) {
  switch (use) {
    case MemoryUse::ReadBuffer:
      return "read the file";
    case MemoryUse::Image:
      return "unpack the image";
    case MemoryUse::Section:
      return "hold the version section";
    case MemoryUse::RecordList:
      return "list the records";
  }
  return "go on";
}

// What the memory past the budget was for, as the subject of its message.
const char* BudgetPurpose(MemoryUse use) {
  switch (use) {
    case MemoryUse::ReadBuffer:
      return "reading the file";
    case MemoryUse::Image:
      return "unpacking the image";
    case MemoryUse::Section:
      return "holding the version section";
    case MemoryUse::RecordList:
      return "listing the records";
  }
  return "going on";
}

}  // namespace

std::string SurveyFailureMessage(const SurveyFailure& failure, const char* path) {
  // The sizes are shown as signed 32-bit numbers, as the firmware tools always have.
  const auto asSigned = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
  switch (failure.Error) {
    // None, like a value without a case, ends at the empty string below, so printing it writes
    // nothing.
    case SurveyError::None:
      break;
    case SurveyError::OpenFailed:
      return Printed("cannot open %s\r\n", path);
    case SurveyError::ReadFailed:
      return Printed("cannot read %s\r\n", path);
    case SurveyError::InputTooLarge:
      return Printed("%s is too large: a firmware file must be smaller than 2 GiB.\r\n", path);
    case SurveyError::NoBinInfoTag:
      return "cannot find bin info tag.\r\n";
    case SurveyError::NoBfcTag:
      return "cannot find the BFC tag.\r\n";
    case SurveyError::PartialLoadInfoMismatch:
      // As a signed number, a Found of 4294967280 shows as -16.
      return Printed("error of partial loading info, ideal total:%" PRId32
                       " vs. part[1]+size[1]=%" PRId32 " \r\nmight your lds section exceed 2 sections",
                       asSigned(failure.TotalSize), asSigned(failure.Found));
    case SurveyError::DecodeShortfall:
      return Printed("fail to decode, ideal total:%" PRId32 " vs. decoded:%" PRId32 " \r\n",
                       asSigned(failure.TotalSize), asSigned(failure.Found));
    // The PRI macros must match the width and sign of the fields they print; changing a field's
    // type means changing its macro here.
    case SurveyError::BfcHeaderCutOff:
      return Printed("the BFC header at file offset %" PRIu64 " is cut off by the end of the file.\r\n",
                       failure.FileOffset);
    case SurveyError::StreamPastFileEnd:
      return Printed("the compressed stream at file offset %" PRIu64 " (%" PRIu64
                       " bytes) runs past the end of the file.\r\n",
                       failure.FileOffset, failure.ByteCount);
    // Unlike the sizes above, this one is printed unsigned: 2147483648, exactly 2 GiB, would
    // otherwise show as a negative number.
    case SurveyError::ImageTooLarge:
      return Printed("the BFC header at file offset %" PRIu64 " gives an image size of %" PRIu32
                       " bytes: an image must be smaller than 2 GiB.\r\n",
                       failure.FileOffset, failure.TotalSize);
    // The error number comes from the failure and not from errno, which later calls may have
    // changed. strerror's text may be overwritten by its next call, so it is formatted at once.
    case SurveyError::RewindFailed:
      return Printed("cannot read %s again from file offset %" PRIu64 ": %s\r\n", path, failure.FileOffset,
                       std::strerror(failure.SystemError));
    case SurveyError::NoBeginTag:
      return "cannot find the valid tag of begin.\r\n";
    case SurveyError::NoEndTag:
      return "cannot find the valid tag of end.\r\n";
    case SurveyError::NoMemory:
      return Printed("not enough memory to %s: %" PRIu64 " bytes needed.\r\n", MemoryPurpose(failure.Memory),
                       failure.ByteCount);
    // The description gets its line ending here, to match the other messages.
    case SurveyError::OverBudget:
      return fwcommon::DescribeBudgetExceeded(BudgetPurpose(failure.Memory), failure.ByteCount, failure.Budget) +
             "\r\n";
  }
  return {};
}

void PrintSurveyFailure(const SurveyFailure& failure, const char* path, std::FILE* out) {
  // fputs takes the text as it stands, so a percent sign in the path is not read as a format. The
  // temporary string lives until the call returns.
  std::fputs(SurveyFailureMessage(failure, path).c_str(), out);
}

}  // namespace libsurvey
