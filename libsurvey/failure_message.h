// The message that tells the user how the survey of a firmware file failed.
#pragma once

#include <cstdio>

#include "firmware/survey_failure.h"

namespace libsurvey {

// `path` is the file name as the user typed it.
void PrintSurveyFailure(const firmware::SurveyFailure& failure, const char* path, std::FILE* out);

}  // namespace libsurvey
