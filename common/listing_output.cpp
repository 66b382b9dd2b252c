#include "common/listing_output.h"

#include <cassert>
#include <charconv>

namespace fwcommon {
namespace {

constexpr std::string_view kIndent = "                ";  // two spaces a level
static_assert(kIndent.size() == 2 * JsonWriter::kMaxDepth);

// What JSON writes for an ASCII byte in a string, as nlohmann-json does: the
// short escapes where JSON has them, \u00xx for the other control characters,
// the byte itself (an empty text) for the rest. DEL stays as it is.
std::string_view JsonEscapeOf(char c) {
  static constexpr std::array<std::string_view, 0x20> kControls = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  const auto byte = static_cast<unsigned char>(c);
  if (byte < kControls.size()) return kControls[byte];
  if (c == '"') return "\\\"";
  if (c == '\\') return "\\\\";
  return {};
}

}  // namespace

bool FileSink::Write(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

void ListingOutput::PutPastTheBuffer(std::string_view text) {
  Flush();
  if (text.size() < buffer_.size()) {
    Put(text);
  } else if (!sink_.Write(text)) {
    failed_ = true;
  }
}

void ListingOutput::Flush() {
  if (used_ == 0) return;
  if (!sink_.Write(std::string_view(buffer_.data(), used_))) failed_ = true;
  used_ = 0;
}

std::size_t WellFormedSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// A byte outside a well-formed sequence is one U+FFFD, so one code point.
std::size_t CountValidUtf8CodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const std::size_t length = WellFormedSequenceLength(text.substr(at));
    at += length == 0 ? 1 : length;
  }
  return count;
}

JsonWriter& JsonWriter::BeginObject() {
  Open(true, '{');
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Open(false, '[');
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  assert(depth_ > 0 && levels_[depth_ - 1].IsObject && !afterKey_);
  NewLine();
  PutEscaped(name);
  out_.Put(": ");
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  PutEscaped(text);
  return *this;
}

JsonWriter& JsonWriter::Integer(std::int64_t value) {
  BeforeValue();
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out_.Put(std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_.Put(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_.Put("null");
  return *this;
}

// A value inside an object follows its key on the same line; inside an array
// it begins a line of its own.
void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
  } else if (depth_ > 0) {
    assert(!levels_[depth_ - 1].IsObject);
    NewLine();
  }
}

// Ends the line of the member or element before (if any) and indents the next.
void JsonWriter::NewLine() {
  Level& level = levels_[depth_ - 1];
  out_.Put(level.Empty ? "\n" : ",\n");
  level.Empty = false;
  out_.Put(kIndent.substr(0, 2 * depth_));
}

void JsonWriter::Open(bool isObject, char bracket) {
  BeforeValue();
  assert(depth_ < kMaxDepth);
  out_.Put(bracket);
  levels_[depth_++] = Level{isObject, true};
}

void JsonWriter::Close(char bracket) {
  assert(depth_ > 0 && !afterKey_);
  const bool empty = levels_[--depth_].Empty;
  if (!empty) {
    out_.Put('\n');
    out_.Put(kIndent.substr(0, 2 * depth_));
  }
  out_.Put(bracket);
}

void JsonWriter::PutEscaped(std::string_view text) {
  out_.Put('"');
  PutValidUtf8(out_, text, [](char c) { return JsonEscapeOf(c); });
  out_.Put('"');
}

}  // namespace fwcommon
