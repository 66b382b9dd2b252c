#include "firmware/record_lines.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace firmware {

namespace {

// Large pieces keep the system calls few; the lines are found in them by memchr.
constexpr std::size_t kPieceSize = 256 * 1024;

constexpr std::array<std::uint8_t, 256> MakeDigitValues() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = 0xFF;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}

constexpr std::array<std::uint8_t, 256> kDigitValues = MakeDigitValues();

}  // namespace

bool DecodeHexDigits(std::string_view digits, std::uint8_t* into) {
  if (digits.size() % 2 != 0) return false;
  // Any digit that is not one sets the high bit, so one test per byte suffices.
  std::uint8_t bad = 0;
  const auto* text = reinterpret_cast<const std::uint8_t*>(digits.data());
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::uint8_t high = kDigitValues[text[i]];
    const std::uint8_t low = kDigitValues[text[i + 1]];
    bad |= high | low;
    into[i / 2] = static_cast<std::uint8_t>((high << 4) | (low & 15));
  }
  return (bad & 0xF0) == 0;
}

RecordLineReader::RecordLineReader(fwcommon::ByteSource& source) : source_(source), buffer_(kPieceSize) {}

bool RecordLineReader::Refill() {
  if (atEnd_) return false;
  if (begin_ != 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  bool failed = false;
  const std::size_t count = source_.Read(buffer_.data() + end_, buffer_.size() - end_, failed);
  if (failed) {
    failed_ = true;
    systemError_ = errno != 0 ? errno : EIO;
    atEnd_ = true;
    return false;
  }
  if (count == 0) {
    atEnd_ = true;
    return false;
  }
  end_ += count;
  return true;
}

bool RecordLineReader::Next(RecordLine& line) {
  if (failed_ || tooLong_) return false;
  const std::uint8_t* found = nullptr;
  for (;;) {
    found = static_cast<const std::uint8_t*>(std::memchr(buffer_.data() + begin_, '\n', end_ - begin_));
    if (found != nullptr) break;
    if (end_ - begin_ > kLongestLine) {
      tooLong_ = true;
      ++number_;
      return false;
    }
    if (!Refill()) break;
  }
  if (failed_) return false;
  const char* start = reinterpret_cast<const char*>(buffer_.data() + begin_);
  std::size_t length;
  std::size_t endLength;
  if (found == nullptr) {
    if (begin_ == end_) return false;
    length = end_ - begin_;
    endLength = 0;
  } else {
    length = static_cast<std::size_t>(found - (buffer_.data() + begin_));
    endLength = 1;
    if (length > 0 && start[length - 1] == '\r') {
      --length;
      endLength = 2;
    }
  }
  if (length > kLongestLine) {
    tooLong_ = true;
    ++number_;
    return false;
  }
  line.Text = std::string_view(start, length);
  line.End = std::string_view(start + length, endLength);
  line.Number = ++number_;
  line.FileOffset = offset_;
  begin_ += length + endLength;
  offset_ += length + endLength;
  return true;
}

}  // namespace firmware
