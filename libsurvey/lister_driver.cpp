#include "libsurvey/lister_driver.h"

#include <cstring>

#include "libsurvey/firmware_survey.h"
#include "libsurvey/version_report.h"

namespace libsurvey {
namespace {

bool IsHelpWord(const char* argument) {
  return std::strcmp(argument, "?") == 0 || std::strcmp(argument, "/h") == 0 ||
         std::strcmp(argument, "/?") == 0;
}

void PrintUsage(std::FILE* out) {
  std::fputs("Version:1.00.006\r\n", out);
  std::fputs("Usage: libsurvey FILE\r\n", out);
  std::fputs("Check all used library version info from FILE (firmware bin file).\r\n", out);
  std::fputs("\r\n", out);
}

// The file is closed before anything is printed.
SurveyResult SurveyFile(const char* path) {
  FileSource file(path);
  if (!file.Open()) {
    SurveyResult result;
    result.Failure.Error = SurveyError::OpenFailed;
    return result;
  }
  return SurveyFirmware(file);
}

}  // namespace

int RunLibSurvey(int argc, const char* const* argv, std::FILE* out) {
  if (argc != 2 || IsHelpWord(argv[1])) {
    PrintUsage(out);
    return kExitUsage;
  }
  const char* const path = argv[1];
  const SurveyResult result = SurveyFile(path);
  if (!result.Survey) {
    PrintSurveyFailure(result.Failure, path, out);
    return kExitFailed;
  }
  PrintLibVersionTable(result.Survey->Records, result.Survey->Compressed, out);
  return kExitListed;
}

}  // namespace libsurvey
