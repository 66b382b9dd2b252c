#include "firmware/unpacked_image.h"

#include <cinttypes>
#include <cstring>

#include "common/printed_text.h"
#include "firmware/firmware_container.h"
#include "firmware/firmware_input.h"

namespace firmware {

namespace {

// Keeps every byte of the plain image; never satisfied before the end.
class HoldingSink final : public PlainImageSink {
 public:
  explicit HoldingSink(std::vector<std::uint8_t>& image) : image_(image) {}
  void Take(const std::uint8_t* bytes, std::size_t count) override { image_.insert(image_.end(), bytes, bytes + count); }
  bool Satisfied() const override { return false; }

 private:
  std::vector<std::uint8_t>& image_;
};

}  // namespace

bool UnpackToMemory(fwcommon::ByteSource& source, std::vector<std::uint8_t>& image, bool& compressed,
                    SurveyFailure& failure, fwcommon::MemoryBudget& budget) {
  FirmwareReader reader(source);
  if (!reader.Start()) {
    failure = InputFailure(reader.Error());
    return false;
  }
  image.clear();
  HoldingSink sink(image);
  const UnpackResult result = UnpackImage(reader, sink, budget);
  if (!result.Image) {
    failure = result.Failure;
    return false;
  }
  compressed = result.Image->Compressed;
  // Bytes that a stream did not produce up to the image's size count as zero.
  image.resize(static_cast<std::size_t>(result.Image->Size), 0);
  return true;
}

std::string DescribeUnpackFailure(const SurveyFailure& failure) {
  using fwcommon::Printed;
  switch (failure.Error) {
    case SurveyError::None:
      return "";
    case SurveyError::OpenFailed:
    case SurveyError::ReadFailed:
    case SurveyError::RewindFailed:
      return failure.SystemError != 0 ? std::strerror(failure.SystemError) : "it could not be read";
    case SurveyError::InputTooLarge:
    case SurveyError::ImageTooLarge:
      return "the image would be 2 GiB or more";
    case SurveyError::NoBinInfoTag:
      return "no container and no plain image: no bin-info tag";
    case SurveyError::NoBfcTag:
      return "a partially compressed container without its \"BCL1\" header";
    case SurveyError::PartialLoadInfoMismatch:
      return Printed("the partial loading information gives %" PRIu32 " bytes, the container's parts %" PRIu32,
                     failure.TotalSize, failure.Found);
    case SurveyError::DecodeShortfall:
      return Printed("the stream unpacks to %" PRIu32 " bytes, not the %" PRIu32 " its header gives", failure.Found,
                     failure.TotalSize);
    case SurveyError::BfcHeaderCutOff:
      return Printed("the container's header at file offset %" PRIu64 " is cut off", failure.FileOffset);
    case SurveyError::StreamPastFileEnd:
      return Printed("the compressed stream at file offset %" PRIu64 " runs past the end of the file",
                     failure.FileOffset);
    case SurveyError::NoBeginTag:
    case SurveyError::NoEndTag:
      break;
    case SurveyError::NoMemory:
      return Printed("not enough memory (%" PRIu64 " bytes) to unpack it", failure.ByteCount);
    case SurveyError::OverBudget:
      return fwcommon::DescribeBudgetExceeded("unpacking the image", failure.ByteCount, failure.Budget);
  }
  return "it could not be unpacked";
}

}  // namespace firmware
