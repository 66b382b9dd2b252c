#include "firmware/elf_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace firmware {

namespace {

constexpr std::uint32_t kLoadSegment = 1;       // PT_LOAD
constexpr std::uint32_t kSymbolTable = 2;       // SHT_SYMTAB
constexpr std::uint32_t kNoBits = 8;            // SHT_NOBITS
constexpr std::uint32_t kDynamicSymbols = 11;   // SHT_DYNSYM
constexpr std::uint64_t kAllocated = 2;         // SHF_ALLOC
constexpr std::uint16_t kManyHeaders = 0xFFFF;  // PN_XNUM: the count is in section 0

struct Segment {
  std::uint32_t Type = 0;
  std::uint64_t Offset = 0, VirtualAddress = 0, PhysicalAddress = 0, FileSize = 0, MemorySize = 0;
};

struct Section {
  std::uint32_t Name = 0, Type = 0, Link = 0, Info = 0;
  std::uint64_t Flags = 0, Address = 0, Offset = 0, Size = 0, EntrySize = 0;
};

// The headers of an ELF file, read at their offsets.
class ElfFile {
 public:
  explicit ElfFile(fwcommon::ByteSource& source) : source_(source) {}

  bool Open(LoadFailure& failure) {
    const std::optional<std::uint64_t> length = source_.KnownLength();
    if (!length) return ReadFailure(failure, ESPIPE);
    fileLength_ = *length;
    std::uint8_t header[64] = {};
    if (fileLength_ < 52) return Bad(failure, "an ELF header cut short");
    if (!ReadAt(0, header, std::min<std::uint64_t>(64, fileLength_), failure)) return false;
    if (!LooksLikeElf(header)) return Bad(failure, "no ELF class and byte order that exist");
    wide_ = header[4] == 2;
    big_ = header[5] == 2;
    if (wide_ && fileLength_ < 64) return Bad(failure, "an ELF header cut short");
    entry_ = wide_ ? U64(header + 24) : U32(header + 24);
    const std::uint64_t programOffset = wide_ ? U64(header + 32) : U32(header + 28);
    const std::uint64_t sectionOffset = wide_ ? U64(header + 40) : U32(header + 32);
    const std::size_t at = wide_ ? 54 : 42;
    const std::uint16_t programEntry = U16(header + at);
    std::uint64_t programCount = U16(header + at + 2);
    const std::uint16_t sectionEntry = U16(header + at + 4);
    std::uint64_t sectionCount = U16(header + at + 6);
    if (sectionOffset != 0) {
      if (sectionEntry < (wide_ ? 64u : 40u)) return Bad(failure, "section headers too short to be ELF's");
      Section first;
      if (!ReadSection(sectionOffset, 0, sectionEntry, first, failure)) return false;
      if (sectionCount == 0) sectionCount = first.Size;
      if (programCount == kManyHeaders) programCount = first.Info;
      if (!Within(sectionOffset, sectionCount, sectionEntry)) {
        return PastEnd(failure, "the section header table ends past the file's end");
      }
      sections_.resize(static_cast<std::size_t>(sectionCount));
      for (std::uint64_t i = 0; i < sectionCount; ++i) {
        if (!ReadSection(sectionOffset, i, sectionEntry, sections_[i], failure)) return false;
      }
    }
    if (programCount != 0) {
      if (programEntry < (wide_ ? 56u : 32u)) return Bad(failure, "program headers too short to be ELF's");
      if (!Within(programOffset, programCount, programEntry)) {
        return PastEnd(failure, "the program header table ends past the file's end");
      }
      segments_.resize(static_cast<std::size_t>(programCount));
      for (std::uint64_t i = 0; i < programCount; ++i) {
        if (!ReadSegment(programOffset + i * programEntry, segments_[i], failure)) return false;
      }
    }
    // The binutils take the virtual addresses where no segment has a physical one.
    const bool physical = std::any_of(segments_.begin(), segments_.end(), [](const Segment& s) {
      return s.Type == kLoadSegment && s.PhysicalAddress != 0;
    });
    if (!physical) {
      for (Segment& segment : segments_) segment.PhysicalAddress = segment.VirtualAddress;
    }
    return true;
  }

