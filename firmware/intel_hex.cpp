#include "firmware/intel_hex.h"

#include <algorithm>
#include <cstring>

#include "firmware/record_lines.h"

namespace firmware {

namespace {

enum RecordType : std::uint8_t {
  kData = 0,
  kEndOfFile = 1,
  kExtendedSegment = 2,
  kStartSegment = 3,
  kExtendedLinear = 4,
  kStartLinear = 5,
};

constexpr std::uint64_t kAddressEnd = std::uint64_t{1} << 32;

struct HexRecord {
  std::uint8_t Type = 0;
  std::uint16_t Offset = 0;
  std::uint8_t Length = 0;
  std::uint8_t Bytes[255 + 5] = {};  // count, offset, type, data, checksum
  const std::uint8_t* Data() const { return Bytes + 4; }
};

bool ParseRecord(std::string_view text, std::uint64_t line, HexRecord& record, LoadFailure& failure) {
  if (text.empty() || text[0] != ':') return BadRecord(failure, line, "not a record: no ':' at its start");
  const std::string_view digits = text.substr(1);
  if (digits.size() % 2 != 0) return BadRecord(failure, line, "an odd number of hex digits");
  if (digits.size() < 10) return BadRecord(failure, line, "a record too short to hold its fields");
  if (digits.size() > 2 * sizeof record.Bytes) return BadRecord(failure, line, "a record longer than 255 data bytes");
  unsigned byteSum = 0;
  if (!DecodeHexDigits(digits, record.Bytes, byteSum)) {
    return BadRecord(failure, line, "a character that is no hex digit");
  }
  const std::size_t count = digits.size() / 2;
  if (count != std::size_t{record.Bytes[0]} + 5u) {
    return BadRecord(failure, line, count < std::size_t{record.Bytes[0]} + 5u
                                        ? "the record is cut short of the length it gives"
                                        : "the record runs on past the length it gives");
  }
  const unsigned sum = byteSum - record.Bytes[count - 1];
  const std::uint8_t expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  if (record.Bytes[count - 1] != expected) {
    failure.Error = LoadError::BadChecksum;
    failure.Place = {LoadPlace::Kind::Line, line};
    failure.Expected = expected;
    failure.Found = record.Bytes[count - 1];
    return false;
  }
  record.Length = record.Bytes[0];
  record.Offset = static_cast<std::uint16_t>((record.Bytes[1] << 8) | record.Bytes[2]);
  record.Type = record.Bytes[3];
  return true;
}

// The records of a HEX file in order, with the address each data record's
// first byte has.
class HexWalk {
 public:
  explicit HexWalk(fwcommon::ByteSource& source) : lines_(source) {}

  // The next record and its line; false at the end of the file or on failure
  // (failure.Error set), or after the end record was given.
  bool Next(HexRecord& record, RecordLine& line, std::uint64_t& address, LoadFailure& failure) {
    if (ended_) return false;
    for (;;) {
      if (!lines_.Next(line)) return EndOfLines(failure);
      if (!line.Text.empty()) break;
    }
    if (!ParseRecord(line.Text, line.Number, record, failure)) return false;
    const LoadPlace place{LoadPlace::Kind::Line, line.Number};
    switch (record.Type) {
      case kData:
        address = base_ + record.Offset;
        if (address + record.Length > kAddressEnd) {
          failure.Error = LoadError::AddressPastEnd;
          failure.Place = place;
          return false;
        }
        return true;
      case kEndOfFile:
        if (record.Length != 0) return BadRecord(failure, line.Number, "an end record that holds data");
        ended_ = true;
        return true;
      case kExtendedSegment:
      case kExtendedLinear:
        if (record.Length != 2) return BadRecord(failure, line.Number, "an address record without 2 address bytes");
        base_ = std::uint64_t{static_cast<std::uint16_t>((record.Data()[0] << 8) | record.Data()[1])}
                << (record.Type == kExtendedSegment ? 4 : 16);
        return true;
      case kStartSegment:
      case kStartLinear:
        if (record.Length != 4) return BadRecord(failure, line.Number, "a start address record without 4 bytes");
        return true;
      default:
        failure.Error = LoadError::UnknownRecord;
        failure.Place = place;
        failure.Found = record.Type;
        return false;
    }
  }

