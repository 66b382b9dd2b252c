// ELF, 32- and 64-bit, little- and big-endian: the bytes that a loader puts
// in memory, at the physical (load) addresses that the program headers give
// them, as `objcopy -O binary` places them. Where the file has section
// headers, the bytes are those of the allocated sections that hold file
// bytes (not .bss), each at its segment's physical address plus its place
// in the segment, so that the ELF and program headers that a segment often
// carries, and the padding between sections, are no part of the image.
// Without section headers every loadable segment's file bytes are placed.
// Where every segment's physical address is 0, the virtual addresses stand
// in for them, as the binutils take them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/byte_source.h"
#include "firmware/flat_image.h"

namespace firmware {

// Where a run of the flat image lies in the ELF file.
struct ElfPlacement {
  std::uint64_t Address = 0;
  std::uint64_t FileOffset = 0;
  std::uint64_t Length = 0;
};

// Reads an ELF file into `image`; `placements`, where given, receives where
// each run of it lies in the file, in address order.
bool ReadElf(fwcommon::ByteSource& source, const FlatImageOptions& options, FlatImage& image, LoadFailure& failure,
             std::vector<ElfPlacement>* placements = nullptr);

// The load address of the symbol `name` of the file's symbol table (or, in
// a file without one, its dynamic symbols). nullopt with failure.Error
// None when the file has no such symbol.
std::optional<std::uint64_t> FindElfSymbol(fwcommon::ByteSource& source, std::string_view name,
                                           LoadFailure& failure);

// True when `head` begins with the ELF magic and a class and byte order that exist.
bool LooksLikeElf(std::span<const std::uint8_t> head);

}  // namespace firmware
