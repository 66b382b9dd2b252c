#include "libsurvey/failure_message.h"

#include <cinttypes>
#include <cstring>

namespace libsurvey {

using firmware::MemoryUse;
using firmware::SurveyError;
using firmware::SurveyFailure;

namespace {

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

}  // namespace

void PrintSurveyFailure(const SurveyFailure& failure, const char* path, std::FILE* out) {
  // The sizes are shown as signed 32-bit numbers, as the firmware tools always have.
  const auto asSigned = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
  switch (failure.Error) {
    case SurveyError::None:
      break;
    case SurveyError::OpenFailed:
      std::fprintf(out, "cannot open %s\r\n", path);
      break;
    case SurveyError::ReadFailed:
      std::fprintf(out, "cannot read %s\r\n", path);
      break;
    case SurveyError::InputTooLarge:
      std::fprintf(out, "%s is too large: a firmware file must be smaller than 2 GiB.\r\n", path);
      break;
    case SurveyError::NoBinInfoTag:
      std::fprintf(out, "cannot find bin info tag.\r\n");
      break;
    case SurveyError::NoBfcTag:
      std::fprintf(out, "cannot find the BFC tag.\r\n");
      break;
    case SurveyError::PartialLoadInfoMismatch:
      std::fprintf(out, "error of partial loading info, ideal total:%" PRId32
                        " vs. part[1]+size[1]=%" PRId32 " \r\n",
                   asSigned(failure.TotalSize), asSigned(failure.Found));
      std::fprintf(out, "might your lds section exceed 2 sections");
      break;
    case SurveyError::DecodeShortfall:
      std::fprintf(out, "fail to decode, ideal total:%" PRId32 " vs. decoded:%" PRId32 " \r\n",
                   asSigned(failure.TotalSize), asSigned(failure.Found));
      break;
    case SurveyError::BfcHeaderCutOff:
      std::fprintf(out, "the BFC header at file offset %" PRIu64 " is cut off by the end of the file.\r\n",
                   failure.FileOffset);
      break;
    case SurveyError::StreamPastFileEnd:
      std::fprintf(out, "the compressed stream at file offset %" PRIu64 " (%" PRIu64
                        " bytes) runs past the end of the file.\r\n",
                   failure.FileOffset, failure.ByteCount);
      break;
    case SurveyError::ImageTooLarge:
      std::fprintf(out, "the BFC header at file offset %" PRIu64 " gives an image size of %" PRIu32
                        " bytes: an image must be smaller than 2 GiB.\r\n",
                   failure.FileOffset, failure.TotalSize);
      break;
    case SurveyError::RewindFailed:
      std::fprintf(out, "cannot read %s again from file offset %" PRIu64 ": %s\r\n", path, failure.FileOffset,
                   std::strerror(failure.SystemError));
      break;
    case SurveyError::NoBeginTag:
      std::fputs("cannot find the valid tag of begin.\r\n", out);
      break;
    case SurveyError::NoEndTag:
      std::fputs("cannot find the valid tag of end.\r\n", out);
      break;
    case SurveyError::NoMemory:
      std::fprintf(out, "not enough memory to %s: %" PRIu64 " bytes needed.\r\n", MemoryPurpose(failure.Memory),
                   failure.ByteCount);
      break;
  }
}

}  // namespace libsurvey
