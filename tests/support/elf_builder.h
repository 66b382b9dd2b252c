// Builds ELF executables in code for the load-file tests: 32- or 64-bit,
// little- or big-endian, with loadable segments (each with one allocated
// section of its bytes, and a .bss-like tail where the memory size says so),
// a symbol table, and every header field a test may want to spoil.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fwtest {

struct ElfSegment {
  std::uint64_t PhysicalAddress = 0;
  std::uint64_t VirtualAddress = 0;
  Bytes Data;
  std::uint64_t MemorySize = 0;  // 0: the data's size
};

struct ElfSymbol {
  std::string Name;
  std::uint64_t Value = 0;
  std::uint16_t SectionIndex = 1;  // the first segment's section
};

struct ElfLayout {
  bool Wide = false;       // ELF64
  bool BigEndian = false;
  bool Sections = true;    // section headers (with a symbol table), or program headers alone
  std::uint64_t Entry = 0;
};

// The file's bytes. Segment i's bytes follow the headers in order; its
// section is section i + 1. `fileOffsets`, where given, receives each
// segment's offset in the file.
Bytes BuildElf(const ElfLayout& layout, const std::vector<ElfSegment>& segments,
               const std::vector<ElfSymbol>& symbols = {}, std::vector<std::uint64_t>* fileOffsets = nullptr);

// Where the first program header's p_filesz field lies in a file BuildElf made.
std::size_t FirstSegmentFileSizeAt(const ElfLayout& layout);

}  // namespace fwtest
