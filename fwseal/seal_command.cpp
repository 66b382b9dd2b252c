#include "fwseal/seal_command.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/memory_budget.h"
#include "firmware/block_offset.h"
#include "firmware/image_seal.h"
#include "firmware/load_file.h"
#include "fwseal/load_file_seal.h"
#include "fwseal/pack_file.h"
#include "fwseal/seal_file.h"
#include "fwtools_version.h"

namespace fwseal {
namespace {

constexpr const char* kUsage =
    "Usage: fwseal crc|sum [OPTION]... FILE OFFSET [EXTRA]\n"
    "       fwseal crc|sum --block-symbol NAME [OPTION]... FILE [EXTRA]\n"
    "       fwseal pack whole IMAGE OUT\n"
    "       fwseal pack partial IMAGE OUT FIRST\n"
    "Seal a firmware image so that fwcheck accepts it, or pack it into a compressed\n"
    "container that libsurvey reads.\n"
    "\n"
    "  crc           write Length, LENGTH_CHECK and the CRC-32 into the version info block\n"
    "  sum           write Length and the Checksum word that brings the 16-bit sum to 0\n"
    "  pack whole    the image wholly compressed behind a \"BCL1\" header\n"
    "  pack partial  its first FIRST bytes stored, with the bin-info flag and the\n"
    "                partial loading information set, the rest compressed\n"
    "\n"
    "FILE is padded with zero bytes to a multiple of 4 and changed in place, unless\n"
    "-o is given; a FILE that must be padded is replaced by a sealed copy with its\n"
    "mode. OUT is replaced whole, through its links; a FIFO or a character device\n"
    "is written directly. OFFSET is the block's offset (0 to 255, decimal or 0x hex)\n"
    "and EXTRA the extra string, as fwcheck takes them. Exit status: 0 sealed, packed\n"
    "or found sealed; 1 --check found fields to change; 255 a mistake or a failure,\n"
    "and nothing was changed.\n"
    "\n"
    "--extra=TEXT gives the extra string as any text, even one that begins with '-',\n"
    "where EXTRA needs \"--\" before it; so a script passes the same text to both:\n"
    "  fwseal --extra=\"$X\" crc FILE OFFSET\n"
    "  fwcheck crc FILE OFFSET MODEL \"$X\"\n"
    "\n"
    "FILE may be an ELF (.elf .axf .out), Intel HEX (.hex .ihex .ihx) or S-record\n"
    "(.srec .s19 .s28 .s37 .mot) file: its flat image, from the lowest address with\n"
    "the gaps filled, is sealed, and the file is written back in its own format (a\n"
    "HEX or S-record file with the gaps as records). -o OUT writes the format of\n"
    "OUT's name, so \"fwseal crc app.elf 0x50 -o app.hex\" seals and converts.\n"
    "\n";

constexpr fwcommon::ToolVoice kVoice{"fwseal", "\n", "\n"};

enum Option {
  kOutput,
  kCheck,
  kModel,
  kVersionNumber,
  kDate,
  kBinaryTag,
  kExtra,
  kExactModel,
  kInputFormat,
  kOutputFormat,
  kFill,
  kBase,
  kBlockSymbol,
  kMaxMemory,
  kUnpack,
};

constexpr fwcommon::OptionSpec kOptions[] = {
    {kOutput, 'o', "output", "OUT", "write the sealed image to OUT, and leave FILE as it is"},
    {kCheck, '\0', "check", "", "change nothing: list the fields that a seal would change"},
    {kExactModel, '\0', "exact-model", "",
     "--check: test the model name by fwcheck --exact-model's rule"},
    {kModel, '\0', "model", "NAME", "write the model name (at most 8 bytes)"},
    {kVersionNumber, '\0', "version-number", "TEXT", "write the version number (at most 8 bytes)"},
    {kDate, '\0', "date", "TEXT", "write the release date (at most 8 bytes)"},
    {kBinaryTag, '\0', "binary-tag", "N", "write BINARY_TAG (crc); else the image's own is used"},
    {kExtra, '\0', "extra", "TEXT", "the extra string, any text, in place of EXTRA"},
    {kMaxMemory, '\0', "max-memory", "SIZE", "pack, --check --unpack: the memory budget of the decoding (128M by default)"},
    {kInputFormat, '\0', "input-format", "FORMAT", "read FILE as binary, elf, ihex or srec, whatever its name"},
    {kOutputFormat, '\0', "output-format", "FORMAT", "write OUT as binary, ihex or srec, whatever its name"},
    {kFill, '\0', "fill", "BYTE", "fill the gaps of a load file's image with BYTE (default 0)"},
    {kBase, '\0', "base", "ADDR", "start a load file's image at ADDR, not at its lowest address"},
    {kBlockSymbol, '\0', "block-symbol", "NAME", "find the block at ELF symbol NAME; OFFSET is left out"},
    {kUnpack, '\0', "unpack", "", "with --check: check the plain image inside a compressed container"},
    fwcommon::kHelpOptionSpec,
    fwcommon::kVersionOptionSpec,
};

// The usage text holds no option lines; they are generated behind it from kOptions, so the help
// follows the table.
void PrintHelp(std::FILE* out) {
  std::fputs(kUsage, out);
  fwcommon::PrintOptionsHelp(out, kOptions, kVoice.HelpLineEnd);
}

enum class Request { Seal, Check, Pack, Help, Version, Mistake };

struct CommandLine {
  Request What = Request::Mistake;
  std::string Mistake;
  firmware::SealRequest Seal;
  std::string Path;                   // FILE or IMAGE
  std::optional<std::string> Output;  // -o OUT, or pack's OUT
  bool ExactModel = false;            // --check: the model name by fwcheck's exact rule
  ImageForm Form;
  PackForm Packing = PackForm::Whole;
  std::size_t FirstPart = 0;
  std::uint64_t MaxMemory = 0;  // pack's memory budget
};

// Relies on What starting out as Request::Mistake, so only the text has to be set.
CommandLine Mistaken(std::string why) {
  CommandLine line;
  line.Mistake = std::move(why);
  return line;
}

// The options of a seal as they were given, before the command decides
// whether they apply.
struct SealOptions {
  std::optional<std::string> Output;
  bool Check = false;
  bool ExactModel = false;
  bool Unpack = false;
  std::optional<std::string> ModelName;
  std::optional<std::string> VersionNumber;
  std::optional<std::string> ReleaseDate;
  std::optional<std::string> BinaryTag;
  std::optional<std::string> Extra;
  std::optional<std::string> InputFormat;
  std::optional<std::string> OutputFormat;
  std::optional<std::string> Fill;
  std::optional<std::string> Base;
  std::optional<std::string> BlockSymbol;
  std::string FirstGiven;  // the first of them, as written, for a pack's mistake
  std::optional<std::uint64_t> MaxMemory;  // pack's own
};

// Where the value of an option that takes one goes.
std::optional<std::string>& ValueSlot(int option, SealOptions& options) {
  switch (option) {
    case kOutput:
      return options.Output;
    case kModel:
      return options.ModelName;
    case kVersionNumber:
      return options.VersionNumber;
    case kDate:
      return options.ReleaseDate;
    case kExtra:
      return options.Extra;
    case kInputFormat:
      return options.InputFormat;
    case kOutputFormat:
      return options.OutputFormat;
    case kFill:
      return options.Fill;
    case kBase:
      return options.Base;
    case kBlockSymbol:
      return options.BlockSymbol;
    default:
      return options.BinaryTag;
  }
}

// Takes one of fwseal's own options into `options`; what is wrong with it, or nothing.
// The options of the image's form, which pack takes too.
bool IsFormOption(int option) { return option == kInputFormat || option == kFill || option == kBase; }

std::string TakeOption(const fwcommon::CommandLineItem& option, SealOptions& options) {
  if (option.Option->Id == kMaxMemory) {
    if (options.MaxMemory) return "option --max-memory is given twice";
    options.MaxMemory = fwcommon::ParseMemorySize(option.Value);
    if (!options.MaxMemory) return fwcommon::MemorySizeMistake(option.Value);
    return {};
  }
  if (options.FirstGiven.empty() && !IsFormOption(option.Option->Id)) options.FirstGiven = option.Written;
  if (option.Option->Id == kCheck || option.Option->Id == kExactModel) {
    bool& flag = option.Option->Id == kCheck ? options.Check : options.ExactModel;
    if (flag) return "option " + option.Written + " is given twice";
    flag = true;
    return {};
  }
  if (option.Option->Id == kUnpack) {
    if (options.Unpack) return "option --unpack is given twice";
    options.Unpack = true;
    return {};
  }
  std::optional<std::string>& slot = ValueSlot(option.Option->Id, options);
  if (slot) return "option " + option.Written + " is given twice";
  slot = std::string(option.Value);
  return {};
}

// Compares without regard to ASCII case, so "CRC" and "Crc" both match "crc". Only `word` is
// folded; `method` must be given in lower case.
bool IsMethod(std::string_view word, std::string_view method) {
  if (word.size() != method.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
    if (c != method[i]) return false;
  }
  return true;
}

// Returns the mistake, or nothing. The field is set only when a value was given and fits:
// "ABCDEFGH" is taken, while "ABCDEFGHI" gives a message that ends in "has 9" and leaves the field
// unset.
std::optional<std::string> TextField(const std::optional<std::string>& value, const char* option,
                                     std::optional<std::string>& field) {
  if (!value) return std::nullopt;
  if (!firmware::FitsTextField(*value)) {
    return std::string("option ") + option + " takes at most 8 bytes: '" + *value + "' has " +
           std::to_string(value->size());
  }
  field = value;
  return std::nullopt;
}

// How the input becomes the image, from the options and the file's name; a
// mistake in them, or nothing.
std::optional<std::string> ReadImageForm(const SealOptions& options, const std::string& path, ImageForm& form) {
  if (options.InputFormat) {
    const std::optional<firmware::LoadFileFormat> format = firmware::FormatByName(*options.InputFormat);
    if (!format) return "unknown input format: " + *options.InputFormat + "; the formats are binary, elf, ihex and srec";
    form.Input = *format;
    form.InputChosen = true;
  } else {
    form.Input = firmware::FormatByExtension(path);
  }
  if (options.Fill) {
    const std::optional<std::uint8_t> fill = firmware::ParseFillByte(*options.Fill);
    if (!fill) return "invalid fill byte '" + *options.Fill + "': 0 to 255, decimal or 0x hexadecimal";
    form.Flat.Fill = *fill;
  }
  if (options.Base) {
    form.Flat.Base = firmware::ParseLoadAddress(*options.Base);
    if (!form.Flat.Base) return "invalid base address '" + *options.Base + "': a number, decimal or 0x hexadecimal";
  }
  return std::nullopt;
}

CommandLine ReadSeal(const std::vector<std::string_view>& operands, const SealOptions& options) {
  CommandLine line;
  const std::string method(operands[0]);
  // With --block-symbol the offset comes from the ELF file, and OFFSET is left out.
  const std::size_t offsetAt = options.BlockSymbol ? 0 : 2;
  const std::size_t most = options.BlockSymbol ? 3 : 4;
  if (operands.size() < most - 1 || operands.size() > most) {
    return Mistaken(method + (options.BlockSymbol ? " --block-symbol NAME takes FILE [EXTRA]" : " takes FILE OFFSET [EXTRA]"));
  }
  if (options.MaxMemory && !options.Unpack) return Mistaken("option --max-memory is for pack and --check --unpack");
  line.Seal.Method = IsMethod(method, "crc") ? firmware::SealMethod::Crc : firmware::SealMethod::Sum;
  line.Path = std::string(operands[1]);
  if (std::optional<std::string> mistake = ReadImageForm(options, line.Path, line.Form)) return Mistaken(*mistake);
  line.Form.BlockSymbol = options.BlockSymbol;
  if (offsetAt != 0) {
    const std::string offset(operands[offsetAt]);
    const std::optional<std::size_t> blockOffset = firmware::ParseBlockOffset(offset.c_str());
    if (!blockOffset) return Mistaken("invalid offset '" + offset + "': 0 to 255, decimal or 0x hexadecimal");
    line.Seal.BlockOffset = *blockOffset;
  }
  if (operands.size() == most && options.Extra) {
    return Mistaken("the extra string is given twice: by --extra and as EXTRA");
  }
  if (operands.size() == most) line.Seal.Extra = std::string(operands[most - 1]);
  if (options.Extra) line.Seal.Extra = *options.Extra;
  struct TextOption {
    const std::optional<std::string>& Value;
    const char* Name;
    std::optional<std::string>& Field;
  };
  const TextOption texts[] = {{options.ModelName, "--model", line.Seal.ModelName},
                              {options.VersionNumber, "--version-number", line.Seal.VersionNumber},
                              {options.ReleaseDate, "--date", line.Seal.ReleaseDate}};
  for (const TextOption& text : texts) {
    if (std::optional<std::string> mistake = TextField(text.Value, text.Name, text.Field)) return Mistaken(*mistake);
  }
  if (options.BinaryTag) {
    std::uint32_t tag = 0;
    if (line.Seal.Method != firmware::SealMethod::Crc) return Mistaken("option --binary-tag is for crc");
    if (firmware::StringToNumber(options.BinaryTag->c_str(), tag) != 0) {
      return Mistaken("invalid binary tag '" + *options.BinaryTag + "': a 32-bit number, decimal or 0x hexadecimal");
    }
    line.Seal.BinaryTag = tag;
  }
  if (options.Check && options.Output) return Mistaken("options --check and -o do not go together");
  if (options.ExactModel && (!options.Check || !options.ModelName)) {
    return Mistaken("option --exact-model goes with --check and --model");
  }
  if (options.OutputFormat && !options.Output) return Mistaken("option --output-format is for -o OUT");
  if (options.Unpack && !options.Check) return Mistaken("option --unpack is for --check");
  line.Form.Unpack = options.Unpack;
  line.Form.MaxMemory = options.MaxMemory.value_or(fwcommon::kDefaultMemoryBudget);
  line.Output = options.Output;
  line.ExactModel = options.ExactModel;
  if (options.OutputFormat) {
    const std::optional<firmware::LoadFileFormat> format = firmware::FormatByName(*options.OutputFormat);
    if (!format || *format == firmware::LoadFileFormat::Elf) {
      return Mistaken("unknown output format: " + *options.OutputFormat + "; the formats are binary, ihex and srec");
    }
    line.Form.Output = *format;
  } else if (options.Output) {
    line.Form.Output = firmware::FormatByExtension(*options.Output);
  }
  line.What = options.Check ? Request::Check : Request::Seal;
  return line;
}

CommandLine ReadPack(const std::vector<std::string_view>& operands, const SealOptions& options) {
  if (!options.FirstGiven.empty()) return Mistaken("option " + options.FirstGiven + " is for crc and sum");
  const std::string_view form = operands.size() > 1 ? operands[1] : std::string_view();
  CommandLine line;
  if (form == "whole" && operands.size() == 4) {
    line.Packing = PackForm::Whole;
  } else if (form == "partial" && operands.size() == 5) {
    line.Packing = PackForm::Partial;
    const std::string first(operands[4]);
    std::uint32_t length = 0;
    if (firmware::StringToNumber(first.c_str(), length) != 0) {
      return Mistaken("invalid first part length '" + first + "': a number, decimal or 0x hexadecimal");
    }
    line.FirstPart = length;
  } else {
    return Mistaken("pack takes whole IMAGE OUT, or partial IMAGE OUT FIRST");
  }
  line.Path = std::string(operands[2]);
  line.Output = std::string(operands[3]);
  line.MaxMemory = options.MaxMemory.value_or(fwcommon::kDefaultMemoryBudget);
  if (std::optional<std::string> mistake = ReadImageForm(options, line.Path, line.Form)) return Mistaken(*mistake);
  line.What = Request::Pack;
  return line;
}

// Options may stand anywhere, as the common convention has them. The first
// of help, version or a mistake, from the left, decides.
CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  SealOptions options;
  const fwcommon::ReadCommandLineResult read =
      fwcommon::ReadCommandLine(kOptions, argc, argv, [&](const fwcommon::CommandLineItem& option) {
        return TakeOption(option, options);
      });
  // Help and version return before the operands are looked at, so they work without a command and
  // even beside operands that would be mistakes.
  switch (read.What) {
    case fwcommon::ReadCommandLineResult::Request::Run:
      break;
    case fwcommon::ReadCommandLineResult::Request::Mistake:
      return Mistaken(read.Mistake);
    case fwcommon::ReadCommandLineResult::Request::Help:
      line.What = Request::Help;
      return line;
    case fwcommon::ReadCommandLineResult::Request::Version:
      line.What = Request::Version;
      return line;
  }
  std::vector<std::string_view> operands;
  for (const fwcommon::CommandLineItem& operand : read.Operands) operands.push_back(operand.Operand);
  // Must precede the tests below, which all read operands[0].
  if (operands.empty()) return Mistaken("a command is needed: crc, sum or pack");
  if (IsMethod(operands[0], "crc") || IsMethod(operands[0], "sum")) return ReadSeal(operands, options);
  // Compared exactly, unlike crc and sum: "PACK" is an unknown command.
  if (operands[0] == "pack") return ReadPack(operands, options);
  return Mistaken("unknown command: " + std::string(operands[0]) + "; the commands are crc, sum and pack");
}

int Fail(std::FILE* err, const Failure& failure) {
  std::fprintf(err, "fwseal: %s\n", failure.Message.c_str());
  return kFailed;
}

int Check(const CommandLine& line, const fwcommon::ParallelReadPolicy& parallel, std::FILE* out, std::FILE* err) {
  std::vector<FieldDifference> differences;
  const Outcome failed = line.Form.Input != firmware::LoadFileFormat::Binary || line.Form.Unpack
                             ? CheckLoadFileSeal(line.Seal, line.Path, line.Form, line.ExactModel, differences)
                             : CheckSeal(line.Seal, line.Path, line.ExactModel, parallel, differences);
  if (failed) return Fail(err, *failed);
  for (const FieldDifference& difference : differences) {
    std::fprintf(out, "%s: stored %s, computed %s\n", difference.Name.c_str(), difference.Stored.c_str(),
                 difference.Computed.c_str());
  }
  std::fprintf(out, "%s: %s\n", line.Path.c_str(), differences.empty() ? "sealed" : "not sealed");
  return differences.empty() ? kDone : kNotSealed;
}

// What the input must be before a seal, a check or a pack reads it, and the
// block's offset where a symbol names it.
Outcome PrepareInput(CommandLine& line) {
  if (Outcome refused = RefuseWrongInput(line.Path, line.Form, line.What == Request::Check)) return refused;
  if (line.Form.BlockSymbol) return BlockOffsetOfSymbol(line.Path, line.Form, line.Seal.BlockOffset);
  return std::nullopt;
}

}  // namespace

