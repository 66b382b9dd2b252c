// One firmware file surveyed for a listing or a comparison: its records and
// what the listings tell of the file, or the message of its failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/memory_budget.h"
#include "common/parallel_reading.h"
#include "common/system_error.h"
#include "firmware/firmware_survey.h"
#include "firmware/flat_image.h"
#include "firmware/load_file.h"
#include "firmware/lib_version_list.h"
#include "libsurvey/listing_formats.h"

namespace libsurvey {

// The digests a listing needs of the file; each costs a read of the whole
// file, by one thread.
enum class ImageHashes { None, Sha256, Sha256AndSha512 };

struct ListedImage {
  std::optional<firmware::FirmwareSurvey> Survey;
  ImageFacts Facts;     // the digests and size when asked for
  std::string Failure;  // without a survey: the table's message, line ends and all
  firmware::SurveyFailure Cause;  // without a survey: what failed
  fwcommon::SystemError Reason;  // the system's, where opening or reading the file failed

  // The failure: the memory budget would be passed.
  bool OverBudget() const { return Cause.Error == firmware::SurveyError::OverBudget; }
};

// How a file becomes the image that is surveyed: a raw binary (or
// container) as it is, a load file as its flat image.
struct ImageInput {
  std::optional<firmware::LoadFileFormat> Format;  // --input-format; unset: by the file's name
  firmware::FlatImageOptions Flat;
};

// Surveys the file `path` names, as the user typed it, within `budget`;
// the records keep their part of it as long as they are held. The digests
// are of the file as it is stored, a load file's too.
ListedImage ListImage(const char* path, ImageHashes hashes, const fwcommon::ParallelReadPolicy& parallel,
                      fwcommon::MemoryBudget& budget, const ImageInput& input = {});

// The records of a survey as the listings take them.
class RecordRows final : public ListingRows {
 public:
  explicit RecordRows(const firmware::LibVersionList& records) : records_(records) {}
  std::size_t Count() const override { return records_.Count(); }
  ListingRow Row(std::size_t index) const override;
  bool SameName(std::size_t a, std::size_t b) const override;

 private:
  const firmware::LibVersionList& records_;
};

// A failure message as one line, for standard error and the JSON error
// object: without its line ends and the blanks before them, its two lines
// (of a partial loading info mismatch) joined by "; ".
std::string OneLineMessage(std::string_view message);

// The failure of `image` as one line that does not name the file, for a
// line or an error object that names it already: the system's reason where
// opening or reading it failed, else the table's message.
std::string FailureLine(const ListedImage& image);

}  // namespace libsurvey