  const std::vector<Segment>& Segments() const { return segments_; }
  const std::vector<Section>& Sections() const { return sections_; }
  std::uint64_t Entry() const { return entry_; }
  std::uint64_t FileLength() const { return fileLength_; }

  bool ReadAt(std::uint64_t offset, std::uint8_t* into, std::uint64_t count, LoadFailure& failure) {
    if (const int error = source_.MoveTo(offset); error != 0) return ReadFailure(failure, error);
    while (count > 0) {
      bool failed = false;
      const std::size_t got = source_.Read(into, static_cast<std::size_t>(count), failed);
      if (failed) return ReadFailure(failure, errno != 0 ? errno : EIO);
      if (got == 0) return PastEnd(failure, "the file ends before its headers say");
      into += got;
      count -= got;
    }
    return true;
  }

  bool Within(std::uint64_t offset, std::uint64_t count, std::uint64_t size) const {
    return offset <= fileLength_ && count <= (fileLength_ - offset) / size;
  }

  // The load address of virtual address `address`, by the segment that holds it.
  std::uint64_t LoadAddressOf(std::uint64_t address) const {
    for (const Segment& segment : segments_) {
      if (segment.Type == kLoadSegment && address >= segment.VirtualAddress &&
          address - segment.VirtualAddress < std::max(segment.MemorySize, segment.FileSize)) {
        return segment.PhysicalAddress + (address - segment.VirtualAddress);
      }
    }
    return address;
  }

