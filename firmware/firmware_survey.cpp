#include "firmware/firmware_survey.h"

#include <utility>

#include "firmware/begin_tag_search.h"
#include "firmware/firmware_container.h"
#include "firmware/version_section.h"

namespace firmware {
namespace {

SurveyResult Fail(SurveyFailure failure) {
  SurveyResult result;
  result.Failure = failure;
  return result;
}

// The version scan takes the plain image as the container delivers it; of a
// plain file read at offsets, from its first begin tag on, which threads
// find first.
class SectionSink final : public PlainImageSink {
 public:
  // Keeps references only, so the scanner and the policy must outlive the sink.
  SectionSink(VersionSectionScanner& scanner, const fwcommon::ParallelReadPolicy& parallel)
      : scanner_(scanner), parallel_(parallel) {}
  void Take(const std::uint8_t* bytes, std::size_t count) override { scanner_.Feed(bytes, count); }
  // A scanner that ran out of memory also ends delivery, as more bytes would not help it.
  bool Satisfied() const override { return scanner_.Complete() || scanner_.OutOfMemory(); }
  std::uint64_t NeededFrom(const fwcommon::PositionedReader& file, std::uint64_t length) override {
    const std::uint64_t from = SkipToBeginTag(file, length, parallel_);
    // The scanner gets the same offset as the caller, because the bytes before it never reach
    // Feed.
    scanner_.SkipTo(from);
    return from;
  }

 private:
  VersionSectionScanner& scanner_;
  const fwcommon::ParallelReadPolicy& parallel_;
};

SurveyResult Survey(FirmwareReader& reader, fwcommon::MemoryBudget& budget,
                    const fwcommon::ParallelReadPolicy& parallel) {
  if (!reader.Start()) return Fail(InputFailure(reader.Error()));
  VersionSectionScanner scanner(budget);
  SectionSink sink(scanner, parallel);
  const UnpackResult unpacked = UnpackImage(reader, sink, budget);
  if (!unpacked.Image) return Fail(unpacked.Failure);
  const UnpackedImage& image = *unpacked.Image;
  switch (scanner.Finish(image.Size)) {
    case SectionStatus::Found:
      break;
    case SectionStatus::NoBeginTag:
      return Fail(SurveyFailure{SurveyError::NoBeginTag});
    case SectionStatus::NoEndTag:
      return Fail(SurveyFailure{SurveyError::NoEndTag});
    case SectionStatus::NoMemory:
      if (scanner.OverBudget()) return Fail(OverBudgetFailure(MemoryUse::Section, scanner.BudgetNeed(), budget.Limit()));
      return Fail(NoMemoryFailure(MemoryUse::Section, scanner.WantedBytes()));
  }

  SurveyResult result;
  result.Survey.emplace();
  result.Survey->Compressed = image.Compressed;
  std::uint64_t wantedBytes = 0;
  switch (CollectLibVersionRecords(scanner.TakeSection(), result.Survey->Records, wantedBytes)) {
    case RecordListOutcome::Done:
      break;
    case RecordListOutcome::NoMemory:
      return Fail(NoMemoryFailure(MemoryUse::RecordList, wantedBytes));
    case RecordListOutcome::OverBudget:
      return Fail(OverBudgetFailure(MemoryUse::RecordList, wantedBytes, budget.Limit()));
  }
  return result;
}

}  // namespace

SurveyResult SurveyFirmware(fwcommon::ByteSource& source, fwcommon::MemoryBudget& budget,
                            const fwcommon::ParallelReadPolicy& parallel) {
  FirmwareReader reader(source);
  SurveyResult result = Survey(reader, budget, parallel);
  if (!reader.KnownLength() && reader.Error() == InputError::None) {
    reader.DrainToEnd();
    if (reader.Error() != InputError::None) return Fail(InputFailure(reader.Error()));
  }
  return result;
}

}  // namespace firmware
