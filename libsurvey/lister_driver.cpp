#include "libsurvey/lister_driver.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/memory_budget.h"
#include "fwtools_version.h"
#include "libsurvey/component_map.h"
#include "libsurvey/diff_formats.h"
#include "libsurvey/image_listing.h"
#include "libsurvey/library_diff.h"
#include "libsurvey/listing_formats.h"
#include "libsurvey/markdown_formats.h"
#include "libsurvey/sbom_formats.h"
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

enum Option {
  kFormat,
  kDiff,
  kMaxMemory,
  kComponents,
  kSupplier,
  kAuthor,
  kFirmwareName,
  kFirmwareVersion,
  kProductName,
  kProductVersion,
  kInputFormat,
  kFill,
  kBase
};

constexpr fwcommon::OptionSpec kOptions[] = {
    {kFormat, '\0', "format", "FORMAT", "table (the default), json, csv, markdown, cyclonedx, spdx or spdx3"},
    {kDiff, '\0', "diff", "", "compare the libraries of two images: libsurvey --diff OLD NEW"},
    {kMaxMemory, '\0', "max-memory", "SIZE", "the memory budget of unpacking and listing (128M by default)"},
    {kComponents, '\0', "components", "FILE", "sbom: the map of suppliers, licences, purls and CPEs"},
    {kSupplier, '\0', "supplier", "NAME", "sbom: who supplies the image and its libraries"},
    {kAuthor, '\0', "author", "NAME", "sbom: who wrote it, \"NAME <EMAIL>\" or a URL"},
    {kFirmwareName, '\0', "firmware-name", "NAME", "sbom: the image's name (by default the file's)"},
    {kFirmwareVersion, '\0', "firmware-version", "TEXT", "sbom: the image's version"},
    {kProductName, '\0', "product-name", "NAME", "sbom: the product of a release of images"},
    {kProductVersion, '\0', "product-version", "TEXT", "sbom: the product's version"},
    {kInputFormat, '\0', "input-format", "FORMAT",
     "read FILE as binary, elf, ihex or srec, whatever its name (.elf .hex .srec ... by default)"},
    {kFill, '\0', "fill", "BYTE", "fill the gaps of a load file's image with BYTE (default 0)"},
    {kBase, '\0', "base", "ADDR", "start a load file's image at ADDR, not at its lowest address"},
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
  std::string ComponentsPath;  // empty: no map
  std::uint64_t MaxMemory = fwcommon::kDefaultMemoryBudget;
  ImageInput Input;
};

// The options as they are read, before what goes together is checked.
struct GivenOptions {
  std::optional<ListingFormat> Format;
  bool Diff = false;
  std::optional<std::uint64_t> MaxMemory;
  SbomOptions Sbom;
  std::string ComponentsPath;
  ImageInput Input;
  bool FillGiven = false;
};

bool IsBillOfMaterials(ListingFormat format) {
  return format == ListingFormat::CycloneDx || format == ListingFormat::Spdx || format == ListingFormat::Spdx3;
}

