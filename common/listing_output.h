// The bytes of a listing for scripts on their way out: a fixed buffer in
// front of where they go, texts written as valid UTF-8, and JSON written as it
// is produced. A listing of any length costs this buffer and nothing more.
// Every tool that writes JSON writes it through these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace fwcommon {

// Where the bytes of a listing go.
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  // False when the bytes could not all be written.
  virtual bool Write(std::string_view bytes) = 0;
};

// A C stream, standard output above all.
class FileSink final : public ListingSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool Write(std::string_view bytes) override;

 private:
  std::FILE* file_;
};

// Gathers small pieces and hands them to the sink in blocks.
class ListingOutput {
 public:
  explicit ListingOutput(ListingSink& sink) : sink_(sink) {}
  ListingOutput(const ListingOutput&) = delete;
  ListingOutput& operator=(const ListingOutput&) = delete;

  void Put(char c) {
    if (used_ == buffer_.size()) Flush();
    buffer_[used_++] = c;
  }
  void Put(std::string_view text) {
    if (text.size() > buffer_.size() - used_) {
      PutPastTheBuffer(text);
      return;
    }
    text.copy(buffer_.data() + used_, text.size());
    used_ += text.size();
  }
  // Hands what is gathered to the sink.
  void Flush();
  // Whether the sink has refused bytes: what follows would be lost too.
  bool Failed() const { return failed_; }

 private:
  // A text that does not fit in what is left of the buffer.
  void PutPastTheBuffer(std::string_view text);

  ListingSink& sink_;
  std::array<char, 64 * 1024> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
// Overlong forms, UTF-16 surrogates and code points above U+10FFFF are not
// well-formed (the table of well-formed byte sequences of the Unicode standard).
std::size_t WellFormedSequenceLength(std::string_view text);

// Writes `text` as valid UTF-8: each byte that does not belong to a
// well-formed sequence becomes U+FFFD, everything else stays as it is except
// the ASCII bytes for which `escape(c)` gives a text (an empty one: the byte
// itself).
template <typename Escape>
void PutValidUtf8(ListingOutput& out, std::string_view text, Escape escape) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
  std::size_t runStart = 0;  // the bytes from here on are written as they are
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    std::string_view instead;
    if (byte < 0x80) {
      instead = escape(static_cast<char>(byte));
      if (instead.empty()) {
        ++at;
        continue;
      }
    } else if (const std::size_t length = WellFormedSequenceLength(text.substr(at)); length != 0) {
      at += length;
      continue;
    } else {
      instead = kReplacement;
    }
    out.Put(text.substr(runStart, at - runStart));
    out.Put(instead);
    runStart = ++at;
  }
  out.Put(text.substr(runStart));
}

inline void PutValidUtf8(ListingOutput& out, std::string_view text) {
  PutValidUtf8(out, text, [](char) { return std::string_view(); });
}

// The number of code points of `text` written as valid UTF-8.
std::size_t CountValidUtf8CodePoints(std::string_view text);

// JSON written as it is produced, laid out as nlohmann-json's dump with an
// indent of two spaces: each member and element on a line of its own, an
// empty object or array as "{}" or "[]". Strings are written as valid UTF-8
// (see PutValidUtf8) with '"', '\\' and the control characters escaped. The
// caller writes a well-formed sequence: a Key before each value inside an
// object, none elsewhere, containers closed in order, at most kMaxDepth deep.
class JsonWriter {
 public:
  static constexpr std::size_t kMaxDepth = 8;

  explicit JsonWriter(ListingOutput& out) : out_(out) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view text);
  JsonWriter& Integer(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // A string whose text `write(ListingOutput&)` puts between the quotes as
  // it is: only for texts that JSON takes without an escape (printable ASCII
  // without '"' or '\\').
  template <class Write>
  JsonWriter& StringOf(Write write) {
    BeforeValue();
    out_.Put('"');
    write(out_);
    out_.Put('"');
    return *this;
  }

 private:
  struct Level {
    bool IsObject = false;
    bool Empty = true;
  };

  void BeforeValue();
  void NewLine();
  void Open(bool isObject, char bracket);
  void Close(char bracket);
  void PutEscaped(std::string_view text);

  ListingOutput& out_;
  std::array<Level, kMaxDepth> levels_{};
  std::size_t depth_ = 0;
  bool afterKey_ = false;
};

}  // namespace fwcommon
