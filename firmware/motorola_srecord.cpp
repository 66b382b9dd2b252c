#include "firmware/motorola_srecord.h"

#include <algorithm>
#include <cstring>

#include "firmware/record_lines.h"

namespace firmware {

namespace {

constexpr std::uint64_t kAddressEnd = std::uint64_t{1} << 32;

// The address bytes of each record type; 0 for the reserved S4.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

struct SRecordLine {
  int Type = 0;
  std::uint64_t Address = 0;
  std::size_t Length = 0;  // of the data
  std::uint8_t Bytes[255 + 1] = {};  // count, address, data, sum
  const std::uint8_t* Data() const { return Bytes + 1 + kAddressBytes[Type]; }
  bool IsData() const { return Type >= 1 && Type <= 3; }
  bool IsEnd() const { return Type >= 7; }
};

bool ParseRecord(std::string_view text, std::uint64_t line, SRecordLine& record, LoadFailure& failure) {
  if (text.size() < 2 || text[0] != 'S' || text[1] < '0' || text[1] > '9') {
    return BadRecord(failure, line, "not a record: no 'S' and type digit at its start");
  }
  record.Type = text[1] - '0';
  if (record.Type == 4) {
    failure.Error = LoadError::UnknownRecord;
    failure.Place = {LoadPlace::Kind::Line, line};
    failure.Found = 4;
    return false;
  }
  const std::string_view digits = text.substr(2);
  if (digits.size() % 2 != 0) return BadRecord(failure, line, "an odd number of hex digits");
  const int addressBytes = kAddressBytes[record.Type];
  if (digits.size() < 2 * (std::size_t(addressBytes) + 2)) {
    return BadRecord(failure, line, "a record too short to hold its fields");
  }
  if (digits.size() > 2 * sizeof record.Bytes) return BadRecord(failure, line, "a record longer than 255 bytes");
  unsigned byteSum = 0;
  if (!DecodeHexDigits(digits, record.Bytes, byteSum)) {
    return BadRecord(failure, line, "a character that is no hex digit");
  }
  const std::size_t count = digits.size() / 2;
  if (count != std::size_t{record.Bytes[0]} + 1u) {
    return BadRecord(failure, line, count < std::size_t{record.Bytes[0]} + 1u
                                        ? "the record is cut short of the length it gives"
                                        : "the record runs on past the length it gives");
  }
  const unsigned sum = byteSum - record.Bytes[count - 1];
  const std::uint8_t expected = static_cast<std::uint8_t>(~sum);
  if (record.Bytes[count - 1] != expected) {
    failure.Error = LoadError::BadChecksum;
    failure.Place = {LoadPlace::Kind::Line, line};
    failure.Expected = expected;
    failure.Found = record.Bytes[count - 1];
    return false;
  }
  record.Address = 0;
  for (int i = 0; i < addressBytes; ++i) record.Address = (record.Address << 8) | record.Bytes[1 + i];
  record.Length = count - 2 - static_cast<std::size_t>(addressBytes);
  return true;
}

// The records of an S-record file in order, with the counts checked.
class SRecordWalk {
 public:
  explicit SRecordWalk(fwcommon::ByteSource& source) : lines_(source) {}

  // The next record and its line; false at the end of the file or on
  // failure (failure.Error set), or after the end record was given.
  bool Next(SRecordLine& record, RecordLine& line, LoadFailure& failure) {
    if (ended_) return false;
    for (;;) {
      if (!lines_.Next(line)) return EndOfLines(failure);
      if (!line.Text.empty()) break;
    }
    lastWasCount_ = false;
    if (!ParseRecord(line.Text, line.Number, record, failure)) return false;
    if (record.IsData()) {
      if (record.Address + record.Length > kAddressEnd) {
        failure.Error = LoadError::AddressPastEnd;
        failure.Place = {LoadPlace::Kind::Line, line.Number};
        return false;
      }
      ++dataRecords_;
    } else if (record.Type == 5 || record.Type == 6) {
      if (record.Length != 0) return BadRecord(failure, line.Number, "a count record that holds data");
      // The count is of the records so far, in as many bits as the field has.
      const std::uint64_t mask = record.Type == 5 ? 0xFFFF : 0xFFFFFF;
      if (record.Address != (dataRecords_ & mask) || dataRecords_ > mask) {
        failure.Error = LoadError::WrongCount;
        failure.Place = {LoadPlace::Kind::Line, line.Number};
        failure.Found = record.Address;
        failure.Expected = dataRecords_;
        return false;
      }
      lastWasCount_ = true;
    } else if (record.IsEnd()) {
      if (record.Length != 0) return BadRecord(failure, line.Number, "an end record that holds data");
      ended_ = true;
    }
    return true;
  }

