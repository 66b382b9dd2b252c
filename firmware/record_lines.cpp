#include "firmware/record_lines.h"

#include <array>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// One digit pair at a time, through the table; a character that is no digit
// sets the high nibble of its value, so that one test at the end suffices.
bool DecodeHexPairs(const std::uint8_t* text, std::size_t count, std::uint8_t* into, unsigned& byteSum) {
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t high = kDigitValues[text[2 * i]];
    const std::uint8_t low = kDigitValues[text[2 * i + 1]];
    bad |= high | low;
    into[i] = static_cast<std::uint8_t>((high << 4) | (low & 15));
    byteSum += into[i];
  }
  return (bad & 0xF0) == 0;
}

}  // namespace

// Sixteen digits at a time where SSE2 is there (every x86-64): each
// character c is a digit when c - '0' < 10, a letter when (c | 0x20) - 'a'
// < 6, as unsigned bytes; its value is c - '0' or (c | 0x20) - 'a' + 10, as
// the table gives it. The first digit of a pair is the even byte of a
// 16-bit lane: (even << 4) | odd is the pair's byte, packed back to bytes.
// The bytes' sum comes from the sum of absolute differences against zero.
bool DecodeHexDigits(std::string_view digits, std::uint8_t* into, unsigned& byteSum) {
  if (digits.size() % 2 != 0) return false;
  const auto* text = reinterpret_cast<const std::uint8_t*>(digits.data());
  std::size_t count = digits.size() / 2;
  byteSum = 0;
#if defined(__SSE2__)
  const __m128i zeroChar = _mm_set1_epi8('0');
  const __m128i ten = _mm_set1_epi8(10);
  const __m128i lowerBit = _mm_set1_epi8(0x20);
  const __m128i letterA = _mm_set1_epi8('a');
  const __m128i six = _mm_set1_epi8(6);
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  // Unsigned compares as signed ones, shifted by 0x80: a < b unsigned.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  auto below = [&](__m128i a, __m128i b) { return _mm_cmplt_epi8(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip)); };
  auto values = [&](__m128i chars, __m128i& valid) {
    const __m128i digit = _mm_sub_epi8(chars, zeroChar);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(chars, lowerBit), letterA);
    const __m128i isDigit = below(digit, ten);
    const __m128i isLetter = below(letter, six);
    valid = _mm_and_si128(valid, _mm_or_si128(isDigit, isLetter));
    return _mm_or_si128(_mm_and_si128(isDigit, digit),
                        _mm_andnot_si128(isDigit, _mm_add_epi8(letter, ten)));
  };
  __m128i valid = _mm_set1_epi8(-1);
  __m128i sums = zero;
  while (count >= 16) {
    const __m128i first = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), valid);
    const __m128i second = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), valid);
    const __m128i a = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(first, lowByte), 4), _mm_srli_epi16(first, 8));
    const __m128i b = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(second, lowByte), 4), _mm_srli_epi16(second, 8));
    const __m128i bytes = _mm_packus_epi16(a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into), bytes);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    text += 32;
    into += 16;
    count -= 16;
  }
  byteSum = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  if (_mm_movemask_epi8(valid) != 0xFFFF) return false;
#endif
  return DecodeHexPairs(text, count, into, byteSum);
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

bool MoveTo(fwcommon::ByteSource& source, std::uint64_t offset, LoadFailure& failure) {
  if (const int error = source.MoveTo(offset); error != 0) {
    failure.Error = LoadError::ReadFailed;
    failure.SystemError = error;
    return false;
  }
  return true;
}

bool CopyToEnd(fwcommon::ByteSource& source, std::uint64_t offset, fwcommon::ChunkSink& out, LoadFailure& failure) {
  if (!MoveTo(source, offset, failure)) return false;
  std::vector<std::uint8_t> piece(64 * 1024);
  for (;;) {
    bool failed = false;
    const std::size_t count = source.Read(piece.data(), piece.size(), failed);
    if (failed) {
      failure.Error = LoadError::ReadFailed;
      failure.SystemError = 0;
      return false;
    }
    if (count == 0) return true;
    out.Consume(piece.data(), count);
  }
}

std::optional<std::string_view> FirstWholeLine(std::span<const std::uint8_t> head) {
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  text = text.substr(0, end);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

bool BadRecord(LoadFailure& failure, std::uint64_t line, const char* reason) {
  failure.Error = LoadError::BadRecord;
  failure.Place = {LoadPlace::Kind::Line, line};
  failure.Reason = reason;
  return false;
}

bool LinesEndedWithoutEndRecord(const RecordLineReader& lines, LoadFailure& failure) {
  if (lines.Failed()) {
    failure.Error = LoadError::ReadFailed;
    failure.SystemError = lines.SystemError();
  } else if (lines.TooLong()) {
    BadRecord(failure, lines.NextNumber() - 1, "a line too long to be a record");
  } else {
    failure.Error = LoadError::MissingEnd;
  }
  return false;
}

}  // namespace firmware
