// The lines of a text load file (Intel HEX, S-record) as they are read, and
// the hex digits of their records: what both text formats share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/byte_source.h"
#include "common/chunk_sink.h"
#include "firmware/flat_image.h"

namespace firmware {

// A line of the file without its line end.
struct RecordLine {
  std::string_view Text;
  std::string_view End;         // "\n", "\r\n" or empty for a last line without one
  std::uint64_t Number = 0;     // from 1
  std::uint64_t FileOffset = 0; // of its first byte
};

class RecordLineReader {
 public:
  // No record of either format is this long; a longer line is no record.
  static constexpr std::size_t kLongestLine = 1024;

  explicit RecordLineReader(fwcommon::ByteSource& source);

  // The next line; false at the end of the file, or after a read error
  // (Failed()) or a line too long to be a record (TooLong()).
  bool Next(RecordLine& line);
  bool Failed() const { return failed_; }
  int SystemError() const { return systemError_; }
  bool TooLong() const { return tooLong_; }
  // The number of the line that Next would give.
  std::uint64_t NextNumber() const { return number_ + 1; }
  // The offset behind the last line given.
  std::uint64_t Offset() const { return offset_; }

 private:
  bool Refill();

  fwcommon::ByteSource& source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
  bool failed_ = false;
  bool tooLong_ = false;
  int systemError_ = 0;
  std::uint64_t number_ = 0;
  std::uint64_t offset_ = 0;
};

// The bytes that the hex digits `digits` spell into `into` (digits.size()/2
// of them), and the sum of those bytes. False when a character is no hex
// digit or their count is odd.
bool DecodeHexDigits(std::string_view digits, std::uint8_t* into, unsigned& byteSum);

// Moves `source` to `offset`; false, with a failed read and the system's
// error in `failure`, where it cannot.
bool MoveTo(fwcommon::ByteSource& source, std::uint64_t offset, LoadFailure& failure);

// Hands every byte of `source` from `offset` to its end to `out` as it
// stands: what follows a text file's end record, which a rewrite keeps.
// False, with a failed read in `failure` and the system's error where it
// gave one (else 0), when the source cannot be read there.
bool CopyToEnd(fwcommon::ByteSource& source, std::uint64_t offset, fwcommon::ChunkSink& out, LoadFailure& failure);

// The first line of `head` without its line end ("\n" or "\r\n"); nothing
// when `head` holds no whole line.
std::optional<std::string_view> FirstWholeLine(std::span<const std::uint8_t> head);

// A record that line `line` cannot hold, for `reason`. Always false.
bool BadRecord(LoadFailure& failure, std::uint64_t line, const char* reason);

// Why `lines` gave no more before an end record: a read error, a line too
// long to be a record, or the file's end. Always false.
bool LinesEndedWithoutEndRecord(const RecordLineReader& lines, LoadFailure& failure);

// Appends `byte` as two upper-case hex digits.
inline void AppendHexByte(std::vector<char>& to, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  to.push_back(kDigits[byte >> 4]);
  to.push_back(kDigits[byte & 15]);
}

}  // namespace firmware
