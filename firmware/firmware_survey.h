// One firmware file from its first byte to the sorted record list: the
// container, the LZ stream and the version section, read in one pass.
#pragma once

#include <optional>

#include "common/memory_budget.h"
#include "common/parallel_reading.h"
#include "firmware/firmware_input.h"
#include "firmware/lib_version_list.h"
#include "firmware/survey_failure.h"

namespace firmware {

// What the table shows, ready for any printer.
struct FirmwareSurvey {
  LibVersionList Records;  // in table order
  bool Compressed = false;
};

struct SurveyResult {
  std::optional<FirmwareSurvey> Survey;
  SurveyFailure Failure;
};

// Reads `source` and lists its records. A source whose length is not known
// in advance (a pipe, a device) is read to its end whatever is found, so that
// the verdict is the same as for a regular file with the same bytes: an
// input of 2 GiB or more is refused either way. A plain image that the
// source can read at offsets is searched for its begin tag by as many
// threads as `parallel` gives it; the result never depends on them.
//
// What the survey holds that grows with the input (the LZ window or the
// output kept from a pipe, the section, the record list) is taken from
// `budget`; the records found keep theirs until they are let go, so that
// the surveys of one run can share one budget. Past it, the survey ends at
// once with an OverBudget failure.
SurveyResult SurveyFirmware(fwcommon::ByteSource& source, fwcommon::MemoryBudget& budget,
                            const fwcommon::ParallelReadPolicy& parallel = {});

}  // namespace firmware
