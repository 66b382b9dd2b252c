// Reading a harness's input as parts: single bytes, and words each ended by
// a NUL, which no command-line word, file name or line of text can hold.
// Parts missing at the end of the input read as zero bytes and empty words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzinput {

class InputCursor {
 public:
  InputCursor(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  bool AtEnd() const { return p_ == end_; }

  std::uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }

  // Two bytes, least significant first.
  std::size_t TwoBytes() {
    const std::size_t low = Byte();
    return low | (static_cast<std::size_t>(Byte()) << 8);
  }

  // The bytes up to the next NUL, which is passed over, or to the end.
  std::string Word() {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(p_, 0, static_cast<std::size_t>(end_ - p_)));
    const std::uint8_t* stop = nul != nullptr ? nul : end_;
    std::string word(p_, stop);
    p_ = nul != nullptr ? nul + 1 : end_;
    return word;
  }

  std::vector<std::uint8_t> Rest() {
    std::vector<std::uint8_t> rest(p_, end_);
    p_ = end_;
    return rest;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace fuzzinput
