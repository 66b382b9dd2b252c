#include "libsurvey/lister_driver.h"

#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_source.h"
#include "common/command_line.h"
#include "common/system_error.h"
#include "firmware/firmware_survey.h"
#include "fwtools_version.h"
#include "libsurvey/failure_message.h"
#include "libsurvey/hashed_source.h"
#include "libsurvey/listing_formats.h"
#include "libsurvey/version_report.h"

namespace libsurvey {

using firmware::FirmwareSurvey;
using firmware::GetLibRevision;
using firmware::InputError;
using firmware::InputFailure;
using firmware::LibVersionList;
using firmware::LibVersionRecord;
using firmware::SurveyError;
using firmware::SurveyFailure;
using firmware::SurveyFirmware;
using firmware::SurveyResult;
using fwcommon::ByteSource;
using fwcommon::FileSource;

namespace {

void PrintUsage(std::FILE* out) {
  std::fputs("Version:1.00.006\r\n", out);
  std::fputs("Usage: libsurvey FILE\r\n", out);
  std::fputs("Check all used library version info from FILE (firmware bin file).\r\n", out);
  std::fputs("\r\n", out);
}

constexpr fwcommon::ToolVoice kVoice{"libsurvey", "\r\n", "\n"};

enum Option { kFormat };

constexpr fwcommon::OptionSpec kOptions[] = {
    {kFormat, '\0', "format", "FORMAT", "table (the default), json, csv or cyclonedx"},
    fwcommon::kHelpOptionSpec,
    fwcommon::kVersionOptionSpec,
};

// The usage block, which ends in an empty line, then every option.
void PrintHelp(std::FILE* out) {
  PrintUsage(out);
  fwcommon::PrintOptionsHelp(out, kOptions, kVoice.HelpLineEnd);
}

// What a run that is neither help, version nor a mistake does.
enum class Request {
  List,
  HelpWord,  // "?", "/h" or "/?" in place of the file: the usage block, as ever
  Usage,     // not exactly one file
};

struct CommandLine {
  fwcommon::ReadCommandLineResult Read;
  Request What = Request::Usage;
  const char* Path = nullptr;
  ListingFormat Format = ListingFormat::Table;
};

// Takes one of libsurvey's own options into `line`; what is wrong with it, or nothing.
std::string TakeOption(const fwcommon::CommandLineItem& option, std::optional<ListingFormat>& format) {
  switch (option.Option->Id) {
    case kFormat:
      if (format) return "option --format is given twice";
      format = ParseListingFormat(option.Value);
      if (!format) {
        return "unknown format: " + std::string(option.Value) + "; the formats are table, json, csv and cyclonedx";
      }
      break;
  }
  return {};
}

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  std::optional<ListingFormat> format;
  line.Read = fwcommon::ReadCommandLine(kOptions, argc, argv, [&](const fwcommon::CommandLineItem& option) {
    return TakeOption(option, format);
  });
  const std::vector<fwcommon::CommandLineItem>& files = line.Read.Operands;
  if (files.size() != 1) return line;
  // After "--" a help word is a file's name.
  if (fwcommon::IsHelpWord(files.front())) {
    line.What = Request::HelpWord;
    return line;
  }
  line.What = Request::List;
  line.Path = files.front().Operand.data();
  line.Format = format.value_or(ListingFormat::Table);
  return line;
}

// The time stamp and serial number of the bill of materials, chosen before
// the file is read so that a wrong SOURCE_DATE_EPOCH costs no reading.
std::optional<SbomStamps> ChooseStamps(std::FILE* out) {
  const char* const sourceDateEpoch = std::getenv("SOURCE_DATE_EPOCH");
  std::optional<SbomStamps> stamps = ChooseSbomStamps(sourceDateEpoch, static_cast<std::int64_t>(std::time(nullptr)));
  if (stamps) return stamps;
  if (sourceDateEpoch != nullptr && *sourceDateEpoch != '\0') {
    std::fprintf(out,
                 "SOURCE_DATE_EPOCH is not a count of seconds from 1970-01-01 00:00:00 UTC to the end of the "
                 "year 9999: %s\r\n",
                 sourceDateEpoch);
  } else {
    std::fputs("the system clock is outside the years 1970 to 9999: set SOURCE_DATE_EPOCH.\r\n", out);
  }
  return std::nullopt;
}

ListingRow ListingRowOf(const LibVersionRecord& record) {
  return {record.LibName, record.LibVersion, record.BuildDateTime, GetLibRevision(record)};
}

// Writes the records one by one, and stops at the first that the output
// refuses: the rest would be lost as well.
void WriteListing(ListingWriter& writer, const LibVersionList& records, const ListingOutput& output) {
  writer.Begin();
  for (std::size_t row = 0; row < records.Count() && !output.Failed(); ++row) {
    writer.Row(ListingRowOf(records.Record(row)));
  }
  writer.End();
}

void WriteListing(ListingFormat format, const LibVersionList& records, const ImageFacts& image,
                  const std::optional<SbomStamps>& stamps, std::FILE* out) {
  FileSink sink(out);
  ListingOutput output(sink);
  switch (format) {
    case ListingFormat::Json: {
      JsonListingWriter writer(output, image);
      WriteListing(writer, records, output);
      break;
    }
    case ListingFormat::Csv: {
      CsvListingWriter writer(output, image);
      WriteListing(writer, records, output);
      break;
    }
    case ListingFormat::CycloneDx: {
      CycloneDxWriter writer(output, image, *stamps, fwcommon::kProjectVersion);
      WriteListing(writer, records, output);
      break;
    }
    case ListingFormat::Table:
      break;
  }
  output.Flush();
}

// "libsurvey: PATH: REASON" on standard error, in the system's words, for a
// file that could not be opened or read; after the message on standard
// output where both streams go to one place.
void PrintSystemReason(std::FILE* out, std::FILE* err, const char* path, fwcommon::SystemError error) {
  std::fflush(out);
  std::fprintf(err, "libsurvey: %s: %s\n", path, fwcommon::DescribeSystemError(error).c_str());
}

int ListRecords(const CommandLine& line, std::FILE* out, std::FILE* err,
                const fwcommon::ParallelReadPolicy& parallel) {
  const char* const path = line.Path;
  const bool withHash = line.Format == ListingFormat::CycloneDx;
  std::optional<SbomStamps> stamps;
  if (withHash) {
    stamps = ChooseStamps(out);
    if (!stamps) return kExitFailed;
  }

  FileSource file(path);
  if (!file.Open()) {
    PrintSurveyFailure(SurveyFailure{SurveyError::OpenFailed}, path, out);
    PrintSystemReason(out, err, path, file.Failure());
    return kExitFailed;
  }
  // Only the bill of materials pays for the hash.
  std::optional<HashedSource> hashed;
  if (withHash) hashed.emplace(file);
  ByteSource& source = hashed ? static_cast<ByteSource&>(*hashed) : file;
  const SurveyResult result = SurveyFirmware(source, parallel);
  if (!result.Survey) {
    PrintSurveyFailure(result.Failure, path, out);
    if (result.Failure.Error == SurveyError::ReadFailed) PrintSystemReason(out, err, path, file.Failure());
    return kExitFailed;
  }
  const FirmwareSurvey& survey = *result.Survey;
  if (line.Format == ListingFormat::Table) {
    PrintLibVersionTable(survey.Records, survey.Compressed, out);
    return kExitListed;
  }

  ImageFacts image{path, survey.Compressed, ""};
  if (hashed) {
    const InputError error = hashed->ReadToEnd();
    if (error != InputError::None) {
      PrintSurveyFailure(InputFailure(error), path, out);
      if (error == InputError::ReadFailed) PrintSystemReason(out, err, path, file.Failure());
      return kExitFailed;
    }
    if (const std::optional<Sha256Digest> digest = hashed->Finish()) image.Sha256Hex = ToLowerHex(*digest);
  }
  WriteListing(line.Format, survey.Records, image, stamps, out);
  return kExitListed;
}

// The survey reports the memory it cannot have as a value. The few small
// texts around a listing (the stamps, the file's facts, the serial number)
// are all had before its first byte is written, and the writers need no more
// than their fixed buffer, so a listing is never cut short for memory.
int ListRecordsOrReportMemory(const CommandLine& line, std::FILE* out, std::FILE* err,
                              const fwcommon::ParallelReadPolicy& parallel) {
  try {
    return ListRecords(line, out, err, parallel);
  } catch (const std::bad_alloc&) {
    std::fputs("not enough memory to write the listing.\r\n", out);
    return kExitFailed;
  }
}

}  // namespace

int RunLibSurvey(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                 const fwcommon::ParallelReadPolicy& parallel) {
  const CommandLine line = ReadCommandLine(argc, argv);
  if (const std::optional<int> status =
          fwcommon::AnswerCommonRequest(line.Read, kVoice, PrintHelp, kExitFailed, out, err)) {
    return *status;
  }
  switch (line.What) {
    case Request::HelpWord:
      PrintUsage(out);
      return kExitUsage;
    case Request::Usage:
      PrintUsage(out);
      return kExitFailed;
    case Request::List:
      break;
  }
  const int status = ListRecordsOrReportMemory(line, out, err, parallel);
  // A listing cut short by a full disk or a closed pipe is no listing.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fputs("libsurvey: the listing could not be written to standard output.\n", err);
    return kExitFailed;
  }
  return status;
}

}  // namespace libsurvey