  std::uint64_t Offset() const { return lines_.Offset(); }

 private:
  bool EndOfLines(LoadFailure& failure) {
    return LinesEndedWithoutEndRecord(lines_, failure);
  }

  RecordLineReader lines_;
  std::uint64_t base_ = 0;
  bool ended_ = false;
};

// For different data at `address`: the line that wrote it first, and the
// first line after it that holds another byte there.
void NameOverlappingLines(fwcommon::ByteSource& source, LoadFailure& failure) {
  if (source.MoveTo(0) != 0) return;
  HexWalk walk(source);
  HexRecord record;
  RecordLine line;
  std::uint64_t address = 0;
  LoadFailure ignored;
  std::optional<std::uint8_t> first;
  while (walk.Next(record, line, address, ignored)) {
    if (record.Type != kData || failure.Address < address || failure.Address >= address + record.Length) continue;
    const std::uint8_t byte = record.Data()[failure.Address - address];
    if (!first) {
      first = byte;
      failure.Other = {LoadPlace::Kind::Line, line.Number};
    } else if (byte != *first) {
      failure.Place = {LoadPlace::Kind::Line, line.Number};
      return;
    }
  }
}

void AppendRecord(std::vector<char>& text, std::uint8_t type, std::uint16_t offset, const std::uint8_t* data,
                  std::size_t length, std::string_view lineEnd) {
  text.push_back(':');
  unsigned sum = static_cast<unsigned>(length) + (offset >> 8) + (offset & 0xFF) + type;
  AppendHexByte(text, static_cast<std::uint8_t>(length));
  AppendHexByte(text, static_cast<std::uint8_t>(offset >> 8));
  AppendHexByte(text, static_cast<std::uint8_t>(offset));
  AppendHexByte(text, type);
  for (std::size_t i = 0; i < length; ++i) {
    AppendHexByte(text, data[i]);
    sum += data[i];
  }
  AppendHexByte(text, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  text.insert(text.end(), lineEnd.begin(), lineEnd.end());
}

void AppendLinearBase(std::vector<char>& text, std::uint64_t address, std::string_view lineEnd) {
  const std::uint8_t upper[2] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)};
  AppendRecord(text, kExtendedLinear, 0, upper, 2, lineEnd);
}

// Data records for `length` bytes at `address`, with the linear base
// records they need; `upper` is the base the file has set (nullopt: unknown).
void AppendData(TextOutput& out, const std::uint8_t* bytes, std::uint64_t address, std::uint64_t length,
                std::size_t recordLength, std::string_view lineEnd, std::optional<std::uint64_t>& upper) {
  recordLength = std::clamp<std::size_t>(recordLength, 1, 255);
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t at = address + done;
    if (!upper || *upper != (at >> 16)) {
      upper = at >> 16;
      AppendLinearBase(out.Text(), at, lineEnd);
    }
    const std::uint64_t room = 0x10000 - (at & 0xFFFF);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>({recordLength, room, length - done}));
    AppendRecord(out.Text(), kData, static_cast<std::uint16_t>(at), bytes + done, count, lineEnd);
    out.LineDone();
    done += count;
  }
}

bool FitsHex(std::uint64_t start, std::uint64_t length, LoadFailure& failure) {
  if (start <= kAddressEnd && length <= kAddressEnd - start) return true;
  failure.Error = LoadError::AddressPastEnd;
  return false;
}

}  // namespace

