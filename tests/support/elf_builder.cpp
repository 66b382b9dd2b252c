/*
 * Lays an ELF file out front to back in one growing buffer: the file header and program headers as
 * zeroed room, then the segments' bytes, then, where the layout asks for sections, the symbol
 * table, the string table and the section headers. Offsets become known only as parts are
 * appended, so header fields are written back into the room reserved earlier. Multi-byte fields go
 * through a writer that knows the byte order; the 32- and 64-bit forms differ in field places and
 * widths.
 */
#include "tests/support/elf_builder.h"

namespace fwtest {

namespace {

// Refers to the caller's buffer and indexes it afresh at each write, so it stays usable after the
// buffer has grown but must not outlive it.
class Writer {
 public:
  Writer(Bytes& bytes, bool big) : bytes_(bytes), big_(big) {}
  // Grows the buffer with zeros if the field ends past it. The value 0x1234 at width 2 is stored
  // as 12 34 in big-endian order (shifts 8, 0) and as 34 12 in little-endian.
  void Put(std::size_t at, std::uint64_t value, int width) {
    if (bytes_.size() < at + width) bytes_.resize(at + width);
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (big_ ? width - 1 - i : i);
      bytes_[at + i] = static_cast<std::uint8_t>(value >> shift);
    }
  }

 private:
  Bytes& bytes_;
  bool big_;
};

// Rounds up to a multiple of `to`, which must not be 0: Align(84, 16) is 99 / 16 * 16 = 96.
std::size_t Align(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

}  // namespace

// File header size plus the field's offset in a program header: 96 or 68. These must change
// together with the places BuildElf writes p_filesz to.
std::size_t FirstSegmentFileSizeAt(const ElfLayout& layout) {
  return layout.Wide ? 64 + 32 : 52 + 16;
}

Bytes BuildElf(const ElfLayout& layout, const std::vector<ElfSegment>& segments,
               const std::vector<ElfSymbol>& symbols, std::vector<std::uint64_t>* fileOffsets) {
  const bool w = layout.Wide;
  const std::size_t headerSize = w ? 64 : 52;
  const std::size_t programEntry = w ? 56 : 32;
  const std::size_t sectionEntry = w ? 64 : 40;
  const std::size_t symbolEntry = w ? 24 : 16;
  Bytes bytes(headerSize + programEntry * segments.size(), 0);
  Writer put(bytes, layout.BigEndian);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', static_cast<std::uint8_t>(w ? 2 : 1),
                                static_cast<std::uint8_t>(layout.BigEndian ? 2 : 1), 1};
  std::copy(std::begin(ident), std::end(ident), bytes.begin());
  put.Put(16, 2, 2);  // ET_EXEC
  put.Put(18, 0, 2);  // no machine
  put.Put(20, 1, 4);
  put.Put(24, layout.Entry, w ? 8 : 4);
  put.Put(w ? 32 : 28, headerSize, w ? 8 : 4);
  put.Put(w ? 52 : 40, headerSize, 2);
  put.Put(w ? 54 : 42, programEntry, 2);
  put.Put(w ? 56 : 44, segments.size(), 2);
  put.Put(w ? 58 : 46, sectionEntry, 2);

  std::vector<std::uint64_t> offsets;
  for (const ElfSegment& segment : segments) {
    const std::size_t at = Align(bytes.size(), 16);
    bytes.resize(at, 0);
    offsets.push_back(at);
    bytes.insert(bytes.end(), segment.Data.begin(), segment.Data.end());
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ElfSegment& s = segments[i];
    const std::size_t at = headerSize + i * programEntry;
    // With 16 bytes of data, a MemorySize of 64 describes a 48-byte tail that the file does not
    // hold. A size below the data's is written as it stands.
    const std::uint64_t memory = s.MemorySize != 0 ? s.MemorySize : s.Data.size();
    put.Put(at, 1, 4);  // PT_LOAD
    if (w) {
      put.Put(at + 4, 7, 4);
      put.Put(at + 8, offsets[i], 8);
      put.Put(at + 16, s.VirtualAddress, 8);
      put.Put(at + 24, s.PhysicalAddress, 8);
      put.Put(at + 32, s.Data.size(), 8);
      put.Put(at + 40, memory, 8);
      // An alignment of 1 asks for no relation between file offset and address, so a test may
      // choose any addresses.
      put.Put(at + 48, 1, 8);
    } else {
      put.Put(at + 4, offsets[i], 4);
      put.Put(at + 8, s.VirtualAddress, 4);
      put.Put(at + 12, s.PhysicalAddress, 4);
      put.Put(at + 16, s.Data.size(), 4);
      put.Put(at + 20, memory, 4);
      put.Put(at + 24, 7, 4);
      put.Put(at + 28, 1, 4);
    }
  }
  if (fileOffsets != nullptr) *fileOffsets = offsets;
  // The section table's offset, count and name index are still 0 here, which marks a file without
  // sections.
  if (!layout.Sections) return bytes;

