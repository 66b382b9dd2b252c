// LZ streams for the tests: a symbol writer for hand-made streams (padded
// numbers, bad offsets, cut-off symbols) that no encoder would produce, and
// the product's encoder with its stream collected whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/temp_dir.h"

namespace fwtest {

// Appends `value` as a variable-length number: seven bits a byte, most
// significant group first, bit 7 set on every byte but the last. `minBytes`
// pads the front with 0x80 bytes, as in the long form 0x80 0x00 of 0.
void AppendLzVarInt(Bytes& out, std::uint32_t value, std::size_t minBytes = 1);

class LzStreamWriter {
 public:
  explicit LzStreamWriter(std::uint8_t marker);

  // A data byte: the marker itself is escaped.
  LzStreamWriter& Byte(std::uint8_t value);
  LzStreamWriter& Data(const Bytes& values);
  // Marker, length, offset; either number may be padded to a longer form.
  LzStreamWriter& BackReference(std::uint32_t length, std::uint32_t distance,
                                std::size_t lengthBytes = 1, std::size_t distanceBytes = 1);
  // Bytes exactly as given, for streams that end inside a symbol.
  LzStreamWriter& Raw(const Bytes& bytes);

  const Bytes& Stream() const { return stream_; }

 private:
  std::uint8_t marker_;
  Bytes stream_;
};

// The stream that the product's encoder writes for `data`, whole, its parts
// matched on up to `threads` threads.
Bytes EncodeLz(const Bytes& data, std::uint8_t marker, unsigned threads = 1);

}  // namespace fwtest
