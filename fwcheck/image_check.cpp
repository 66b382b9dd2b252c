/*
 * Takes one firmware image from command line to exit status. The operands become a request, the
 * image is streamed once through a CheckData object that keeps its head and sums it on the way,
 * and the version info block is then listed and tested in that head. Only after those tests is the
 * extra string appended and the sum or CRC judged. The steps write their messages to the output
 * stream as they go, and the first one that fails ends the run, so the order of the calls also
 * fixes the order and extent of the printed text.
 */
#include "fwcheck/image_check.h"

#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/command_line.h"
#include "common/input_file.h"
#include "firmware/check_data.h"
#include "firmware/integrity_sums.h"
#include "firmware/version_info.h"
#include "fwcheck/listing.h"
#include "fwtools_version.h"

namespace fwcheck {

using fwcommon::GetLE32;
using fwcommon::PartedSink;
using fwcommon::ReadImageFile;
using fwcommon::ReadOutcome;
using namespace firmware;
namespace {

constexpr int kMatch = 0;
constexpr int kFailure = -1;

using fwcommon::FileHandle;
using fwcommon::OpenFileForReading;

// Uses the 64-bit seek and tell calls because a plain ftell returns a long, which has 32 bits on
// Windows and could not report the oversized files that ReadImage turns away by length. The stream
// is left at its end, so it cannot be read from afterwards without seeking back.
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

// The -1 for a character outside the base is what makes StringToNumber reject the whole text.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int DecimalDigitValue(char c) { return (c >= '0' && c <= '9') ? c - '0' : -1; }

// No stored value is fetched for comparison here: the image passes when the 16-bit result over the
// whole sum is zero.
int CheckWithSum(std::FILE* out, const CheckData& checkData) {
  if (CalcChecksum16(out, checkData.WordSum()) != 0) {
    std::fputs("Checksum error!\n", out);
    return kFailure;
  }
  std::fputs("Checksum match!\n", out);
  std::fputs("Parsing done.\n", out);
  return kMatch;
}

// The CRC was taken with the CRC field counted as zero as it passed; the block
// and the file keep the stored value.
int CheckWithCrc(std::FILE* out, const CheckData& checkData, const std::uint8_t* block,
                 std::uint32_t imageLength) {
  // The XOR of the two stored fields has to give the file length. With a length of 0x00100000 and
  // a tag of 0x12345678, the check field must hold 0x12245678. A failure here ends the run before
  // any CRC line is printed.
  if (!VerifyLengthCheck(block, imageLength)) {
    std::fputs("LENGTH_CHECK error!\n", out);
    return kFailure;
  }
  std::fputs("LENGTH_CHECK ok!\n", out);
  const std::uint32_t storedCrc = GetLE32(block + kCrcOffset);
  std::fprintf(out, "#CRC value: 0x%08X\n", storedCrc);
  if (CalcCRC32(out, checkData.Crc()) != storedCrc) {
    std::fputs("CRC error!\n", out);
    return kFailure;
  }
  std::fputs("CRC match!\n", out);
  std::fputs("Parsing done.\n", out);
  return kMatch;
}

}  // namespace

int StringToNumber(const char* text, std::uint32_t& value) {
  // The second character is looked at only when the first is '0', so an empty text is not read
  // past its terminator.
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  std::uint64_t accumulated = 0;
  for (const char* p = hex ? text + 2 : text; *p != '\0'; ++p) {
    const int digit = hex ? HexDigitValue(*p) : DecimalDigitValue(*p);
    if (digit < 0) return -1;
    // The running value is at most 32 bits wide before each step, so multiplying by 16 and adding
    // 15 stays far inside 64 bits. "4294967296" stands at 429496729 before its last digit, then
    // becomes one more than the limit and is refused.
    accumulated = accumulated * base + static_cast<unsigned>(digit);
    // A value that does not fit must not wrap round to a small, valid-looking one.
    if (accumulated > std::numeric_limits<std::uint32_t>::max()) return -1;
  }
  value = static_cast<std::uint32_t>(accumulated);
  return 0;
}

// The cast to unsigned char matters where char is signed: std::tolower is undefined for negative
// values other than EOF, which bytes above 0x7F would otherwise give.
void ToLowerString(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
}

std::int64_t GetFileLength(std::FILE* out, const char* path) {
  // This handle serves the measurement only and closes on return; LoadFileData opens the path
  // again and so starts at the first byte.
  FileHandle f = OpenFileForReading(path);
  if (!f) {
    std::fprintf(out, "Can't open '%s' !\n", path);
    return -1;
  }
  return SeekEndAndTell(f.get());
}

int LoadFileData(std::FILE* out, const char* path, std::size_t length, PartedSink& sink,
                 std::size_t bufferSize, const fwcommon::ParallelReadPolicy& parallel) {
  FileHandle f = OpenFileForReading(path);
  if (!f) {
    std::fprintf(out, "Can't open '%s' !\n", path);
    return 1;
  }
  std::fprintf(out, "Reading '%s'...\n", path);
  const ReadOutcome outcome = ReadImageFile(f.get(), length, sink, bufferSize, parallel);
  f.reset();
  // The sink may already have taken some bytes when this fails, so the caller must not use its
  // contents.
  if (outcome != ReadOutcome::Complete) {
    std::fputs("File reading error!\n", out);
    return 1;
  }
  // The cast to int holds because ReadImage has refused lengths above the signed 32-bit maximum.
  std::fprintf(out, "File size = %d\n", static_cast<int>(length));
  return 0;
}

int CompareModelName(const std::uint8_t* storedName, const char* givenName) {
  for (std::size_t i = 0; i < kTextFieldSize; ++i) {
    const auto stored = static_cast<char>(storedName[i]);
    // The blank is tested before the given name is looked at, so a stored "KR38215 " accepts
    // "KR38215" and also "KR38215X". With a NUL in place of the blank, "KR38215X" fails at the
    // eighth character. A given name that is too short fails at its own NUL, which stops the loop
    // from reading further.
    if (stored == ' ') return 0;
    if (stored != givenName[i]) return -1;
    if (stored == '\0') return 0;  // both names end here
  }
  return 0;
}

namespace {

constexpr fwcommon::ToolVoice kVoice{"fwcheck", "\n", "\n"};

constexpr fwcommon::OptionSpec kOptions[] = {
    fwcommon::kHelpOptionSpec,
    fwcommon::kVersionOptionSpec,
};

// The usage, then every option.
void PrintHelp(std::FILE* out, const char* program) {
  PrintUsage(out, program);
  std::fputs("\n", out);
  fwcommon::PrintOptionsHelp(out, kOptions, kVoice.HelpLineEnd);
}

// The pointers borrow the operand text and own nothing, so that text has to outlive the request.
struct CheckRequest {
  const char* Path = nullptr;
  const char* ModelName = nullptr;
  const char* Pseudo = "";
  std::uint32_t BlockOffset = 0;
  bool CrcMode = false;
};

// The offset is validated before the method, so a run with both wrong shows
// only the offset message.
bool ParseOperands(std::FILE* out, const std::vector<fwcommon::CommandLineItem>& operands, CheckRequest& request) {
  // The caller must have made sure of four operands. Their data() is used as C strings here and
  // below, so each Operand has to run up to a terminating NUL.
  if (StringToNumber(operands[2].Operand.data(), request.BlockOffset) != 0 ||
      request.BlockOffset > kLargestBlockOffset) {
    std::fputs("Invalid <name_baseaddr>!\n", out);
    return false;
  }
  // Lower-casing works in place, so it is done on a copy; "CRC", "Crc" and "crc" are all accepted.
  std::string method(operands[0].Operand);
  ToLowerString(method.data());
  request.CrcMode = method == "crc";
  if (!request.CrcMode && method != "sum") {
    std::fputs("Invalid <method>!\nIt should be CRC or SUM\n", out);
    return false;
  }
  request.Path = operands[1].Operand.data();
  request.ModelName = operands[3].Operand.data();
  if (operands.size() >= 5) request.Pseudo = operands[4].Operand.data();
  return true;
}

// Reads the image through `checkData`, which keeps its head and takes its
// sum on the way. Returns false after printing why the image cannot be checked.
bool ReadImage(std::FILE* out, const CheckRequest& request, std::size_t bufferSize,
               const fwcommon::ParallelReadPolicy& parallel, CheckData& checkData) {
  const std::int64_t fileLength = GetFileLength(out, request.Path);
  // A file that cannot be opened gives two lines, the one from GetFileLength and this one; a file
  // whose end cannot be found gives only this one.
  if (fileLength < 0) {
    std::fputs("Read binary file error!\n", out);
    return false;
  }
  // The image length is a signed 32-bit number in the listing and the length test.
  if (fileLength > std::numeric_limits<std::int32_t>::max()) {
    std::fprintf(out, "File is too large: %lld bytes, an image must be smaller than 2 GiB!\n",
                 static_cast<long long>(fileLength));
    return false;
  }
  const auto imageLength = static_cast<std::size_t>(fileLength);
  if (imageLength % 4 != 0) {
    std::fputs("File size is not 4 bytes alignment!\n", out);
    return false;
  }
  if (LoadFileData(out, request.Path, imageLength, checkData, bufferSize, parallel) != 0) {
    std::fputs("Read binary file error!\n", out);
    return false;
  }
  const std::size_t needed = request.BlockOffset + BlockExtent(request.CrcMode);
  // This has to come before the block is touched, since the listing and the field tests read at
  // fixed offsets from its start without checking bounds themselves.
  if (imageLength < needed) {
    std::fprintf(out, "File too short: the version info block at offset %u needs %u bytes!\n",
                 static_cast<unsigned>(request.BlockOffset), static_cast<unsigned>(needed));
    return false;
  }
  return true;
}

// Lists the block, then tests the stored length and the model name.
bool ListAndTestBlock(std::FILE* out, const CheckRequest& request, const std::uint8_t* block,
                      std::size_t imageLength) {
  std::fputs("\n==Display binary file info== Begin\n", out);
  ShowVersionInfo(out, block, request.CrcMode);
  // The listing is already out at this point, so a wrong length still shows the fields, but the
  // total size and the "End" line are left off.
  if (GetLE32(block + kLengthOffset) != static_cast<std::uint32_t>(imageLength)) {
    std::fputs("Not expected LENGTH!\n", out);
    return false;
  }
  std::fprintf(out, "Total binary size: %d\n", static_cast<int>(imageLength));
  std::fputs("==Display binary file info== End\n\n", out);
  if (CompareModelName(block + kModelNameOffset, request.ModelName) != 0) {
    std::fputs("<model_name> doesn't match!\n", out);
    return false;
  }
  return true;
}

}  // namespace

int RunImageCheck(int argc, const char* const* argv, std::FILE* out, std::FILE* err, std::size_t bufferSize,
                  const fwcommon::ParallelReadPolicy& parallel) {
  const char* const program = argc > 0 ? argv[0] : "fwcheck";
  // fwcheck has no options of its own yet.
  const fwcommon::ReadCommandLineResult line =
      fwcommon::ReadCommandLine(kOptions, argc, argv, [](const fwcommon::CommandLineItem&) { return std::string(); });
  const auto printHelp = [program](std::FILE* help) { PrintHelp(help, program); };
  // Help, version and option mistakes are settled before the operands are counted, so --help works
  // with no operands at all.
  if (const std::optional<int> status = fwcommon::AnswerCommonRequest(line, kVoice, printHelp, kFailure, out, err)) {
    return *status;
  }
  if (line.Operands.size() < 4) {
    PrintUsage(out, program);
    return kFailure;
  }
  CheckRequest request;
  if (!ParseOperands(out, line.Operands, request)) return kFailure;
  // The method and offset are needed at construction because the CRC field is counted as zero
  // while the bytes pass, so the operands must be parsed first.
  CheckData checkData(request.CrcMode, request.BlockOffset);
  if (!ReadImage(out, request, bufferSize, parallel, checkData)) return kFailure;
  const std::size_t imageLength = checkData.ImageLength();
  // This points into the head held by checkData. CheckWithCrc uses it again after the extra string
  // is appended, so appending must not move the head.
  const std::uint8_t* block = checkData.Head() + request.BlockOffset;
  if (!ListAndTestBlock(out, request, block, imageLength)) return kFailure;

  // Appending must precede both verdicts, as the extra bytes count towards the sum or CRC; the
  // length tests still use the file length taken above.
  checkData.AppendPseudoString(request.Pseudo);
  if (!request.CrcMode) return CheckWithSum(out, checkData);
  return CheckWithCrc(out, checkData, block, static_cast<std::uint32_t>(imageLength));
}

}  // namespace fwcheck
