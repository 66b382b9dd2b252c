// The plain image of a firmware file held whole: a container unpacked as
// libsurvey unpacks it, a plain file as it is, for the checks of the image
// that ships in a container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "firmware/survey_failure.h"

namespace firmware {

// Reads `source` from its first byte into `image`; `compressed` tells
// whether it was a container. False, with `failure` set, where the file is
// not one of the three forms or its stream is broken.
bool UnpackToMemory(fwcommon::ByteSource& source, std::vector<std::uint8_t>& image, bool& compressed,
                    SurveyFailure& failure);

// What an unpacking failure says, in one line without a line end.
std::string DescribeUnpackFailure(const SurveyFailure& failure);

}  // namespace firmware