  std::uint64_t Offset() const { return lines_.Offset(); }
  // The file ended without an end record, right behind a count record that
  // counted every data record: srec_cat writes such files where no start
  // address is known, and a file cut short cannot end so.
  bool EndedAfterCount() const { return lastWasCount_ && !lines_.Failed() && !lines_.TooLong(); }

 private:
  bool EndOfLines(LoadFailure& failure) {
    if (EndedAfterCount()) return false;
    return LinesEndedWithoutEndRecord(lines_, failure);
  }

  RecordLineReader lines_;
  std::uint64_t dataRecords_ = 0;
  bool ended_ = false;
  bool lastWasCount_ = false;
};

void NameOverlappingLines(fwcommon::ByteSource& source, LoadFailure& failure) {
  if (source.MoveTo(0) != 0) return;
  SRecordWalk walk(source);
  SRecordLine record;
  RecordLine line;
  LoadFailure ignored;
  std::optional<std::uint8_t> first;
  while (walk.Next(record, line, ignored)) {
    if (!record.IsData() || failure.Address < record.Address || failure.Address >= record.Address + record.Length) {
      continue;
    }
    const std::uint8_t byte = record.Data()[failure.Address - record.Address];
    if (!first) {
      first = byte;
      failure.Other = {LoadPlace::Kind::Line, line.Number};
    } else if (byte != *first) {
      failure.Place = {LoadPlace::Kind::Line, line.Number};
      return;
    }
  }
}

void AppendRecord(std::vector<char>& text, int type, std::uint64_t address, const std::uint8_t* data,
                  std::size_t length, std::string_view lineEnd) {
  const int addressBytes = kAddressBytes[type];
  const auto count = static_cast<unsigned>(addressBytes + length + 1);
  text.push_back('S');
  text.push_back(static_cast<char>('0' + type));
  AppendHexByte(text, static_cast<std::uint8_t>(count));
  unsigned sum = count;
  for (int i = addressBytes - 1; i >= 0; --i) {
    const auto byte = static_cast<std::uint8_t>(address >> (8 * i));
    AppendHexByte(text, byte);
    sum += byte;
  }
  for (std::size_t i = 0; i < length; ++i) {
    AppendHexByte(text, data[i]);
    sum += data[i];
  }
  AppendHexByte(text, static_cast<std::uint8_t>(~sum));
  text.insert(text.end(), lineEnd.begin(), lineEnd.end());
}

// The fewest address bytes (2, 3 or 4) that hold `highest`, and no fewer
// than `least`.
int AddressBytesFor(std::uint64_t highest, int least) {
  const int needed = highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
  return std::max(needed, least);
}

int DataType(int addressBytes) { return addressBytes - 1; }

// Data records for `length` bytes at `address`; their count is added to `records`.
void AppendData(TextOutput& out, const std::uint8_t* bytes, std::uint64_t address, std::uint64_t length,
                std::size_t recordLength, int addressBytes, std::string_view lineEnd, std::uint64_t& records) {
  const std::size_t most = static_cast<std::size_t>(255 - addressBytes - 1);
  recordLength = std::clamp<std::size_t>(recordLength, 1, most);
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(recordLength, length - done));
    AppendRecord(out.Text(), DataType(addressBytes), address + done, bytes + done, count, lineEnd);
    out.LineDone();
    done += count;
    ++records;
  }
}

bool FitsSRecord(std::uint64_t start, std::uint64_t length, LoadFailure& failure) {
  if (start <= kAddressEnd && length <= kAddressEnd - start) return true;
  failure.Error = LoadError::AddressPastEnd;
  return false;
}

}  // namespace

bool ReadSRecord(fwcommon::ByteSource& source, const FlatImageOptions& options, FlatImage& image,
                 LoadFailure& failure) {
  FlatImageBuilder builder(options);
  SRecordWalk walk(source);
  SRecordLine record;
  RecordLine line;
  bool ended = false;
  while (walk.Next(record, line, failure)) {
    if (record.IsData()) {
      if (!builder.Add(record.Address, record.Data(), record.Length, {LoadPlace::Kind::Line, line.Number})) {
        failure = builder.Failure();
        return false;
      }
    } else if (record.IsEnd()) {
      builder.SetEntry(record.Address);
      ended = true;
    }
  }
  if (!ended && !walk.EndedAfterCount()) return false;
  if (!builder.Finish(image)) {
    failure = builder.Failure();
    if (failure.Error == LoadError::Overlap) NameOverlappingLines(source, failure);
    return false;
  }
  return true;
}

