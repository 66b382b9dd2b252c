#include "libsurvey/lister_driver.h"

#include <cstring>
#include <utility>

#include "common/whole_file.h"
#include "libsurvey/firmware_container.h"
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

void PrintReadFailure(fwcommon::ReadStatus status, const char* path, std::FILE* out) {
  switch (status) {
    case fwcommon::ReadStatus::Ok:
      break;
    case fwcommon::ReadStatus::OpenFailed:
      std::fprintf(out, "cannot open %s\r\n", path);
      break;
    case fwcommon::ReadStatus::ReadFailed:
      std::fprintf(out, "cannot read %s\r\n", path);
      break;
    case fwcommon::ReadStatus::TooLarge:
      std::fprintf(out, "%s is too large to be read\r\n", path);
      break;
    case fwcommon::ReadStatus::NoMemory:
      std::fprintf(out, "not enough memory to read %s\r\n", path);
      break;
  }
}

}  // namespace

int RunLibSurvey(int argc, const char* const* argv, std::FILE* out) {
  if (argc != 2 || IsHelpWord(argv[1])) {
    PrintUsage(out);
    return kExitListed;
  }
  const char* const path = argv[1];

  fwcommon::WholeFile file;
  const fwcommon::ReadStatus readStatus = fwcommon::ReadWholeFile(path, file);
  if (readStatus != fwcommon::ReadStatus::Ok) {
    PrintReadFailure(readStatus, path, out);
    return kExitFailed;
  }

  UnpackResult unpacked = UnpackImage(std::move(file.Data), file.Size);
  if (!unpacked.Image) {
    PrintUnpackFailure(unpacked.Failure, out);
    return kExitFailed;
  }

  const ReportStatus reportStatus = ReportLibraryVersions(*unpacked.Image, out);
  if (reportStatus != ReportStatus::Listed) {
    PrintReportFailure(reportStatus, out);
    return kExitFailed;
  }
  return kExitListed;
}

}  // namespace libsurvey
