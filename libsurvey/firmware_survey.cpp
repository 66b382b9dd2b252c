/*
 * Turns a byte source into the list of library version records, or into the failure that prevented
 * it. One reader serves the whole survey: unpacking settles the form first, then the version
 * section is sought either in the expanded image or in the bytes still to come from the reader,
 * and its records are collected. The reader outlives the inner Survey call, so that its state can
 * decide afterwards whether the rest of the input must be read.
 */
#include "libsurvey/firmware_survey.h"

#include <utility>

#include "libsurvey/firmware_container.h"
#include "libsurvey/version_section.h"

namespace libsurvey {
namespace {

SurveyResult Fail(SurveyFailure failure) {
  SurveyResult result;
  result.Failure = failure;
  return result;
}

SurveyResult FailNoMemory(MemoryUse use, std::uint64_t wanted) {
  SurveyFailure failure{SurveyError::NoMemory};
  failure.Memory = use;
  failure.ByteCount = wanted;
  return Fail(failure);
}

// A plain file is searched as it is read, and reading stops as soon as the
// section is complete. Its image size is its length, so the scan's own count
// of bytes is the size to judge the end tag by.
SectionStatus ScanPlainImage(FirmwareReader& reader, VersionSection& section, std::size_t& wantedBytes) {
  VersionSectionScanner scanner;
  while (!scanner.Complete()) {
    const std::span<const std::uint8_t> piece = reader.Next();
    // An empty piece means the end or a read error alike; the caller tells them apart by the
    // reader's Error().
    if (piece.empty()) break;
    scanner.Feed(piece.data(), piece.size());
  }
  const SectionStatus status = scanner.Finish(scanner.Fed());
  if (status == SectionStatus::Found) section = scanner.TakeSection();
  if (status == SectionStatus::NoMemory) wantedBytes = scanner.WantedBytes();
  return status;
}

SurveyResult Survey(FirmwareReader& reader) {
  if (!reader.Start()) return Fail(InputFailure(reader.Error()));
  UnpackResult unpacked = UnpackImage(reader);
  if (!unpacked.Image) return Fail(unpacked.Failure);

  // Copied out now because the image is released before the result is filled in.
  const bool compressed = unpacked.Image->Compressed;
  VersionSection section;
  std::size_t wantedBytes = 0;
  SectionStatus status = SectionStatus::NoBeginTag;
  if (compressed) {
    const UnpackedImage& image = *unpacked.Image;
    status = FindVersionSection(image.Data.get(), image.Held, image.Size, section, wantedBytes);
    // Only the section is needed from here on.
    unpacked.Image.reset();
  } else {
    status = ScanPlainImage(reader, section, wantedBytes);
    // Tested before the status: to the scanner an input that broke off is merely short, and the
    // user would be told of a missing tag instead of the read error.
    if (reader.Error() != InputError::None) return Fail(InputFailure(reader.Error()));
  }
  switch (status) {
    case SectionStatus::Found:
      break;
    case SectionStatus::NoBeginTag:
      return Fail(SurveyFailure{SurveyError::NoBeginTag});
    case SectionStatus::NoEndTag:
      return Fail(SurveyFailure{SurveyError::NoEndTag});
    case SectionStatus::NoMemory:
      return FailNoMemory(MemoryUse::Section, wantedBytes);
  }

  SurveyResult result;
  result.Survey.emplace();
  result.Survey->Compressed = compressed;
  if (!CollectLibVersionRecords(std::move(section), result.Survey->Records, wantedBytes)) {
    return FailNoMemory(MemoryUse::RecordList, wantedBytes);
  }
  return result;
}

}  // namespace

SurveyResult SurveyFirmware(ByteSource& source) {
  FirmwareReader reader(source);
  SurveyResult result = Survey(reader);
  // A known length was checked against the limit at the start, but a pipe shows its size only by
  // being read to the end. Its outcome can overturn a finished survey: a pipe whose section is
  // found early still fails as too large once it delivers 2^31 bytes. A reader that has failed is
  // left alone, and the result stands.
  if (!reader.KnownLength() && reader.Error() == InputError::None) {
    reader.DrainToEnd();
    if (reader.Error() != InputError::None) return Fail(InputFailure(reader.Error()));
  }
  return result;
}

}  // namespace libsurvey
