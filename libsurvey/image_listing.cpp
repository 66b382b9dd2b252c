#include "libsurvey/image_listing.h"

#include <cinttypes>
#include <cstring>
#include <utility>

#include "common/printed_text.h"
#include "firmware/version_record.h"
#include "libsurvey/failure_message.h"
#include "libsurvey/hashed_source.h"

namespace libsurvey {

using firmware::CompareLibNames;
using firmware::GetLibRevision;
using firmware::InputError;
using firmware::InputFailure;
using firmware::IsStamped;
using firmware::LibVersionRecord;
using firmware::SurveyError;
using firmware::SurveyFailure;
using firmware::SurveyFirmware;
using firmware::SurveyResult;
using fwcommon::ByteSource;
using fwcommon::FileSource;

namespace {

ListedImage Failed(ListedImage listed, const SurveyFailure& failure) {
  listed.Failure = SurveyFailureMessage(failure, listed.Facts.FilePath.c_str());
  listed.Cause = failure;
  return listed;
}

}  // namespace

ListedImage ListImage(const char* path, ImageHashes hashes, const fwcommon::ParallelReadPolicy& parallel,
                      fwcommon::MemoryBudget& budget, const ImageInput& input) {
  ListedImage listed;
  listed.Facts.FilePath = path;
  FileSource file(path);
  if (!file.Open()) {
    listed.Reason = file.Failure();
    return Failed(std::move(listed), SurveyFailure{SurveyError::OpenFailed});
  }
  const firmware::LoadFileFormat format = input.Format.value_or(firmware::FormatByExtension(path));
  // A load file is surveyed as its flat image, and hashed as the file it is.
  firmware::FlatImage image;
  std::optional<firmware::FlatImageSource> flat;
  if (format != firmware::LoadFileFormat::Binary) {
    firmware::LoadFailure failure;
    if (!firmware::ReadLoadFile(file, format, input.Flat, image, failure)) {
      if (failure.Error == firmware::LoadError::ReadFailed) listed.Reason = file.Failure();
      listed.Failure = firmware::DescribeLoadFailure(failure) + ".\r\n";
      return listed;
    }
    flat.emplace(image);
    if (file.MoveTo(0) != 0) {
      listed.Reason = file.Failure();
      return Failed(std::move(listed), SurveyFailure{SurveyError::ReadFailed});
    }
  }
  std::optional<HashedSource> hashed;
  if (hashes != ImageHashes::None) hashed.emplace(file, hashes == ImageHashes::Sha256AndSha512);
  ByteSource& plain = hashed ? static_cast<ByteSource&>(*hashed) : file;
  ByteSource& source = flat ? static_cast<ByteSource&>(*flat) : plain;
  SurveyResult result = SurveyFirmware(source, budget, parallel);
  if (!result.Survey) {
    if (result.Failure.Error == SurveyError::ReadFailed) listed.Reason = file.Failure();
    return Failed(std::move(listed), result.Failure);
  }
  listed.Facts.Compressed = result.Survey->Compressed;
  if (hashed) {
    if (const InputError error = hashed->ReadToEnd(); error != InputError::None) {
      if (error == InputError::ReadFailed) listed.Reason = file.Failure();
      return Failed(std::move(listed), InputFailure(error));
    }
    // The platform's hash was found working before the listing began; one
    // that fails on the way leaves the file without the digest it must carry.
    const std::optional<Sha256Digest> sha256 = hashed->Finish();
    const std::optional<Sha512Digest> sha512 = hashed->FinishSha512();
    if (!sha256 || (hashes == ImageHashes::Sha256AndSha512 && !sha512)) {
      listed.Failure = "the file could not be hashed: the platform's SHA-256 or SHA-512 failed.";
      return listed;
    }
    listed.Facts.Sha256Hex = ToLowerHex(*sha256);
    if (sha512) listed.Facts.Sha512Hex = ToLowerHex(*sha512);
    listed.Facts.Size = hashed->BytesHashed();
  }
  listed.Survey = std::move(result.Survey);
  return listed;
}

ListingRow RecordRows::Row(std::size_t index) const {
  const LibVersionRecord record = records_.Record(index);
  ListingRow row{record.LibName, record.LibVersion, record.BuildDateTime, std::nullopt};
  // A record without a stamp keeps an empty Revision, which differs from a revision of zero.
  if (IsStamped(record)) row.Revision = GetLibRevision(record);
  return row;
}

bool RecordRows::SameName(std::size_t a, std::size_t b) const {
  return CompareLibNames(records_.Record(a), records_.Record(b)) == 0;
}

// For "a \r\nb\r\n" the first piece "a " loses its blank, the second is joined to give "a; b", and
// the loop ends because `at` has reached the message's size.
std::string OneLineMessage(std::string_view message) {
  std::string line;
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t end = message.find("\r\n", at);
    std::string_view piece = message.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    // Pieces that are empty or all blanks add nothing, not even a separator.
    if (!piece.empty()) line.append(line.empty() ? "" : "; ").append(piece);
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return line;
}

std::string FailureLine(const ListedImage& image) {
  if (image.Reason) return fwcommon::DescribeSystemError(image.Reason);
  switch (image.Cause.Error) {
    case SurveyError::InputTooLarge:
      return "too large: a firmware file must be smaller than 2 GiB";
    case SurveyError::RewindFailed:
      return fwcommon::Printed("cannot read it again from file offset %" PRIu64 ": %s", image.Cause.FileOffset,
                               std::strerror(image.Cause.SystemError));
    default:
      return OneLineMessage(image.Failure);
  }
}

}  // namespace libsurvey
