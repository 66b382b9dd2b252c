// The message that tells the user how the survey of a firmware file failed.
#pragma once

#include <cstdio>
#include <string>

#include "firmware/survey_failure.h"

namespace libsurvey {

// The message that the table prints, each line ended by "\r\n" but the
// last of a partial loading info mismatch. `path` is the file name as the
// user typed it.
std::string SurveyFailureMessage(const firmware::SurveyFailure& failure, const char* path);
void PrintSurveyFailure(const firmware::SurveyFailure& failure, const char* path, std::FILE* out);

}  // namespace libsurvey