std::string_view FormatName(ListingFormat format) {
  switch (format) {
    case ListingFormat::Table:
      return "table";
    case ListingFormat::Json:
      return "json";
    case ListingFormat::Csv:
      return "csv";
    case ListingFormat::Markdown:
      return "markdown";
    case ListingFormat::CycloneDx:
      return "cyclonedx";
    case ListingFormat::Spdx:
      return "spdx";
    case ListingFormat::Spdx3:
      break;
  }
  return "spdx3";
}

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
    case kProductName:
      return &SbomOptions::ProductName;
    case kProductVersion:
      return &SbomOptions::ProductVersion;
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
      return "unknown format: " + std::string(option.Value) +
             "; the formats are table, json, csv, markdown, cyclonedx, spdx and spdx3";
    }
  } else if (id == kDiff) {
    if (given.Diff) return givenTwice;
    given.Diff = true;
  } else if (id == kMaxMemory) {
    if (given.MaxMemory) return givenTwice;
    given.MaxMemory = fwcommon::ParseMemorySize(option.Value);
    if (!given.MaxMemory) return fwcommon::MemorySizeMistake(option.Value);
  } else if (id == kComponents) {
    if (!given.ComponentsPath.empty()) return givenTwice;
    if (option.Value.empty()) return "option --components needs a value";
    given.ComponentsPath = option.Value;
  } else if (id == kInputFormat) {
    if (given.Input.Format) return givenTwice;
    given.Input.Format = firmware::FormatByName(option.Value);
    if (!given.Input.Format) {
      return "unknown input format: " + std::string(option.Value) + "; the formats are binary, elf, ihex and srec";
    }
  } else if (id == kFill) {
    if (given.FillGiven) return givenTwice;
    const std::optional<std::uint8_t> fill = firmware::ParseFillByte(option.Value);
    if (!fill) return "invalid fill byte '" + std::string(option.Value) + "': 0 to 255, decimal or 0x hexadecimal";
    given.Input.Flat.Fill = *fill;
    given.FillGiven = true;
  } else if (id == kBase) {
    if (given.Input.Flat.Base) return givenTwice;
    given.Input.Flat.Base = firmware::ParseLoadAddress(option.Value);
    if (!given.Input.Flat.Base) {
      return "invalid base address '" + std::string(option.Value) + "': decimal or 0x hexadecimal";
    }
  } else if (std::string SbomOptions::*const member = SbomText(id)) {
    std::string& text = given.Sbom.*member;
    // A text is never empty once given, so an empty one is one not given yet.
    if (!text.empty()) return givenTwice;
    if (option.Value.empty()) return "option " + option.Written + " needs a value";
    if ((id == kFirmwareVersion || id == kProductVersion) &&
        CountValidUtf8CodePoints(option.Value) > kMaxSbomVersionLength) {
      return "option " + option.Written + " is longer than the 1024 characters that CycloneDX allows";
    }
    text = option.Value;
  }
  return {};
}

std::string OneFileMistake(ListingFormat format) {
  return "--format=" + std::string(FormatName(format)) +
         " describes one file, or with --product-name a release of several";
}

