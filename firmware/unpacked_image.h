// The plain image of a firmware file held whole: a container unpacked as
// libsurvey unpacks it, a plain file as it is, for the checks of the image
// that ships in a container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "common/memory_budget.h"
#include "firmware/survey_failure.h"

namespace firmware {

// Reads `source` from its first byte into `image`; `compressed` tells
// whether it was a container. The expansion keeps within `budget`, as
// libsurvey's does; the image it delivers is held beside it. False, with
// `failure` set, where the file is not one of the three forms, its stream
// is broken or its expansion needs more than the budget.
bool UnpackToMemory(fwcommon::ByteSource& source, std::vector<std::uint8_t>& image, bool& compressed,
                    SurveyFailure& failure, fwcommon::MemoryBudget& budget);

// What an unpacking failure says, in one line without a line end.
std::string DescribeUnpackFailure(const SurveyFailure& failure);

}  // namespace firmware
