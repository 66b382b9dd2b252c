/*
 * Runs the whole check: reads the command line, gets the image, tests its version block and
 * reports. RunImageCheck turns options and operands into a CheckRequest, and CheckImage chooses
 * one of three ways to the image: a raw binary, the flat image of a load file, or the plain image
 * inside a container. Each way feeds the bytes into the report's check data, which keeps the head
 * and the running sums, and then follows the same order: TestBlock, the extra string, SumMatches.
 * A failure on the way is a stage in the report and not an exception or a printed line, so the
 * text and JSON output can both be made from it afterwards.
 */
#include "fwcheck/image_check.h"

#include <cctype>
#include <cerrno>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/command_line.h"
#include "common/byte_source.h"
#include "common/input_file.h"
#include "common/memory_budget.h"
#include "common/printed_text.h"
#include "firmware/block_offset.h"
#include "firmware/elf_image.h"
#include "firmware/flat_image.h"
#include "firmware/firmware_container.h"
#include "firmware/load_file.h"
#include "firmware/unpacked_image.h"
#include "firmware/check_data.h"
#include "firmware/integrity_sums.h"
#include "firmware/version_info.h"
#include "fwcheck/check_report.h"
#include "fwtools_version.h"

namespace fwcheck {

using fwcommon::GetLE32;
using fwcommon::PartedSink;
using fwcommon::ReadImageFile;
using fwcommon::ReadOutcome;
using namespace firmware;
namespace {

// The results of RunImageCheck. The failure value stands for a mismatch, an image that could not
// be checked and a mistake on the command line alike; the reason on the error stream tells them
// apart.
constexpr int kMatch = 0;
constexpr int kFailure = -1;

using fwcommon::OpenFileForReading;

// Uses the 64-bit calls because a plain long has only 32 bits on Windows, where ftell could not
// give the length of a file of 2 GiB or more. Returns -1 on failure, and leaves the file at its
// end.
std::int64_t SeekEndAndTell(std::FILE* f) {
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
  return _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return ftello(f);
#endif
}

void PrintUsage(std::FILE* out, const char* program) {
  std::fputs("Vantorel Binary Check Tool - 1.21 build 2011/08/01\n\n", out);
  std::fprintf(out, "%s <method> <main_bin> <name_baseaddr> <model_name> <pseudo_str>\n", program);
  std::fputs("<method>        : 1. CRC (CRC32) 2. SUM (Checksum)\n", out);
  std::fputs("<main_bin>      : Binary file's filename\n", out);
  std::fputs("<name_baseaddr> : Model name address in binary file (VersionInfo)\n", out);
  std::fputs("<model_name>    : Model name store in binary file (VersionInfo)\n", out);
  std::fputs("<pseudo_str>    : Optional parameter! Use as additional bytes to check\n", out);
  std::fputs("                  CRC or checksum\n", out);
  std::fprintf(out, "Example: %s sum FW38215A.bin 0x50 KR38215 PSEUDOSTR\n", program);
}

}  // namespace

// Works in place and needs a closing NUL. The cast to unsigned char is required because tolower is
// undefined for a negative value, which a plain char above 127 can be.
void ToLowerString(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
}

FileLength GetFileLength(const char* path) {
  fwcommon::OpenedFile opened = OpenFileForReading(path);
  if (!opened.File) return {-1, true, opened.Error};
  // Cleared so that a failure below cannot report an errno left over from an earlier call. The
  // second value in the returned length says whether opening failed, which separates a missing
  // file from one without an end, such as a pipe.
  errno = 0;
  const std::int64_t length = SeekEndAndTell(opened.File.get());
  if (length < 0) return {-1, false, fwcommon::LastErrno()};
  return {length, false, {}};
}

ImageLoad LoadFileData(const char* path, std::size_t length, PartedSink& sink, std::size_t bufferSize,
                       const fwcommon::ParallelReadPolicy& parallel) {
  // The file is opened anew, after GetFileLength has closed its own handle, so opening can fail
  // here even though it worked before. Exactly one part of the result carries the news: the open
  // error, or what the read came to.
  fwcommon::OpenedFile opened = OpenFileForReading(path);
  if (!opened.File) return {opened.Error, {}};
  return {{}, ReadImageFile(opened.File.get(), length, sink, bufferSize, parallel)};
}

// Returns 0 for a match. A blank in the stored name ends the comparison, so the given name only
// has to begin with what stands before it: stored "KR38 " matches a given "KR38215". A stored NUL
// must meet the end of the given name, so "KR38" closed by a NUL does not. With no blank or NUL in
// the field, only the field's bytes are compared. The given name is never read past its NUL,
// because a stored byte that differs from it ends the loop.
int CompareModelName(const std::uint8_t* storedName, const char* givenName) {
  for (std::size_t i = 0; i < kTextFieldSize; ++i) {
    const auto stored = static_cast<char>(storedName[i]);
    if (stored == ' ') return 0;
    if (stored != givenName[i]) return -1;
    if (stored == '\0') return 0;  // both names end here
  }
  return 0;
}

namespace {

// The tests of the block, each ending the check at its stage when it fails.
CheckStage TestBlock(const CheckReport& report) {
  // The order of these tests must stay that of the CheckStage values, because TestsMade works out
  // from the stage alone which tests ran and passed. SumCompared means only that the block passed;
  // the caller still has to compare the sum and set Match.
  const CheckRequest& request = report.Request;
  const std::uint8_t* block = report.Block();
  const auto imageLength = static_cast<std::uint32_t>(report.FileLength);
  if (GetLE32(block + kLengthOffset) != imageLength) return CheckStage::WrongLength;
  // The exact rule takes the padding off the stored name and wants the rest to be equal; the
  // default is the prefix rule of CompareModelName.
  const bool modelMatches = request.ExactModel ? IsExactlyTheModelName(block + kModelNameOffset, request.ModelName)
                                               : CompareModelName(block + kModelNameOffset, request.ModelName) == 0;
  if (!modelMatches) return CheckStage::WrongModelName;
  if (request.CrcMode && !VerifyLengthCheck(block, imageLength)) return CheckStage::LengthCheckFailed;
  return CheckStage::SumCompared;
}

// The CRC was taken with the CRC field counted as zero as it passed; the block
// and the file keep the stored value.
bool SumMatches(const CheckReport& report) {
  // Call only after the extra string was appended, since it counts in both sums. The checksum was
  // summed with its stored field included, so a right image comes out as zero; the CRC is compared
  // with the stored value instead.
  if (!report.Request.CrcMode) return Checksum16(report.Data.WordSum().Value()) == 0;
  return report.Data.Crc().Value() == GetLE32(report.Block() + kCrcOffset);
}

// Takes the image's length and reads the image into the report's check data;
// false, with the stage and the reason in the report, where that fails.
bool ReadImage(CheckReport& report, std::size_t bufferSize, const fwcommon::ParallelReadPolicy& parallel) {
  // When this returns true, the stage still has its starting value; the caller must set it from
  // TestBlock.
  const char* path = report.Request.Path;
  const FileLength length = GetFileLength(path);
  report.FileLength = length.Bytes;
  report.Error = length.Error;
  if (length.Bytes < 0) {
    // Both failures give a negative length, so the flag is needed to choose the stage, and with it
    // the legacy lines.
    report.Stage = length.OpenFailed ? CheckStage::CannotOpenForLength : CheckStage::NoEnd;
    return false;
  }
  // The image length is a signed 32-bit number in the listing and the length test.
  if (length.Bytes > std::numeric_limits<std::int32_t>::max()) {
    report.Stage = CheckStage::TooLarge;
    return false;
  }
  const auto imageLength = static_cast<std::size_t>(length.Bytes);
  // Tested before the file is read, so a file of 10 bytes is turned down without a read and one of
  // 12 goes on.
  if (imageLength % 4 != 0) {
    report.Stage = CheckStage::NotAligned;
    return false;
  }
  const ImageLoad load = LoadFileData(path, imageLength, report.Data, bufferSize, parallel);
  if (load.OpenError) {
    report.Stage = CheckStage::CannotOpenForReading;
    report.Error = load.OpenError;
    return false;
  }
  if (load.Read.Outcome != ReadOutcome::Complete) {
    report.Stage = load.Read.Outcome == ReadOutcome::Failed ? CheckStage::ReadFailed : CheckStage::ReadShort;
    report.Error = load.Read.Error;
    return false;
  }
  // The check data was made for this offset before its end was known to lie in the image. From
  // here on the whole extent that the method reads is known to be there, and TestBlock may use the
  // block.
  if (imageLength < report.Request.BlockOffset + BlockExtent(report.Request.CrcMode)) {
    report.Stage = CheckStage::BlockOutsideFile;
    return false;
  }
  return true;
}

// The load file's flat image, and the block's offset where a symbol names
// it; false, with the stage and the reason in the report, where that fails.
bool ReadFlatImage(CheckReport& report, firmware::FlatImage& image) {
  // A reference into the report: the offset found from a symbol is written into the report's own
  // request and reaches the caller that way.
  CheckRequest& request = report.Request;
  fwcommon::FileSource source(request.Path);
  if (!source.Open()) {
    report.Stage = CheckStage::CannotOpenForLength;
    report.Error = source.Failure();
    return false;
  }
  firmware::LoadFailure failure;
  if (!firmware::ReadLoadFile(source, request.Format, request.Flat, image, failure)) {
    report.Stage = failure.Error == LoadError::ReadFailed && failure.SystemError == 0 ? CheckStage::ReadFailed
                                                                                        : CheckStage::LoadFileBroken;
    report.Error = source.Failure();
    report.LoadProblem = firmware::DescribeLoadFailure(failure);
    return false;
  }
  // Without a symbol the offset from the operands stands, and the flat image is all that was
  // wanted.
  if (request.BlockSymbol == nullptr) return true;
  // Set ahead for all the failures below, which differ only in their text. It stays set on success
  // too, which does no harm because the caller then takes only the request out of this report.
  report.Stage = CheckStage::LoadFileBroken;
  const std::string symbol = std::string("symbol '") + request.BlockSymbol + "'";
  if (request.Format != LoadFileFormat::Elf) {
    report.LoadProblem = "--block-symbol takes the block from an ELF file's symbols; this is " +
                         std::string(firmware::FormatTitle(request.Format));
    return false;
  }
  const std::optional<std::uint64_t> address = firmware::FindElfSymbol(source, request.BlockSymbol, failure);
  const std::uint64_t start = image.StartAddress();
  // An empty address has two meanings: the symbol table could not be read, or it has no such
  // symbol. The failure record is looked at first to tell them apart.
  if (failure.Error != LoadError::None) {
    report.LoadProblem = firmware::DescribeLoadFailure(failure);
  } else if (!address) {
    // The address is compared with the start before anything is subtracted, as the unsigned
    // difference would wrap for a symbol below the image. With a start of 0x8000, a symbol at
    // 0x8050 gives offset 80, while one at 0x8100 lies 256 bytes in and is refused by the next
    // test, even if the image reaches that far.
    report.LoadProblem = "no " + symbol + " in its symbol table";
  } else if (*address < start || *address - start >= image.Length()) {
    report.LoadProblem = fwcommon::Printed("%s at 0x%llX lies outside the image (0x%llX to 0x%llX)", symbol.c_str(),
                                           static_cast<unsigned long long>(*address),
                                           static_cast<unsigned long long>(start),
                                           static_cast<unsigned long long>(start + image.Length()));
  } else if (*address - start > kLargestBlockOffset) {
    report.LoadProblem = fwcommon::Printed("%s lies %llu bytes into the image; the block's offset must be 0 to 255",
                                           symbol.c_str(), static_cast<unsigned long long>(*address - start));
  } else {
    request.BlockOffset = static_cast<std::uint32_t>(*address - start);
    return true;
  }
  return false;
}

// The flat image into the check data, as a raw image is read.
bool FeedFlatImage(CheckReport& report, const firmware::FlatImage& image, std::size_t bufferSize) {
  // From here on the length of the flat image plays the part of the file's length, in the listing
  // and in the length test; the size of the ELF, HEX or S-record file itself does not matter.
  report.FileLength = static_cast<std::int64_t>(image.Length());
  if (image.Length() % 4 != 0) {
    report.Stage = CheckStage::NotAligned;
    return false;
  }
  // At least one byte, because a read into an empty piece brings nothing and the loop would end
  // before the first byte.
  std::vector<std::uint8_t> piece(std::max<std::size_t>(bufferSize, 1));
  firmware::FlatImageSource source(image);
  bool failed = false;
  while (const std::size_t got = source.Read(piece.data(), piece.size(), failed)) report.Data.Consume(piece.data(), got);
  if (image.Length() < report.Request.BlockOffset + BlockExtent(report.Request.CrcMode)) {
    report.Stage = CheckStage::BlockOutsideFile;
    return false;
  }
  return true;
}

// The plain image inside a container (or a plain file), unpacked whole and
// checked as a raw image is.
CheckReport CheckUnpacked(const CheckRequest& request) {
  // Here the offset comes with the request, so one report serves from start to end. The source has
  // to stay open until the unpacking is done.
  CheckReport report(request);
  fwcommon::FileSource source(request.Path);
  if (!source.Open()) {
    report.Stage = CheckStage::CannotOpenForLength;
    report.Error = source.Failure();
    return report;
  }
  std::vector<std::uint8_t> image;
  bool compressed = false;
  firmware::SurveyFailure failure;
  // The budget limits what the unpacking may hold; running over it ends as an unpacking failure
  // with its reason, like a damaged container.
  fwcommon::MemoryBudget budget(request.MaxMemory);
  if (!firmware::UnpackToMemory(source, image, compressed, failure, budget)) {
    report.Stage = CheckStage::LoadFileBroken;
    report.LoadProblem = "--unpack: " + firmware::DescribeUnpackFailure(failure);
    return report;
  }
  report.FileLength = static_cast<std::int64_t>(image.size());
  if (image.size() % 4 != 0) {
    report.Stage = CheckStage::NotAligned;
    return report;
  }
  // The whole image goes in as one piece, which the check data takes like many small ones. It
  // keeps its own head of the image, so the block can still be read after the vector is gone.
  report.Data.Consume(image.data(), image.size());
  if (image.size() < request.BlockOffset + BlockExtent(request.CrcMode)) {
    report.Stage = CheckStage::BlockOutsideFile;
    return report;
  }
  report.Stage = TestBlock(report);
  if (report.Stage != CheckStage::SumCompared) return report;
  // The extra string counts in the CRC or checksum but not in the length, so it goes in after the
  // length tests and must go in before SumMatches.
  report.Data.AppendPseudoString(request.Pseudo);
  report.Match = SumMatches(report);
  return report;
}

CheckReport CheckLoadFile(const CheckRequest& request, std::size_t bufferSize) {
  // A first report only for opening the file. It is returned as it is when that fails; otherwise
  // its request, with the offset that a symbol may have given, starts a second one, because the
  // check data takes the offset when it is made.
  CheckReport opened(request);
  firmware::FlatImage image;
  if (!ReadFlatImage(opened, image)) return opened;
  // The block's offset is known now: the check data is made for it.
  CheckReport report(opened.Request);
  if (!FeedFlatImage(report, image, bufferSize)) return report;
  report.Stage = TestBlock(report);
  if (report.Stage != CheckStage::SumCompared) return report;
  report.Data.AppendPseudoString(report.Request.Pseudo);
  report.Match = SumMatches(report);
  return report;
}

}  // namespace

CheckReport CheckImage(const CheckRequest& request, std::size_t bufferSize,
                       const fwcommon::ParallelReadPolicy& parallel) {
  // Unpacking goes before the format: with --unpack the load file format is not looked at. The
  // parallel policy matters only to the raw path, and the buffer size only to the raw and load
  // file paths.
  if (request.Unpack) return CheckUnpacked(request);
  if (request.Format != LoadFileFormat::Binary) return CheckLoadFile(request, bufferSize);
  CheckReport report(request);
  if (!ReadImage(report, bufferSize, parallel)) return report;
  report.Stage = TestBlock(report);
  if (report.Stage != CheckStage::SumCompared) return report;
  report.Data.AppendPseudoString(request.Pseudo);
  report.Match = SumMatches(report);
  return report;
}

namespace {

constexpr fwcommon::ToolVoice kVoice{"fwcheck", "\n", "\n"};

// These numbers tie a row of kOptions to its case in TakeOption, so a new option needs an entry in
// all three places. Help and version have no number here because AnswerCommonRequest deals with
// them.
enum Option { kFormat, kExactModel, kInputFormat, kFill, kBase, kBlockSymbol, kUnpack, kMaxMemory };

// One table for three uses: reading the command line, printing the help, and recognising an option
// word that stands among the operands.
constexpr fwcommon::OptionSpec kOptions[] = {
    {kFormat, '\0', "format", "FORMAT", "text (the default: the lines above) or json (a report for scripts)"},
    {kExactModel, '\0', "exact-model", "",
     "<model_name> must equal the stored name, its padding aside"},
    {kInputFormat, '\0', "input-format", "FORMAT", "read the file as binary, elf, ihex or srec, whatever its name"},
    {kFill, '\0', "fill", "BYTE", "fill the gaps of a load file's image with BYTE (default 0)"},
    {kBase, '\0', "base", "ADDR", "start a load file's image at ADDR, not at its lowest address"},
    {kBlockSymbol, '\0', "block-symbol", "NAME",
     "take the block's offset from ELF symbol NAME; <name_baseaddr> is left out"},
    {kUnpack, '\0', "unpack", "", "check the plain image inside a compressed container"},
    {kMaxMemory, '\0', "max-memory", "SIZE", "--unpack: the memory budget of the unpacking (128M by default)"},
    fwcommon::kHelpOptionSpec,
    fwcommon::kVersionOptionSpec,
};

enum class ReportFormat { Text, Json };

// The usage, where the options go and why, then every option.
void PrintHelp(std::FILE* out, const char* program) {
  PrintUsage(out, program);
  // The text is a format string with a single %s for the program's name, so a percent sign added
  // to it has to be doubled.
  std::fprintf(out, "\n"
             "Options go before <method>: every word from <method> on is an operand in its\n"
             "place, whatever it looks like (-h, --, --help), and a sixth word is ignored.\n"
             "So a model name or extra string that a script passes (a build tag, a branch\n"
             "name) is checked as given, and never read as an option.\n"
             "\n"
             "<main_bin> may be an ELF (.elf .axf .out), Intel HEX (.hex .ihex .ihx) or\n"
             "S-record (.srec .s19 .s28 .s37 .mot) file: its flat image, from the lowest\n"
             "address to the end of the highest with the gaps filled, is checked. With\n"
             "--block-symbol NAME: %s crc app.elf MODEL [EXTRA].\n"
             "\n",
             program);
  fwcommon::PrintOptionsHelp(out, kOptions, kVoice.HelpLineEnd);
}

// The options as they were given.
struct CheckOptions {
  // An empty optional means that the option was not given. This lets TakeOption refuse a second
  // one, and leaves the choice of the default to RunImageCheck.
  std::optional<ReportFormat> Format;
  bool ExactModel = false;
  std::optional<LoadFileFormat> InputFormat;
  std::optional<std::uint8_t> Fill;
  std::optional<std::uint64_t> Base;
  std::optional<std::string> BlockSymbol;
  bool Unpack = false;
  std::optional<std::uint64_t> MaxMemory;
};

// Takes one of fwcheck's own options; what is wrong with it, or nothing.
std::string TakeOption(const fwcommon::CommandLineItem& option, CheckOptions& options) {
  // An option is refused when it is given twice, even with the same value. A value that cannot be
  // parsed leaves its optional empty, and that is what each case tests before it goes on.
  std::optional<ReportFormat>& format = options.Format;
  switch (option.Option->Id) {
    case kExactModel:
      if (options.ExactModel) return "option --exact-model is given twice";
      options.ExactModel = true;
      break;
    case kInputFormat:
      if (options.InputFormat) return "option --input-format is given twice";
      options.InputFormat = firmware::FormatByName(option.Value);
      if (!options.InputFormat) {
        return "unknown input format: " + std::string(option.Value) + "; the formats are binary, elf, ihex and srec";
      }
      break;
    case kFill:
      if (options.Fill) return "option --fill is given twice";
      options.Fill = firmware::ParseFillByte(option.Value);
      if (!options.Fill) return "invalid fill byte '" + std::string(option.Value) + "': 0 to 255, decimal or 0x hexadecimal";
      break;
    case kBase:
      if (options.Base) return "option --base is given twice";
      options.Base = firmware::ParseLoadAddress(option.Value);
      if (!options.Base) return "invalid base address '" + std::string(option.Value) + "': decimal or 0x hexadecimal";
      break;
    case kBlockSymbol:
      if (options.BlockSymbol) return "option --block-symbol is given twice";
      // Copied into a string of its own, because the request later points at its characters and
      // needs a closing NUL.
      options.BlockSymbol = std::string(option.Value);
      break;
    case kUnpack:
      if (options.Unpack) return "option --unpack is given twice";
      options.Unpack = true;
      break;
    case kMaxMemory:
      if (options.MaxMemory) return "option --max-memory is given twice";
      options.MaxMemory = fwcommon::ParseMemorySize(option.Value);
      if (!options.MaxMemory) return fwcommon::MemorySizeMistake(option.Value);
      break;
    case kFormat:
      if (format) return "option --format is given twice";
      if (option.Value == "text") {
        format = ReportFormat::Text;
      } else if (option.Value == "json") {
        format = ReportFormat::Json;
      } else {
        return "unknown format: " + std::string(option.Value) + "; the formats are text and json";
      }
      break;
  }
  return {};
}

// An operand that the check cannot take: the legacy line, and what stderr says.
struct OperandMistake {
  // The legacy lines go to the output in text mode only; the reason goes to the error stream in
  // both modes, and into the JSON document.
  const char* LegacyLines;
  std::string Reason;
};

// The offset is validated before the method, so a run with both wrong shows
// only the offset message.
std::optional<OperandMistake> ParseOperands(const std::vector<fwcommon::CommandLineItem>& operands,
                                            CheckRequest& request) {
  // With --block-symbol the offset comes from the ELF file and is left out.
  const std::size_t shift = request.BlockSymbol != nullptr ? 1 : 0;
  // The caller has made sure of the needed operands, four or, with a symbol, three. For "crc
  // app.elf MODEL EXTRA" the shift is 1: the model name is operand 2 and the extra string operand
  // 3.
  if (shift == 0) {
    const std::string_view offset = operands[2].Operand;
    // Passing data() alone drops the length of the view, so the operand must be a whole word from
    // argv, which ends in a NUL. The same holds for the path, the model name and the extra string
    // below.
    const std::optional<std::size_t> parsed = firmware::ParseBlockOffset(offset.data());
    if (!parsed) {
      return OperandMistake{"Invalid <name_baseaddr>!\n",
                            "offset '" + std::string(offset) +
                                "' is not a number from 0 to 255 (decimal, or hexadecimal after 0x)"};
    }
    request.BlockOffset = static_cast<std::uint32_t>(*parsed);
  }
  // Lowered in a copy, so that CRC and crc are both taken while the message still shows the word
  // as it was typed.
  std::string method(operands[0].Operand);
  ToLowerString(method.data());
  request.CrcMode = method == "crc";
  if (!request.CrcMode && method != "sum") {
    return OperandMistake{"Invalid <method>!\nIt should be CRC or SUM\n",
                          "method '" + std::string(operands[0].Operand) + "' is neither crc nor sum"};
  }
  // The request keeps pointers and not copies, so the argument words must outlive it and the
  // report made from it.
  request.Path = operands[1].Operand.data();
  request.ModelName = operands[3 - shift].Operand.data();
  // Without the word, Pseudo keeps its empty default, which stands for no extra string.
  if (operands.size() >= 5 - shift) request.Pseudo = operands[4 - shift].Operand.data();
  return std::nullopt;
}

void PrintReason(std::FILE* err, std::string_view reason) {
  // A view need not end in a NUL, so each text is printed with its length, which printf wants as
  // an int.
  std::fprintf(err, "%.*s: %.*s\n", static_cast<int>(kVoice.Name.size()), kVoice.Name.data(),
               static_cast<int>(reason.size()), reason.data());
}

// The legacy operands by their place from the method on; a word past them is ignored.
constexpr const char* kOperandRoles[] = {"the method", "the image file", "the offset", "the model name",
                                         "the extra string"};

// A word after the method that is one of fwcheck's own options is an operand
// all the same; whoever meant it as an option learns why it was not. A word
// after a "--" that the user wrote was meant as an operand.
void TellOfOptionWordsAmongTheOperands(std::FILE* err, const std::vector<fwcommon::CommandLineItem>& operands) {
  // Starts at 1 because word 0 is the method itself. In "sum fw.bin 0x50 --unpack" the option word
  // has index 3 and is told to be taken as the model name; a word with index 5 or more has no role
  // and is told to be ignored.
  for (std::size_t i = 1; i < operands.size(); ++i) {
    const fwcommon::CommandLineItem& operand = operands[i];
    if (operand.AfterDashes || fwcommon::OptionNamedBy(kOptions, operand.Operand) == nullptr) continue;
    const std::string word(operand.Operand);
    if (i < std::size(kOperandRoles)) {
      PrintReason(err, "'" + word + "' stands after the method, so it is taken as " + kOperandRoles[i] +
                           "; options go before the method");
    } else {
      PrintReason(err, "'" + word + "' stands after the extra string, so it is ignored; options go before the method");
    }
  }
}

std::string TooFewOperands(std::size_t given, bool bySymbol) {
  return std::string(bySymbol ? "with --block-symbol the operands <method> <main_bin> <model_name> are needed; "
                              : "the operands <method> <main_bin> <name_baseaddr> <model_name> are needed; ") +
         std::to_string(given) + (given == 1 ? " was given" : " were given");
}

// A raw binary by its name that is a load file by its content is checked as
// raw bytes, as it always was; a line says what it is and how to read it so.
void TellOfLoadFileReadAsBinary(std::FILE* err, const CheckRequest& request) {
  if (request.Format != LoadFileFormat::Binary || request.Unpack) return;
  fwcommon::FileSource source(request.Path);
  // Silent when the file cannot be opened, since the report has already said so. This is only a
  // hint and changes neither the verdict nor the exit value.
  if (!source.Open()) return;
  // Large enough for whichever of the two looks below needs more: the one for a container or the
  // one for a load file.
  std::vector<std::uint8_t> head(std::max(firmware::kFormatHeadSize, firmware::kPartialLoadInfoEnd + 1024));
  std::size_t have = 0;
  bool failed = false;
  // A read may bring fewer bytes than asked for, so it is repeated until the head is full or
  // nothing more comes. A short file leaves a short head, and the resize below cuts off the zeros
  // that were never read.
  while (have < head.size()) {
    const std::size_t got = source.Read(head.data() + have, head.size() - have, failed);
    if (got == 0) break;
    have += got;
  }
  head.resize(have);
  // A container keeps its legacy check; --unpack checks what it holds.
  if (firmware::IsCompressedContainer(head)) {
    PrintReason(err, std::string(request.Path) +
                         ": it is a compressed container, checked as it is stored; --unpack checks the plain image "
                         "inside it");
    return;
  }
  const std::optional<LoadFileFormat> format = firmware::FormatByContent(head);
  // Someone who chose binary with --input-format meant it, so no line about load files is printed.
  // The line about a container above comes even then.
  if (!format || request.FormatChosen) return;
  PrintReason(err, std::string(request.Path) + ": it is an " + std::string(firmware::FormatTitle(*format)) +
                       " file by its content, and was checked as a raw binary by its name; --input-format=" +
                       std::string(firmware::FormatOptionName(*format)) + " checks its flat image");
}

}  // namespace

int RunImageCheck(int argc, const char* const* argv, std::FILE* out, std::FILE* err, std::size_t bufferSize,
                  const fwcommon::ParallelReadPolicy& parallel) {
  // argv[0] may be read only when there is one; argc can be 0.
  const char* const program = argc > 0 ? argv[0] : "fwcheck";
  CheckOptions chosen;
  // Options before the method only: the legacy operands are any text a script passes.
  const fwcommon::ReadCommandLineResult line = fwcommon::ReadCommandLine(
      kOptions, argc, argv, [&](const fwcommon::CommandLineItem& option) { return TakeOption(option, chosen); },
      fwcommon::OptionPlace::BeforeOperands);
  // Settled before any mistake is answered, so that a --format json already taken gives a JSON
  // error document even when a later option is wrong.
  const ReportFormat format = chosen.Format.value_or(ReportFormat::Text);
  const auto printHelp = [program](std::FILE* help) { PrintHelp(help, program); };
  // Gives a status when the run ends here, for help, version or a mistake, and nothing when the
  // check should go on.
  if (const std::optional<int> status = fwcommon::AnswerCommonRequest(line, kVoice, printHelp, kFailure, out, err)) {
    if (line.What == fwcommon::ReadCommandLineResult::Request::Mistake && format == ReportFormat::Json) {
      WriteJsonError(out, nullptr, line.Mistake);
    }
    return *status;
  }
  const std::vector<fwcommon::CommandLineItem>& operands = line.Operands;
  // Comes before the count of the operands is tested, so that a user whose option was taken for an
  // operand sees that line also when the run then stops for too few.
  TellOfOptionWordsAmongTheOperands(err, operands);
  const std::size_t needed = chosen.BlockSymbol ? 3 : 4;
  if (operands.size() < needed) {
    const std::string reason = TooFewOperands(operands.size(), chosen.BlockSymbol.has_value());
    if (format == ReportFormat::Text) {
      PrintUsage(out, program);
    } else {
      WriteJsonError(out, nullptr, reason);
    }
    // The output is flushed before the reason is printed, so that the two keep their order where
    // both streams go to one place.
    std::fflush(out);
    PrintReason(err, reason);
    return kFailure;
  }
  CheckRequest request;
  request.ExactModel = chosen.ExactModel;
  // Points into `chosen`, which therefore has to live as long as the request. It must be set
  // before ParseOperands, which learns from it whether the offset operand is left out.
  request.BlockSymbol = chosen.BlockSymbol ? chosen.BlockSymbol->c_str() : nullptr;
  if (const std::optional<OperandMistake> mistake = ParseOperands(operands, request)) {
    if (format == ReportFormat::Text) {
      std::fputs(mistake->LegacyLines, out);
    } else {
      // The run ends before the image is opened: the report names no file.
      WriteJsonError(out, nullptr, mistake->Reason);
    }
    PrintReason(err, mistake->Reason);
    return kFailure;
  }
  request.Unpack = chosen.Unpack;
  request.MaxMemory = chosen.MaxMemory.value_or(fwcommon::kDefaultMemoryBudget);
  request.FormatChosen = chosen.InputFormat.has_value();
  // The extension is looked at only when no format was given, and this has to wait until
  // ParseOperands has filled in the path.
  request.Format = chosen.InputFormat.value_or(firmware::FormatByExtension(request.Path));
  // Without --fill the default in the flat image options stays; the base is passed on as it is,
  // and empty means the image's own lowest address.
  if (chosen.Fill) request.Flat.Fill = *chosen.Fill;
  request.Flat.Base = chosen.Base;
  const CheckReport report = CheckImage(request, bufferSize, parallel);
  if (format == ReportFormat::Text) {
    PrintLegacyReport(out, report);
  } else {
    WriteJsonReport(out, report);
  }
  std::fflush(out);
  // Told for a match as well, because a load file checked as raw bytes may pass or fail for
  // reasons that have nothing to do with its flat image.
  TellOfLoadFileReadAsBinary(err, request);
  if (report.Match) return kMatch;
  // The legacy lines come first where both streams go to one place.
  PrintReason(err, MismatchReason(report));
  return kFailure;
}

}  // namespace fwcheck