// What the options and the count of files ask for together; a mistake as a
// text. Only the table keeps the legacy usage for a count other than one.
std::string ChooseRequest(const GivenOptions& given, std::size_t files, Request& what) {
  const ListingFormat format = given.Format.value_or(ListingFormat::Table);
  if (!IsBillOfMaterials(format)) {
    for (const fwcommon::OptionSpec& option : kOptions) {
      const std::string SbomOptions::*const member = SbomText(option.Id);
      if ((member != nullptr && !(given.Sbom.*member).empty()) ||
          (option.Id == kComponents && !given.ComponentsPath.empty())) {
        return "option --" + std::string(option.Long) + " needs --format=cyclonedx, spdx or spdx3";
      }
    }
  }
  if (given.Diff) {
    if (IsBillOfMaterials(format)) {
      return "option --diff does not go with --format=" + std::string(FormatName(format));
    }
    if (files != 2) return "option --diff needs two files, OLD and NEW";
    what = Request::Diff;
    return {};
  }
  if (format == ListingFormat::Table) {
    what = files == 1 ? Request::List : Request::Usage;
    return {};
  }
  if (files == 0) return "no file given";
  if (IsBillOfMaterials(format) && files > 1) {
    // The map may name the product; whether it does is known once it is read.
    if (given.Sbom.ProductName.empty() && given.ComponentsPath.empty()) return OneFileMistake(format);
    for (const char* option : {"firmware-name", "firmware-version"}) {
      const bool named = std::string_view(option) == "firmware-name" ? !given.Sbom.FirmwareName.empty()
                                                                      : !given.Sbom.FirmwareVersion.empty();
      if (named) return "option --" + std::string(option) + " describes one image; of several, each has its file's name";
    }
  }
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
  line.ComponentsPath = std::move(given.ComponentsPath);
  line.MaxMemory = given.MaxMemory.value_or(fwcommon::kDefaultMemoryBudget);
  line.Input = given.Input;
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
int ListAsTable(const char* path, const ImageInput& input, std::FILE* out, std::FILE* err,
                const fwcommon::ParallelReadPolicy& parallel, fwcommon::MemoryBudget& budget) {
  const ListedImage image = ListImage(path, ImageHashes::None, parallel, budget, input);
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

std::unique_ptr<ListingWriter> MakeListingWriter(const CommandLine& line, ListingOutput& output) {
  switch (line.Format) {
    case ListingFormat::Json:
      return std::make_unique<JsonListingWriter>(output, line.Paths.size() > 1);
    case ListingFormat::Csv:
      return std::make_unique<CsvListingWriter>(output);
    case ListingFormat::Markdown:
      return std::make_unique<MarkdownListingWriter>(output, line.Paths.size() > 1);
    case ListingFormat::CycloneDx:
    case ListingFormat::Spdx:
    case ListingFormat::Spdx3:
    case ListingFormat::Table:
      break;
  }
  return nullptr;
}

std::unique_ptr<SbomWriter> MakeSbomWriter(ListingFormat format, ListingOutput& output, const SbomStamps& stamps,
                                           SbomOptions options) {
  switch (format) {
    case ListingFormat::Spdx:
      return std::make_unique<SpdxWriter>(output, stamps, fwcommon::kProjectVersion, std::move(options));
    case ListingFormat::Spdx3:
      return std::make_unique<Spdx3Writer>(output, stamps, fwcommon::kProjectVersion, std::move(options));
    default:
      break;
  }
  return std::make_unique<CycloneDxWriter>(output, stamps, fwcommon::kProjectVersion, std::move(options));
}

const char* FormatOption(ListingFormat format) {
  switch (format) {
    case ListingFormat::Table:
      return "--format=table";
    case ListingFormat::Json:
      return "--format=json";
    case ListingFormat::Csv:
      return "--format=csv";
    case ListingFormat::Markdown:
      return "--format=markdown";
    case ListingFormat::CycloneDx:
      return "--format=cyclonedx";
    case ListingFormat::Spdx:
      return "--format=spdx";
    case ListingFormat::Spdx3:
      return "--format=spdx3";
  }
  return "";
}

ImageHashes HashesOf(ListingFormat format) {
  switch (format) {
    case ListingFormat::Json:
      return ImageHashes::Sha256;
    case ListingFormat::CycloneDx:
    case ListingFormat::Spdx:
    case ListingFormat::Spdx3:
      return ImageHashes::Sha256AndSha512;
    case ListingFormat::Table:
    case ListingFormat::Csv:
    case ListingFormat::Markdown:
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
  std::vector<ListedImage> images;
  images.reserve(line.Paths.size());
  for (const char* path : line.Paths) {
    images.push_back(ListImage(path, HashesOf(line.Format), parallel, budget, line.Input));
    const ListedImage& image = images.back();
    if (image.OverBudget()) return StopOverBudget(err, image);
    if (!image.Survey) PrintFileFailure(err, path, FailureLine(image));
  }
  FileSink sink(out);
  ListingOutput output(sink);
  const std::unique_ptr<ListingWriter> writer = MakeListingWriter(line, output);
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

// A text of the records or the map for a line of standard error: a byte
// below the blank, and DEL, as '?', so that no name can end the line or
// steer the terminal.
std::string PrintableText(std::string_view text) {
  std::string printable(text);
  for (char& c : printable) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return printable;
}

// Names each library that the map does not name on standard error, once per
// name, and each entry of the map that no library of the images matches.
class MapCoverage {
 public:
  explicit MapCoverage(const ComponentMap& map) : map_(map), matched_(map.Libraries().size(), false) {}

  // The rows' texts are views of records that stay held until the document
  // is written, and so may the names reported.
  void Check(std::string_view path, const ListingRows& rows, std::FILE* err) {
    std::optional<std::string_view> previous;  // the name that was not in the map last
    for (std::size_t i = 0; i < rows.Count(); ++i) {
      const ListingRow row = rows.Row(i);
      if (const std::optional<std::size_t> entry = map_.Find(row.LibName, row.LibVersion)) {
        matched_[*entry] = true;
        continue;
      }
      // Equal names stand side by side in the table's order: a run of one
      // name costs nothing to remember.
      if (previous == row.LibName) continue;
      previous = row.LibName;
      if (reported_.insert(row.LibName).second) {
        std::fprintf(err, "libsurvey: %s: library %s is not in the component map\n", PrintableText(path).c_str(),
                     PrintableText(row.LibName).c_str());
      }
    }
  }

  void ReportUnmatched(std::string_view mapPath, std::FILE* err) const {
    for (std::size_t i = 0; i < matched_.size(); ++i) {
      if (matched_[i]) continue;
      std::fprintf(err, "libsurvey: %s: entry %s of the component map matches no library\n",
                   PrintableText(mapPath).c_str(), PrintableText(map_.Libraries()[i].Key).c_str());
    }
  }

 private:
  const ComponentMap& map_;
  std::vector<bool> matched_;
  std::set<std::string_view> reported_;
};

// A bill of materials of one image, or of a release of several: every image
// is listed, and held within the one budget, before the first byte is
// written, so that a file that cannot be listed leaves no document at all.
int ListBillOfMaterials(const CommandLine& line, std::FILE* out, std::FILE* err,
                        const fwcommon::ParallelReadPolicy& parallel, fwcommon::MemoryBudget& budget) {
  if (!DigestsCanBeMade(ImageHashes::Sha256AndSha512, FormatOption(line.Format), err)) return kExitFailed;
  const std::optional<SbomStamps> stamps = ChooseStamps(err);
  if (!stamps) return kExitFailed;
  std::optional<ComponentMap> map;
  if (!line.ComponentsPath.empty()) {
    LoadedComponentMap loaded = LoadComponentMap(line.ComponentsPath.c_str());
    if (!loaded.Map) {
      std::fprintf(err, "libsurvey: %s\n", loaded.Failure.c_str());
      return kExitFailed;
    }
    map = std::move(loaded.Map);
  }
  SbomOptions options = line.Sbom;
  options.Components = map ? &*map : nullptr;
  const bool product = !options.ProductName.empty() || (map && !map->Product().Name.empty());
  if (!options.ProductVersion.empty() && !product) {
    fwcommon::PrintMistake(err, kVoice, "option --product-version needs --product-name");
    return kExitFailed;
  }
  if (line.Paths.size() > 1 && !product) {
    fwcommon::PrintMistake(err, kVoice, OneFileMistake(line.Format));
    return kExitFailed;
  }
  std::vector<ListedImage> images;
  images.reserve(line.Paths.size());
  int status = kExitListed;
  for (const char* path : line.Paths) {
    images.push_back(ListImage(path, ImageHashes::Sha256AndSha512, parallel, budget, line.Input));
    if (images.back().OverBudget()) return StopOverBudget(err, images.back());
    if (!images.back().Survey) {
      PrintFileFailure(err, path, FailureLine(images.back()));
      status = kExitFailed;
    }
  }
  if (status != kExitListed) return status;
  std::vector<RecordRows> rows;
  std::vector<SbomImage> parts;
  rows.reserve(images.size());
  parts.reserve(images.size());
  std::optional<MapCoverage> coverage;
  if (map) coverage.emplace(*map);
  for (const ListedImage& image : images) {
    rows.emplace_back(image.Survey->Records);
    parts.push_back(SbomImage{image.Facts, rows.back()});
    if (coverage) coverage->Check(image.Facts.FilePath, rows.back(), err);
  }
  if (coverage) coverage->ReportUnmatched(line.ComponentsPath, err);
  FileSink sink(out);
  ListingOutput output(sink);
  MakeSbomWriter(line.Format, output, *stamps, std::move(options))->Document(parts);
  output.Flush();
  return kExitListed;
}

std::unique_ptr<DiffWriter> MakeDiffWriter(ListingFormat format, ListingOutput& output) {
  switch (format) {
    case ListingFormat::Json:
      return std::make_unique<DiffJsonWriter>(output);
    case ListingFormat::Csv:
      return std::make_unique<DiffCsvWriter>(output);
    case ListingFormat::Markdown:
      return std::make_unique<DiffMarkdownWriter>(output);
    case ListingFormat::Table:
    case ListingFormat::CycloneDx:
    case ListingFormat::Spdx:
    case ListingFormat::Spdx3:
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
  const ListedImage before = ListImage(line.Paths[0], hashes, parallel, budget, line.Input);
  if (before.OverBudget()) return StopOverBudget(err, before);
  const ListedImage after = ListImage(line.Paths[1], hashes, parallel, budget, line.Input);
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
    if (table) return ListAsTable(line.Paths.front(), line.Input, out, err, parallel, budget);
    if (IsBillOfMaterials(line.Format)) return ListBillOfMaterials(line, out, err, parallel, budget);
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