  std::uint16_t U16(const std::uint8_t* p) const {
    return static_cast<std::uint16_t>(big_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }
  std::uint32_t U32(const std::uint8_t* p) const {
    return big_ ? (std::uint32_t{U16(p)} << 16) | U16(p + 2) : (std::uint32_t{U16(p + 2)} << 16) | U16(p);
  }
  std::uint64_t U64(const std::uint8_t* p) const {
    return big_ ? (std::uint64_t{U32(p)} << 32) | U32(p + 4) : (std::uint64_t{U32(p + 4)} << 32) | U32(p);
  }
  bool Wide() const { return wide_; }

 private:
  static bool Bad(LoadFailure& failure, const char* reason) {
    failure.Error = LoadError::BadElf;
    failure.Reason = reason;
    return false;
  }
  static bool PastEnd(LoadFailure& failure, const char* reason) {
    failure.Error = LoadError::PastFileEnd;
    failure.Reason = reason;
    return false;
  }
  static bool ReadFailure(LoadFailure& failure, int error) {
    failure.Error = LoadError::ReadFailed;
    failure.SystemError = error;
    return false;
  }

  bool ReadSection(std::uint64_t tableOffset, std::uint64_t index, std::uint16_t entrySize, Section& section,
                   LoadFailure& failure) {
    if (!Within(tableOffset, index + 1, entrySize)) {
      return PastEnd(failure, "the section header table ends past the file's end");
    }
    std::uint8_t b[64];
    if (!ReadAt(tableOffset + index * entrySize, b, wide_ ? 64 : 40, failure)) return false;
    section.Name = U32(b);
    section.Type = U32(b + 4);
    if (wide_) {
      section.Flags = U64(b + 8);
      section.Address = U64(b + 16);
      section.Offset = U64(b + 24);
      section.Size = U64(b + 32);
      section.Link = U32(b + 40);
      section.Info = U32(b + 44);
      section.EntrySize = U64(b + 56);
    } else {
      section.Flags = U32(b + 8);
      section.Address = U32(b + 12);
      section.Offset = U32(b + 16);
      section.Size = U32(b + 20);
      section.Link = U32(b + 24);
      section.Info = U32(b + 28);
      section.EntrySize = U32(b + 36);
    }
    return true;
  }

  bool ReadSegment(std::uint64_t offset, Segment& segment, LoadFailure& failure) {
    std::uint8_t b[56];
    if (!ReadAt(offset, b, wide_ ? 56 : 32, failure)) return false;
    segment.Type = U32(b);
    if (wide_) {
      segment.Offset = U64(b + 8);
      segment.VirtualAddress = U64(b + 16);
      segment.PhysicalAddress = U64(b + 24);
      segment.FileSize = U64(b + 32);
      segment.MemorySize = U64(b + 40);
    } else {
      segment.Offset = U32(b + 4);
      segment.VirtualAddress = U32(b + 8);
      segment.PhysicalAddress = U32(b + 12);
      segment.FileSize = U32(b + 16);
      segment.MemorySize = U32(b + 20);
    }
    return true;
  }

  fwcommon::ByteSource& source_;
  std::uint64_t fileLength_ = 0;
  bool wide_ = false;
  bool big_ = false;
  std::uint64_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Section> sections_;
};

// What of the file becomes the image: a range of its bytes at a load address.
struct LoadedRange {
  std::uint64_t Address = 0;
  std::uint64_t FileOffset = 0;
  std::uint64_t Length = 0;
  LoadPlace Place;
};

bool PastEndOf(LoadFailure& failure, LoadPlace place, const char* reason) {
  failure.Error = LoadError::PastFileEnd;
  failure.Place = place;
  failure.Reason = reason;
  return false;
}

bool CollectRanges(const ElfFile& elf, std::vector<LoadedRange>& ranges, LoadFailure& failure) {
  const auto& segments = elf.Segments();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (s.Type != kLoadSegment || s.FileSize == 0) continue;
    if (s.Offset > elf.FileLength() || s.FileSize > elf.FileLength() - s.Offset) {
      return PastEndOf(failure, {LoadPlace::Kind::Segment, i}, "the segment's bytes end past the file's end");
    }
  }
  const auto& sections = elf.Sections();
  bool anySection = false;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& c = sections[i];
    if ((c.Flags & kAllocated) == 0 || c.Type == kNoBits || c.Size == 0) continue;
    anySection = true;
    if (c.Offset > elf.FileLength() || c.Size > elf.FileLength() - c.Offset) {
      return PastEndOf(failure, {LoadPlace::Kind::Section, i}, "the section's bytes end past the file's end");
    }
    // The load segment whose file bytes hold the section places it.
    LoadedRange range{c.Address, c.Offset, c.Size, {LoadPlace::Kind::Section, i}};
    for (std::size_t j = 0; j < segments.size(); ++j) {
      const Segment& s = segments[j];
      if (s.Type == kLoadSegment && c.Offset >= s.Offset && c.Offset - s.Offset < s.FileSize &&
          c.Size <= s.FileSize - (c.Offset - s.Offset)) {
        range.Address = s.PhysicalAddress + (c.Offset - s.Offset);
        range.Place = {LoadPlace::Kind::Segment, j};
        break;
      }
    }
    ranges.push_back(range);
  }
  if (!anySection) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& s = segments[i];
      if (s.Type != kLoadSegment || s.FileSize == 0) continue;
      ranges.push_back(LoadedRange{s.PhysicalAddress, s.Offset, s.FileSize, {LoadPlace::Kind::Segment, i}});
    }
  }
  if (ranges.empty()) {
    failure.Error = LoadError::NoLoadableData;
    return false;
  }
  return true;
}

}  // namespace

bool LooksLikeElf(std::span<const std::uint8_t> head) {
  return head.size() >= 7 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' &&
         (head[4] == 1 || head[4] == 2) && (head[5] == 1 || head[5] == 2) && head[6] == 1;
}

