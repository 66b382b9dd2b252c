// The load files that become a flat image: which format a file is, by its
// name and its content, and reading it in that format. A raw binary is no
// load file: it is the image itself, read as the programs always read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/byte_source.h"
#include "firmware/flat_image.h"

namespace firmware {

enum class LoadFileFormat { Binary, Elf, IntelHex, SRecord };

// The format that --input-format or --output-format names: "binary", "elf",
// "ihex" or "srec".
std::optional<LoadFileFormat> FormatByName(std::string_view name);
// The word for it in those options.
std::string_view FormatOptionName(LoadFileFormat format);
// What a message calls it: "binary", "ELF", "Intel HEX", "S-record".
std::string_view FormatTitle(LoadFileFormat format);

// An address for --base: decimal or 0x hexadecimal, up to 64 bits.
std::optional<std::uint64_t> ParseLoadAddress(std::string_view text);
// A byte for --fill: 0 to 255, decimal or 0x hexadecimal.
std::optional<std::uint8_t> ParseFillByte(std::string_view text);

// The format that a file's name gives, whatever the letter case: .elf .axf
// .out, .hex .ihex .ihx, .srec .s19 .s28 .s37 .mot; any other name is a raw binary.
LoadFileFormat FormatByExtension(std::string_view path);

// The load format that a file's first bytes show, if any: the ELF magic, or
// a first line that is a whole HEX or S-record record with a good checksum.
std::optional<LoadFileFormat> FormatByContent(std::span<const std::uint8_t> head);
// How many first bytes FormatByContent needs to see a first record whole.
inline constexpr std::size_t kFormatHeadSize = 1100;

// Reads the load file `source` from its first byte as `format` (not Binary)
// into `image`, once its first bytes confirm the format (NotThisFormat otherwise).
bool ReadLoadFile(fwcommon::ByteSource& source, LoadFileFormat format, const FlatImageOptions& options,
                  FlatImage& image, LoadFailure& failure);

}  // namespace firmware
