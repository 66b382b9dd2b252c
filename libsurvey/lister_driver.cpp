#include "libsurvey/lister_driver.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/memory_budget.h"
#include "fwtools_version.h"
#include "libsurvey/diff_formats.h"
#include "libsurvey/image_listing.h"
#include "libsurvey/library_diff.h"
#include "libsurvey/listing_formats.h"
#include "libsurvey/sha2.h"
#include "libsurvey/version_report.h"

namespace libsurvey {
namespace {

void PrintUsage(std::FILE* out) {
  std::fputs("Version:1.00.006\r\n", out);
  std::fputs("Usage: libsurvey FILE\r\n", out);
  std::fputs("Check all used library version info from FILE (firmware bin file).\r\n", out);
  std::fputs("\r\n", out);
}

constexpr fwcommon::ToolVoice kVoice{"libsurvey", "\r\n", "\n"};

enum Option { kFormat, kDiff, kMaxMemory, kSupplier, kAuthor, kFirmwareName, kFirmwareVersion };

constexpr fwcommon::OptionSpec kOptions[] = {
    {kFormat, '\0', "format", "FORMAT", "table (the default), json, csv or cyclonedx"},
    {kDiff, '\0', "diff", "", "compare the libraries of two images: libsurvey --diff OLD NEW"},
    {kMaxMemory, '\0', "max-memory", "SIZE", "the memory budget of unpacking and listing (128M by default)"},
    {kSupplier, '\0', "supplier", "NAME", "cyclonedx: who supplies the image and its libraries"},
    {kAuthor, '\0', "author", "NAME", "cyclonedx: who wrote the bill of materials"},
    {kFirmwareName, '\0', "firmware-name", "NAME", "cyclonedx: the image's name (by default the file's)"},
    {kFirmwareVersion, '\0', "firmware-version", "TEXT", "cyclonedx: the image's version"},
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
  Diff,
  HelpWord,  // "?", "/h" or "/?" in place of the file: the usage block, as ever
  Usage,     // a table of other than one file
};

struct CommandLine {
  fwcommon::ReadCommandLineResult Read;
  Request What = Request::Usage;
  std::vector<const char*> Paths;
  ListingFormat Format = ListingFormat::Table;
  SbomOptions Sbom;
  std::uint64_t MaxMemory = fwcommon::kDefaultMemoryBudget;
};

// The options as they are read, before what goes together is checked.
struct GivenOptions {
  std::optional<ListingFormat> Format;
  bool Diff = false;
  std::optional<std::uint64_t> MaxMemory;
  SbomOptions Sbom;
};

// The text that an option of the bill of materials sets; null for the others.
std::string SbomOptions::*SbomText(int option) {
  switch (option) {
    case kSupplier:
      return &SbomOptions::Supplier;
    case kAuthor:
      return &SbomOptions::Author;
    case kFirmwareName:
      return &SbomOptions::FirmwareName;
    case kFirmwareVersion:
      return &SbomOptions::FirmwareVersion;
  }
  return nullptr;
}

// Takes one of libsurvey's own options; what is wrong with it, or nothing.
std::string TakeOption(const fwcommon::CommandLineItem& option, GivenOptions& given) {
  const int id = option.Option->Id;
  const std::string givenTwice = "option " + option.Written + " is given twice";
  if (id == kFormat) {
    if (given.Format) return givenTwice;
    given.Format = ParseListingFormat(option.Value);
    if (!given.Format) {
      return "unknown format: " + std::string(option.Value) + "; the formats are table, json, csv and cyclonedx";
    }
  } else if (id == kDiff) {
    if (given.Diff) return givenTwice;
    given.Diff = true;
  } else if (id == kMaxMemory) {
    if (given.MaxMemory) return givenTwice;
    given.MaxMemory = fwcommon::ParseMemorySize(option.Value);
    if (!given.MaxMemory) return fwcommon::MemorySizeMistake(option.Value);
  } else if (std::string SbomOptions::*const member = SbomText(id)) {
    std::string& text = given.Sbom.*member;
    // A text is never empty once given, so an empty one is one not given yet.
    if (!text.empty()) return givenTwice;
    if (option.Value.empty()) return "option " + option.Written + " needs a value";
    if (id == kFirmwareVersion && CountValidUtf8CodePoints(option.Value) > kMaxSbomVersionLength) {
      return "option --firmware-version is longer than the 1024 characters that CycloneDX allows";
    }
    text = option.Value;
  }
  return {};
}

// What the options and the count of files ask for together; a mistake as a
// text. Only the table keeps the legacy usage for a count other than one.
std::string ChooseRequest(const GivenOptions& given, std::size_t files, Request& what) {
  const ListingFormat format = given.Format.value_or(ListingFormat::Table);
  if (format != ListingFormat::CycloneDx) {
    for (const fwcommon::OptionSpec& option : kOptions) {
      const std::string SbomOptions::*const member = SbomText(option.Id);
      if (member != nullptr && !(given.Sbom.*member).empty()) {
        return "option --" + std::string(option.Long) + " needs --format=cyclonedx";
      }
    }
  }
  if (given.Diff) {
    if (format == ListingFormat::CycloneDx) return "option --diff does not go with --format=cyclonedx";
    if (files != 2) return "option --diff needs two files, OLD and NEW";
    what = Request::Diff;
    return {};
  }
  if (format == ListingFormat::Table) {
    what = files == 1 ? Request::List : Request::Usage;
    return {};
  }
  if (files == 0) return "no file given";
  if (format == ListingFormat::CycloneDx && files > 1) return "--format=cyclonedx describes one file";
  what = Request::List;
  return {};
}

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  GivenOptions given;
  line.Read = fwcommon::ReadCommandLine(kOptions, argc, argv, [&](const fwcommon::CommandLineItem& option) {
    return TakeOption(option, given);
  });
  if (line.Read.What != fwcommon::ReadCommandLineResult::Request::Run) return line;
  const std::vector<fwcommon::CommandLineItem>& files = line.Read.Operands;
  // After "--" a help word is a file's name.
  if (files.size() == 1 && fwcommon::IsHelpWord(files.front())) {
    line.What = Request::HelpWord;
    return line;
  }
  if (std::string why = ChooseRequest(given, files.size(), line.What); !why.empty()) {
    line.Read.SetMistake(std::move(why));
    return line;
  }
  for (const fwcommon::CommandLineItem& file : files) line.Paths.push_back(file.Operand.data());
  line.Format = given.Format.value_or(ListingFormat::Table);
  line.Sbom = std::move(given.Sbom);
  line.MaxMemory = given.MaxMemory.value_or(fwcommon::kDefaultMemoryBudget);
  return line;
}

// "libsurvey: PATH: MESSAGE" for a file that could not be listed.
void PrintFileFailure(std::FILE* err, std::string_view path, std::string_view message) {
  std::fprintf(err, "libsurvey: %.*s: %.*s\n", static_cast<int>(path.size()), path.data(),
               static_cast<int>(message.size()), message.data());
}

// The time stamp and serial number of the bill of materials, chosen before
// the file is read so that a wrong SOURCE_DATE_EPOCH costs no reading.
std::optional<SbomStamps> ChooseStamps(std::FILE* err) {
  const char* const sourceDateEpoch = std::getenv("SOURCE_DATE_EPOCH");
  std::optional<SbomStamps> stamps = ChooseSbomStamps(sourceDateEpoch, static_cast<std::int64_t>(std::time(nullptr)));
  if (stamps) return stamps;
  if (sourceDateEpoch != nullptr && *sourceDateEpoch != '\0') {
    std::fprintf(err,
                 "libsurvey: SOURCE_DATE_EPOCH is not a count of seconds from 1970-01-01 00:00:00 UTC to the end "
                 "of the year 9999: %s\n",
                 sourceDateEpoch);
  } else {
    std::fputs("libsurvey: the system clock is outside the years 1970 to 9999: set SOURCE_DATE_EPOCH.\n", err);
  }
  return std::nullopt;
}

// Work past the memory budget stops the run at once, in every format, with
// its one message on standard error and nothing on standard output.
int StopOverBudget(std::FILE* err, const ListedImage& image) {
  PrintFileFailure(err, image.Facts.FilePath, FailureLine(image));
  return kExitFailed;
}

// The legacy run: one file, its table or its message on standard output.
// The table's failure keeps its legacy message on standard output, and says
// on standard error, as the other listings do, which file failed and why.
int ListAsTable(const char* path, std::FILE* out, std::FILE* err, const fwcommon::ParallelReadPolicy& parallel,
                fwcommon::MemoryBudget& budget) {
  const ListedImage image = ListImage(path, ImageHashes::None, parallel, budget);
  if (image.OverBudget()) return StopOverBudget(err, image);
  if (!image.Survey) {
    std::fputs(image.Failure.c_str(), out);
    std::fflush(out);
    PrintFileFailure(err, path, FailureLine(image));
    return kExitFailed;
  }
  PrintLibVersionTable(image.Survey->Records, image.Survey->Compressed, out);
  return kExitListed;
}

std::unique_ptr<ListingWriter> MakeListingWriter(const CommandLine& line, ListingOutput& output,
                                                 const std::optional<SbomStamps>& stamps) {
  switch (line.Format) {
    case ListingFormat::Json:
      return std::make_unique<JsonListingWriter>(output, line.Paths.size() > 1);
    case ListingFormat::Csv:
      return std::make_unique<CsvListingWriter>(output);
    case ListingFormat::CycloneDx:
      return std::make_unique<CycloneDxWriter>(output, *stamps, fwcommon::kProjectVersion, line.Sbom);
    case ListingFormat::Table:
      break;
  }
  return nullptr;
}

const char* FormatOption(ListingFormat format) {
  switch (format) {
    case ListingFormat::Table:
      return "--format=table";
    case ListingFormat::Json:
      return "--format=json";
    case ListingFormat::Csv:
      return "--format=csv";
    case ListingFormat::CycloneDx:
      return "--format=cyclonedx";
  }
  return "";
}

ImageHashes HashesOf(ListingFormat format) {
  switch (format) {
    case ListingFormat::Json:
      return ImageHashes::Sha256;
    case ListingFormat::CycloneDx:
      return ImageHashes::Sha256AndSha512;
    case ListingFormat::Table:
    case ListingFormat::Csv:
      break;
  }
  return ImageHashes::None;
}

// Whether the digests that `hashes` asks for can be made, told before any
// output, so that a listing is never cut short or left without them: the
// table needs none and runs where libcrypto is missing.
bool DigestsCanBeMade(ImageHashes hashes, const char* request, std::FILE* err) {
  if (hashes == ImageHashes::None) return true;
  const std::string missing = Sha2Unavailable();
  if (missing.empty()) return true;
  std::fprintf(err, "libsurvey: %s needs %s: %s\n", request,
               hashes == ImageHashes::Sha256 ? "SHA-256" : "SHA-256 and SHA-512",
               missing.c_str());
  return false;
}

// The listings for scripts, of one file or several in turn. Every file is
// surveyed before the first byte is written, so that one past the memory
// budget stops the run with nothing written; their records are held
// meanwhile within the one budget. A file that cannot be listed otherwise
// is named on standard error, and in JSON by an error object in its place;
// the others are listed all the same.
int ListForScripts(const CommandLine& line, std::FILE* out, std::FILE* err,
                   const fwcommon::ParallelReadPolicy& parallel, fwcommon::MemoryBudget& budget) {
  if (!DigestsCanBeMade(HashesOf(line.Format), FormatOption(line.Format), err)) return kExitFailed;
  std::optional<SbomStamps> stamps;
  if (line.Format == ListingFormat::CycloneDx) {
    stamps = ChooseStamps(err);
    if (!stamps) return kExitFailed;
  }
  std::vector<ListedImage> images;
  images.reserve(line.Paths.size());
  for (const char* path : line.Paths) {
    images.push_back(ListImage(path, HashesOf(line.Format), parallel, budget));
    const ListedImage& image = images.back();
    if (image.OverBudget()) return StopOverBudget(err, image);
    if (!image.Survey) PrintFileFailure(err, path, FailureLine(image));
  }
  FileSink sink(out);
  ListingOutput output(sink);
  const std::unique_ptr<ListingWriter> writer = MakeListingWriter(line, output, stamps);
  int status = kExitListed;
  writer->Begin();
  for (const ListedImage& image : images) {
    if (image.Survey) {
      writer->Image(image.Facts, RecordRows(image.Survey->Records));
    } else {
      writer->Failure(image.Facts.FilePath, FailureLine(image));
      status = kExitFailed;
    }
    if (output.Failed()) break;
  }
  writer->End();
  output.Flush();
  return status;
}

std::unique_ptr<DiffWriter> MakeDiffWriter(ListingFormat format, ListingOutput& output) {
  switch (format) {
    case ListingFormat::Json:
      return std::make_unique<DiffJsonWriter>(output);
    case ListingFormat::Csv:
      return std::make_unique<DiffCsvWriter>(output);
    case ListingFormat::Table:
    case ListingFormat::CycloneDx:
      break;
  }
  return std::make_unique<DiffTableWriter>(output);
}

// The memory that CompareLibraries may need for the order of the names, at
// most, of images of these many records.
std::uint64_t DiffOrderBytes(std::size_t before, std::size_t after) {
  return 2 * sizeof(std::uint32_t) * (std::uint64_t{before} + after);
}

// Both images are listed, and both held, before the first difference is
// written; so is the memory for the order of their names taken from the
// budget, which the two surveys share. Each that cannot be listed is named
// on standard error; in JSON the first of them is the error object.
int CompareImages(const CommandLine& line, std::FILE* out, std::FILE* err,
                  const fwcommon::ParallelReadPolicy& parallel, fwcommon::MemoryBudget& budget) {
  const ImageHashes hashes = line.Format == ListingFormat::Json ? ImageHashes::Sha256 : ImageHashes::None;
  if (!DigestsCanBeMade(hashes, "--diff --format=json", err)) return kExitFailed;
  const ListedImage before = ListImage(line.Paths[0], hashes, parallel, budget);
  if (before.OverBudget()) return StopOverBudget(err, before);
  const ListedImage after = ListImage(line.Paths[1], hashes, parallel, budget);
  if (after.OverBudget()) return StopOverBudget(err, after);
  fwcommon::BudgetCharge order(budget);
  if (before.Survey && after.Survey) {
    const std::uint64_t bytes = DiffOrderBytes(before.Survey->Records.Count(), after.Survey->Records.Count());
    if (!order.Resize(bytes)) {
      std::fprintf(err, "libsurvey: %s\n",
                   fwcommon::DescribeBudgetExceeded("comparing the libraries", order.NeedWith(bytes), budget.Limit())
                       .c_str());
      return kExitFailed;
    }
  }
  FileSink sink(out);
  ListingOutput output(sink);
  const std::unique_ptr<DiffWriter> writer = MakeDiffWriter(line.Format, output);
  if (!before.Survey || !after.Survey) {
    bool first = true;
    for (const ListedImage* image : {&before, &after}) {
      if (image->Survey) continue;
      const std::string message = FailureLine(*image);
      PrintFileFailure(err, image->Facts.FilePath, message);
      if (first) writer->Failure(image->Facts.FilePath, message);
      first = false;
    }
    output.Flush();
    return kExitFailed;
  }
  writer->Begin(before.Facts, after.Facts);
  const DiffCounts counts =
      CompareLibraries(RecordRows(before.Survey->Records), RecordRows(after.Survey->Records),
                       [&writer](const LibraryDifference& difference) { writer->Difference(difference); });
  writer->End(counts);
  output.Flush();
  return counts.Same() ? kExitSame : kExitDiffer;
}

// The survey reports the memory it cannot have as a value. The few small
// texts around a listing (the stamps, the file's facts, the serial number)
// are all had before its first byte is written, and the writers need no more
// than their fixed buffer, so a listing is never cut short for memory; a
// comparison needs the order of both images' names first.
int RunRequest(const CommandLine& line, std::FILE* out, std::FILE* err,
               const fwcommon::ParallelReadPolicy& parallel) {
  const bool table = line.What == Request::List && line.Format == ListingFormat::Table;
  fwcommon::MemoryBudget budget(line.MaxMemory);
  try {
    if (line.What == Request::Diff) return CompareImages(line, out, err, parallel, budget);
    if (table) return ListAsTable(line.Paths.front(), out, err, parallel, budget);
    return ListForScripts(line, out, err, parallel, budget);
  } catch (const std::bad_alloc&) {
    if (table) {
      std::fputs("not enough memory to write the listing.\r\n", out);
    } else {
      std::fputs(line.What == Request::Diff ? "libsurvey: not enough memory to compare the libraries.\n"
                                            : "libsurvey: not enough memory to write the listing.\n",
                 err);
    }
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
      // The legacy usage, and on standard error what was wrong with the command line.
      PrintUsage(out);
      std::fflush(out);
      fwcommon::PrintMistake(err, kVoice,
                             line.Read.Operands.empty()
                                 ? "no file given"
                                 : "the table lists one file; --format=json or --format=csv lists several");
      return kExitFailed;
    case Request::List:
    case Request::Diff:
      break;
  }
  const int status = RunRequest(line, out, err, parallel);
  // A listing cut short by a full disk or a closed pipe is no listing.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fputs("libsurvey: the listing could not be written to standard output.\n", err);
    return kExitFailed;
  }
  return status;
}

}  // namespace libsurvey