bool ReadElf(fwcommon::ByteSource& source, const FlatImageOptions& options, FlatImage& image, LoadFailure& failure,
             std::vector<ElfPlacement>* placements) {
  ElfFile elf(source);
  if (!elf.Open(failure)) return false;
  std::vector<LoadedRange> ranges;
  if (!CollectRanges(elf, ranges, failure)) return false;
  FlatImageBuilder builder(options);
  builder.SetEntry(elf.Entry());
  // Each range's span is checked before any of its bytes are read.
  for (const LoadedRange& range : ranges) {
    if (!builder.CheckSpan(range.Address, range.Length, range.Place)) {
      failure = builder.Failure();
      return false;
    }
  }
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<std::uint8_t> piece;
  for (const LoadedRange& range : ranges) {
    for (std::uint64_t done = 0; done < range.Length;) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, range.Length - done));
      piece.resize(count);
      if (!elf.ReadAt(range.FileOffset + done, piece.data(), count, failure)) return false;
      if (!builder.Add(range.Address + done, piece.data(), count, range.Place)) {
        failure = builder.Failure();
        return false;
      }
      done += count;
    }
  }
  if (!builder.Finish(image)) {
    failure = builder.Failure();
    return false;
  }
  if (placements != nullptr) {
    placements->clear();
    for (const LoadedRange& range : ranges) placements->push_back({range.Address, range.FileOffset, range.Length});
    std::sort(placements->begin(), placements->end(),
              [](const ElfPlacement& a, const ElfPlacement& b) { return a.Address < b.Address; });
  }
  return true;
}

std::optional<std::uint64_t> FindElfSymbol(fwcommon::ByteSource& source, std::string_view name,
                                           LoadFailure& failure) {
  ElfFile elf(source);
  if (!elf.Open(failure)) return std::nullopt;
  const auto& sections = elf.Sections();
  const std::size_t entrySize = elf.Wide() ? 24 : 16;
  for (const std::uint32_t kind : {kSymbolTable, kDynamicSymbols}) {
    for (const Section& table : sections) {
      if (table.Type != kind || table.Link >= sections.size()) continue;
      const Section& strings = sections[table.Link];
      if (!elf.Within(table.Offset, table.Size / entrySize, entrySize) ||
          !elf.Within(strings.Offset, strings.Size, 1)) {
        failure.Error = LoadError::PastFileEnd;
        failure.Reason = "the symbol table ends past the file's end";
        return std::nullopt;
      }
      std::vector<std::uint8_t> names(static_cast<std::size_t>(strings.Size));
      if (!elf.ReadAt(strings.Offset, names.data(), names.size(), failure)) return std::nullopt;
      std::vector<std::uint8_t> symbols(static_cast<std::size_t>(table.Size / entrySize * entrySize));
      if (!elf.ReadAt(table.Offset, symbols.data(), symbols.size(), failure)) return std::nullopt;
      for (std::size_t at = 0; at < symbols.size(); at += entrySize) {
        const std::uint8_t* symbol = symbols.data() + at;
        const std::uint32_t nameAt = elf.U32(symbol);
        const std::uint16_t sectionIndex = elf.U16(symbol + (elf.Wide() ? 6 : 14));
        const std::uint8_t type = symbol[elf.Wide() ? 4 : 12] & 15;
        // Undefined symbols, and the names of sections (3) and files (4), are no place.
        if (sectionIndex == 0 || type == 3 || type == 4 || nameAt >= names.size()) continue;
        const char* text = reinterpret_cast<const char*>(names.data() + nameAt);
        const std::size_t length = strnlen(text, names.size() - nameAt);
        if (std::string_view(text, length) != name) continue;
        const std::uint64_t value = elf.Wide() ? elf.U64(symbol + 8) : elf.U32(symbol + 4);
        return elf.LoadAddressOf(value);
      }
    }
  }
  return std::nullopt;
}

}  // namespace firmware
