#include "firmware/load_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string>

#include "firmware/elf_image.h"
#include "firmware/intel_hex.h"
#include "firmware/motorola_srecord.h"

namespace firmware {

namespace {

struct Extension {
  std::string_view Suffix;
  LoadFileFormat Format;
};

constexpr std::array<Extension, 11> kExtensions = {{
    {".elf", LoadFileFormat::Elf},      {".axf", LoadFileFormat::Elf},       {".out", LoadFileFormat::Elf},
    {".hex", LoadFileFormat::IntelHex}, {".ihex", LoadFileFormat::IntelHex}, {".ihx", LoadFileFormat::IntelHex},
    {".srec", LoadFileFormat::SRecord}, {".s19", LoadFileFormat::SRecord},   {".s28", LoadFileFormat::SRecord},
    {".s37", LoadFileFormat::SRecord},  {".mot", LoadFileFormat::SRecord},
}};

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool ReadHead(fwcommon::ByteSource& source, std::vector<std::uint8_t>& head, LoadFailure& failure) {
  head.resize(kFormatHeadSize);
  std::size_t have = 0;
  while (have < head.size()) {
    bool failed = false;
    const std::size_t got = source.Read(head.data() + have, head.size() - have, failed);
    if (failed) {
      failure.Error = LoadError::ReadFailed;
      failure.SystemError = errno != 0 ? errno : EIO;
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  head.resize(have);
  if (const int error = source.MoveTo(0); error != 0) {
    failure.Error = LoadError::ReadFailed;
    failure.SystemError = error;
    return false;
  }
  return true;
}

// Whether the first bytes begin as `format` does: the magic of ELF, or the
// first character of a text format's first record. A broken first record is
// then the reader's to name, with its line.
bool BeginsAs(LoadFileFormat format, std::span<const std::uint8_t> head) {
  if (format == LoadFileFormat::Elf) return LooksLikeElf(head);
  std::size_t at = 0;
  while (at < head.size() && (head[at] == '\r' || head[at] == '\n')) ++at;
  if (at == head.size()) return false;
  if (format == LoadFileFormat::IntelHex) return head[at] == ':';
  return format == LoadFileFormat::SRecord && head[at] == 'S' && at + 1 < head.size() && head[at + 1] >= '0' &&
         head[at + 1] <= '9';
}

}  // namespace

std::optional<LoadFileFormat> FormatByName(std::string_view name) {
  if (name == "binary") return LoadFileFormat::Binary;
  if (name == "elf") return LoadFileFormat::Elf;
  if (name == "ihex") return LoadFileFormat::IntelHex;
  if (name == "srec") return LoadFileFormat::SRecord;
  return std::nullopt;
}

std::string_view FormatOptionName(LoadFileFormat format) {
  switch (format) {
    case LoadFileFormat::Binary: return "binary";
    case LoadFileFormat::Elf: return "elf";
    case LoadFileFormat::IntelHex: return "ihex";
    case LoadFileFormat::SRecord: return "srec";
  }
  return "binary";
}

std::string_view FormatTitle(LoadFileFormat format) {
  switch (format) {
    case LoadFileFormat::Binary: return "binary";
    case LoadFileFormat::Elf: return "ELF";
    case LoadFileFormat::IntelHex: return "Intel HEX";
    case LoadFileFormat::SRecord: return "S-record";
  }
  return "binary";
}

std::optional<std::uint64_t> ParseLoadAddress(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::optional<std::uint8_t> ParseFillByte(std::string_view text) {
  const std::optional<std::uint64_t> value = ParseLoadAddress(text);
  if (!value || *value > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

LoadFileFormat FormatByExtension(std::string_view path) {
  for (const Extension& extension : kExtensions) {
    if (EndsWithIgnoringCase(path, extension.Suffix)) return extension.Format;
  }
  return LoadFileFormat::Binary;
}

std::optional<LoadFileFormat> FormatByContent(std::span<const std::uint8_t> head) {
  if (LooksLikeElf(head)) return LoadFileFormat::Elf;
  if (LooksLikeIntelHex(head)) return LoadFileFormat::IntelHex;
  if (LooksLikeSRecord(head)) return LoadFileFormat::SRecord;
  return std::nullopt;
}

bool ReadLoadFile(fwcommon::ByteSource& source, LoadFileFormat format, const FlatImageOptions& options,
                  FlatImage& image, LoadFailure& failure) {
  std::vector<std::uint8_t> head;
  if (!ReadHead(source, head, failure)) return false;
  if (!BeginsAs(format, head)) {
    failure.Error = LoadError::NotThisFormat;
    switch (format) {
      case LoadFileFormat::Elf: failure.Reason = "not an ELF file: no ELF header at its start"; break;
      case LoadFileFormat::IntelHex: failure.Reason = "not an Intel HEX file: its first line is no HEX record"; break;
      case LoadFileFormat::SRecord: failure.Reason = "not an S-record file: its first line is no S-record"; break;
      case LoadFileFormat::Binary: failure.Reason = "a raw binary is no load file"; break;
    }
    return false;
  }
  switch (format) {
    case LoadFileFormat::Elf: return ReadElf(source, options, image, failure);
    case LoadFileFormat::IntelHex: return ReadIntelHex(source, options, image, failure);
    case LoadFileFormat::SRecord: return ReadSRecord(source, options, image, failure);
    case LoadFileFormat::Binary: break;
  }
  return false;
}

}  // namespace firmware