  // The symbol and string tables, then the section headers: null, one per
  // segment, .symtab, .strtab.
  std::string strings(1, '\0');
  // Entry 0 is the reserved null symbol; the NUL that opens the strings gives it an empty name.
  Bytes symbolTable(symbolEntry, 0);
  for (const ElfSymbol& symbol : symbols) {
    const std::size_t name = strings.size();
    strings += symbol.Name;
    strings += '\0';
    const std::size_t at = symbolTable.size();
    symbolTable.resize(at + symbolEntry, 0);
    Writer sym(symbolTable, layout.BigEndian);
    sym.Put(at, name, 4);
    if (w) {
      symbolTable[at + 4] = 0x11;  // global object
      sym.Put(at + 6, symbol.SectionIndex, 2);
      sym.Put(at + 8, symbol.Value, 8);
    } else {
      sym.Put(at + 4, symbol.Value, 4);
      symbolTable[at + 12] = 0x11;
      sym.Put(at + 14, symbol.SectionIndex, 2);
    }
  }
  const std::size_t symbolsAt = Align(bytes.size(), 8);
  bytes.resize(symbolsAt, 0);
  bytes.insert(bytes.end(), symbolTable.begin(), symbolTable.end());
  const std::size_t stringsAt = bytes.size();
  bytes.insert(bytes.end(), strings.begin(), strings.end());
  const std::size_t sectionsAt = Align(bytes.size(), 8);
  const std::size_t sectionCount = segments.size() + 3;
  bytes.resize(sectionsAt + sectionCount * sectionEntry, 0);
  Writer sec(bytes, layout.BigEndian);
  // Only now are the table's place and count known; the first writer still reaches the file header
  // in the grown buffer.
  put.Put(w ? 40 : 32, sectionsAt, w ? 8 : 4);
  put.Put(w ? 60 : 48, sectionCount, 2);
  put.Put(w ? 62 : 50, sectionCount - 1, 2);  // the string table names the sections too
  // Leaves the name offset 0, so every section is unnamed. Index 0 is never passed: the null
  // header is the zeros of the resize.
  auto section = [&](std::size_t index, std::uint32_t type, std::uint64_t flags, std::uint64_t address,
                     std::uint64_t offset, std::uint64_t size, std::uint32_t link, std::uint64_t entry) {
    const std::size_t at = sectionsAt + index * sectionEntry;
    sec.Put(at + 4, type, 4);
    if (w) {
      sec.Put(at + 8, flags, 8);
      sec.Put(at + 16, address, 8);
      sec.Put(at + 24, offset, 8);
      sec.Put(at + 32, size, 8);
      sec.Put(at + 40, link, 4);
      sec.Put(at + 48, 1, 8);
      sec.Put(at + 56, entry, 8);
    } else {
      sec.Put(at + 8, flags, 4);
      sec.Put(at + 12, address, 4);
      sec.Put(at + 16, offset, 4);
      sec.Put(at + 20, size, 4);
      sec.Put(at + 24, link, 4);
      sec.Put(at + 32, 1, 4);
      sec.Put(at + 36, entry, 4);
    }
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    section(i + 1, 1, 2 | 4, segments[i].VirtualAddress, offsets[i], segments[i].Data.size(), 0, 0);
  }
  // The link is the string table's index: two segments take sections 1 and 2, the symbols 3 and
  // the strings 4.
  section(segments.size() + 1, 2, 0, 0, symbolsAt, symbolTable.size(),
          static_cast<std::uint32_t>(segments.size() + 2), symbolEntry);
  section(segments.size() + 2, 3, 0, 0, stringsAt, strings.size(), 0, 0);
  return bytes;
}

}  // namespace fwtest
