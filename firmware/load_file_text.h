// What the two text load formats, Intel HEX and Motorola S-record, share:
// the layout their writers follow and the sink that takes the text they
// write. Each format's own rules are in intel_hex.h and motorola_srecord.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/chunk_sink.h"

namespace firmware {

// How a text load file lays its records out.
struct TextLayout {
  std::size_t RecordLength = 32;  // data bytes a record
  std::string LineEnd = "\n";
  // S-record only: the bytes of a data record's address (2, 3 or 4); 0
  // chooses the fewest that hold the highest address.
  int AddressBytes = 0;
};

// Text gathered line by line and handed to a sink in large pieces.
class TextOutput {
 public:
  explicit TextOutput(fwcommon::ChunkSink& sink) : sink_(sink) { text_.reserve(kPiece + 1024); }
  ~TextOutput() { Flush(); }
  std::vector<char>& Text() { return text_; }
  void Append(std::string_view text) { text_.insert(text_.end(), text.begin(), text.end()); }
  // Hands the text on once there is enough of it.
  void LineDone() {
    if (text_.size() >= kPiece) Flush();
  }
  void Flush() {
    if (!text_.empty()) sink_.Consume(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
    text_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  fwcommon::ChunkSink& sink_;
  std::vector<char> text_;
};

// The ranges of [start, start + length) that none of `covered` (in address
// order, not overlapping) holds, as (address, length) pairs.
struct AddressRange {
  std::uint64_t Address = 0;
  std::uint64_t Length = 0;
};
template <typename Pieces>
std::vector<AddressRange> UncoveredRanges(const Pieces& covered, std::uint64_t start, std::uint64_t length) {
  std::vector<AddressRange> gaps;
  std::uint64_t at = start;
  const std::uint64_t end = start + length;
  for (const auto& piece : covered) {
    if (piece.Address >= end) break;
    if (piece.Address > at) gaps.push_back({at, piece.Address - at});
    if (piece.Address + piece.Length > at) at = piece.Address + piece.Length;
  }
  if (at < end) gaps.push_back({at, end - at});
  return gaps;
}

}  // namespace firmware