bool ReadIntelHex(fwcommon::ByteSource& source, const FlatImageOptions& options, FlatImage& image,
                  LoadFailure& failure) {
  FlatImageBuilder builder(options);
  HexWalk walk(source);
  HexRecord record;
  RecordLine line;
  std::uint64_t address = 0;
  bool ended = false;
  while (walk.Next(record, line, address, failure)) {
    switch (record.Type) {
      case kData:
        if (!builder.Add(address, record.Data(), record.Length, {LoadPlace::Kind::Line, line.Number})) {
          failure = builder.Failure();
          return false;
        }
        break;
      case kStartSegment:
        builder.SetEntry((std::uint64_t{record.Data()[0]} << 12 | std::uint64_t{record.Data()[1]} << 4) +
                         ((record.Data()[2] << 8) | record.Data()[3]));
        break;
      case kStartLinear:
        builder.SetEntry((std::uint64_t{record.Data()[0]} << 24) | (std::uint64_t{record.Data()[1]} << 16) |
                         (std::uint64_t{record.Data()[2]} << 8) | record.Data()[3]);
        break;
      case kEndOfFile:
        ended = true;
        break;
      default:
        break;
    }
  }
  if (!ended) return false;
  if (!builder.Finish(image)) {
    failure = builder.Failure();
    if (failure.Error == LoadError::Overlap) NameOverlappingLines(source, failure);
    return false;
  }
  return true;
}

bool WriteIntelHex(std::span<const std::uint8_t> bytes, std::uint64_t start, std::optional<std::uint64_t> entry,
                   const TextLayout& layout, fwcommon::ChunkSink& out, LoadFailure& failure) {
  if (!FitsHex(start, bytes.size(), failure)) return false;
  TextOutput text(out);
  // A file that starts below 64 KiB needs no base record, as the base starts at 0.
  std::optional<std::uint64_t> upper = std::uint64_t{0};
  AppendData(text, bytes.data(), start, bytes.size(), layout.RecordLength, layout.LineEnd, upper);
  if (entry && *entry < kAddressEnd) {
    const std::uint8_t field[4] = {static_cast<std::uint8_t>(*entry >> 24), static_cast<std::uint8_t>(*entry >> 16),
                                   static_cast<std::uint8_t>(*entry >> 8), static_cast<std::uint8_t>(*entry)};
    AppendRecord(text.Text(), kStartLinear, 0, field, 4, layout.LineEnd);
  }
  AppendRecord(text.Text(), kEndOfFile, 0, nullptr, 0, layout.LineEnd);
  return true;
}

bool RewriteIntelHex(fwcommon::ByteSource& original, std::span<const std::uint8_t> image, std::uint64_t start,
                     std::span<const FlatPiece> covered, fwcommon::ChunkSink& out, LoadFailure& failure) {
  if (!FitsHex(start, image.size(), failure)) return false;
  if (!MoveTo(original, 0, failure)) return false;
  TextOutput text(out);
  HexWalk walk(original);
  HexRecord record;
  RecordLine line;
  std::uint64_t address = 0;
  std::size_t longest = 0;
  std::string firstLineEnd;
  bool ended = false;
  while (walk.Next(record, line, address, failure)) {
    if (firstLineEnd.empty() && !line.End.empty()) firstLineEnd = line.End;
    if (record.Type == kData) {
      longest = std::max<std::size_t>(longest, record.Length);
      // A record of no bytes may stand anywhere, even before the image's start.
      const std::uint8_t* now = record.Length == 0 ? nullptr : image.data() + (address - start);
      if (now != nullptr && std::memcmp(now, record.Data(), record.Length) != 0) {
        AppendRecord(text.Text(), kData, record.Offset, now, record.Length, line.End);
        text.LineDone();
        continue;
      }
    } else if (record.Type == kEndOfFile) {
      ended = true;
      const std::string lineEnd = firstLineEnd.empty() ? "\n" : firstLineEnd;
      std::optional<std::uint64_t> upper;
      for (const AddressRange& gap : UncoveredRanges(covered, start, image.size())) {
        AppendData(text, image.data() + (gap.Address - start), gap.Address, gap.Length,
                   longest == 0 ? 32 : longest, lineEnd, upper);
      }
    }
    text.Append(line.Text);
    text.Append(line.End);
    text.LineDone();
  }
  if (!ended) return false;
  // What follows the end record is kept as it is.
  text.Flush();
  return CopyToEnd(original, walk.Offset(), out, failure);
}

bool LooksLikeIntelHex(std::span<const std::uint8_t> head) {
  const std::optional<std::string_view> text = FirstWholeLine(head);
  if (!text) return false;
  HexRecord record;
  LoadFailure failure;
  return ParseRecord(*text, 1, record, failure) && record.Type <= kStartLinear;
}

}  // namespace firmware