int RunFwseal(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
              const fwcommon::ParallelReadPolicy& parallel) {
  CommandLine line = ReadCommandLine(argc, argv);
  if (line.What == Request::Seal || line.What == Request::Check || line.What == Request::Pack) {
    if (Outcome refused = PrepareInput(line)) return Fail(err, *refused);
  }
  Outcome failed;
  switch (line.What) {
    case Request::Help:
      PrintHelp(out);
      return kDone;
    case Request::Version:
      std::fprintf(out, "%s\n", fwcommon::VersionText("fwseal").c_str());
      return kDone;
    case Request::Mistake:
      fwcommon::PrintMistake(err, kVoice, line.Mistake);
      return kFailed;
    case Request::Check:
      return Check(line, parallel, out, err);
    case Request::Seal:
      if (NeedsFlatImage(line.Form, line.Output.has_value())) {
        failed = SealLoadFile(line.Seal, line.Path, line.Form, line.Output);
      } else {
        failed = line.Output ? SealInto(line.Seal, line.Path, *line.Output, parallel)
                             : SealInPlace(line.Seal, line.Path, parallel);
      }
      break;
    case Request::Pack:
      failed = line.Form.Input != firmware::LoadFileFormat::Binary
                   ? PackLoadFile(line.Packing, line.Path, line.Form, *line.Output, line.FirstPart, line.MaxMemory,
                                  parallel)
                   : PackFile(line.Packing, line.Path, *line.Output, line.FirstPart, line.MaxMemory, parallel);
      break;
  }
  return failed ? Fail(err, *failed) : kDone;
}

}  // namespace fwseal