bool WriteSRecord(std::span<const std::uint8_t> bytes, std::uint64_t start, std::optional<std::uint64_t> entry,
                  const TextLayout& layout, fwcommon::ChunkSink& out, LoadFailure& failure) {
  if (!FitsSRecord(start, bytes.size(), failure)) return false;
  const std::uint64_t highest = std::max<std::uint64_t>(start + bytes.size(), 1) - 1;
  const int addressBytes = AddressBytesFor(std::max(highest, entry.value_or(0)), layout.AddressBytes);
  TextOutput text(out);
  AppendRecord(text.Text(), 0, 0, nullptr, 0, layout.LineEnd);
  std::uint64_t records = 0;
  AppendData(text, bytes.data(), start, bytes.size(), layout.RecordLength, addressBytes, layout.LineEnd, records);
  if (records <= 0xFFFF) {
    AppendRecord(text.Text(), 5, records, nullptr, 0, layout.LineEnd);
  } else if (records <= 0xFFFFFF) {
    AppendRecord(text.Text(), 6, records, nullptr, 0, layout.LineEnd);
  }
  AppendRecord(text.Text(), 11 - addressBytes, entry.value_or(0) & 0xFFFFFFFFu, nullptr, 0, layout.LineEnd);
  return true;
}

bool RewriteSRecord(fwcommon::ByteSource& original, std::span<const std::uint8_t> image, std::uint64_t start,
                    std::span<const FlatPiece> covered, fwcommon::ChunkSink& out, LoadFailure& failure) {
  if (!FitsSRecord(start, image.size(), failure)) return false;
  if (!MoveTo(original, 0, failure)) return false;
  TextOutput text(out);
  SRecordWalk walk(original);
  SRecordLine record;
  RecordLine line;
  std::size_t longest = 0;
  int width = 0;
  std::string firstLineEnd;
  bool ended = false;
  std::uint64_t dataRecords = 0;
  auto appendGaps = [&](std::string_view lineEnd) {
    for (const AddressRange& gap : UncoveredRanges(covered, start, image.size())) {
      const int bytes = AddressBytesFor(gap.Address + gap.Length - 1, width == 0 ? 2 : width);
      AppendData(text, image.data() + (gap.Address - start), gap.Address, gap.Length, longest == 0 ? 32 : longest,
                 bytes, lineEnd, dataRecords);
    }
  };
  while (walk.Next(record, line, failure)) {
    if (firstLineEnd.empty() && !line.End.empty()) firstLineEnd = line.End;
    if (record.IsData()) {
      ++dataRecords;
      longest = std::max(longest, record.Length);
      if (width == 0) width = kAddressBytes[record.Type];
      // A record of no bytes may stand anywhere, even before the image's start.
      const std::uint8_t* now = record.Length == 0 ? nullptr : image.data() + (record.Address - start);
      if (now != nullptr && std::memcmp(now, record.Data(), record.Length) != 0) {
        AppendRecord(text.Text(), record.Type, record.Address, now, record.Length, line.End);
        text.LineDone();
        continue;
      }
    } else if (record.IsEnd()) {
      ended = true;
      appendGaps(firstLineEnd.empty() ? "\n" : firstLineEnd);
    }
    text.Append(line.Text);
    text.Append(line.End);
    text.LineDone();
  }
  if (!ended) {
    if (!walk.EndedAfterCount()) return false;
    // A file that ends with its count: the gaps, and a count that includes them.
    const std::string lineEnd = firstLineEnd.empty() ? "\n" : firstLineEnd;
    if (!line.End.empty() || UncoveredRanges(covered, start, image.size()).empty()) {
      appendGaps(lineEnd);
    } else {
      text.Append(lineEnd);
      appendGaps(lineEnd);
    }
    if (UncoveredRanges(covered, start, image.size()).empty()) return true;
    AppendRecord(text.Text(), dataRecords <= 0xFFFF ? 5 : 6, dataRecords, nullptr, 0, lineEnd);
    return true;
  }
  text.Flush();
  return CopyToEnd(original, walk.Offset(), out, failure);
}

bool LooksLikeSRecord(std::span<const std::uint8_t> head) {
  const std::optional<std::string_view> text = FirstWholeLine(head);
  if (!text) return false;
  SRecordLine record;
  LoadFailure failure;
  return ParseRecord(*text, 1, record, failure);
}

}  // namespace firmware
