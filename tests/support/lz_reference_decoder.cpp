/*
 * Expands an LZ stream symbol by symbol, with `r` as the read position and `w` as the count of
 * bytes written. Ended tells a stop caused by the output or a bad distance from a stream that
 * simply ran out, even inside a symbol.
 */
#include "tests/support/lz_reference_decoder.h"

namespace fwtest {

ReferenceLzResult ReferenceDecodeLz(const std::uint8_t* stream, std::size_t streamLength, std::uint8_t* out,
                                    std::size_t capacity) {
  if (streamLength == 0) return {0, false};
  const std::uint8_t marker = stream[0];
  std::size_t r = 1;
  std::size_t w = 0;
  const auto readNumber = [&](std::uint32_t& value) {
    std::uint32_t v = 0;
    while (r < streamLength) {
      const std::uint8_t b = stream[r++];
      // 0x82 0x2C gives 2 * 128 + 44 = 300; bits pushed past the 32nd are lost.
      v = (v << 7) | (b & 0x7Fu);
      if ((b & 0x80u) == 0) {
        value = v;
        return true;
      }
    }
    return false;
  };
  // Once the area is full no later symbol can change it, so that ends
  // decoding as a malformed symbol does.
  const auto put = [&](std::uint8_t byte) {
    out[w++] = byte;
    return w == capacity;
  };
  while (r < streamLength) {
    const std::uint8_t s = stream[r++];
    if (s != marker) {
      // The first test matters only for a capacity of 0, since `put` reports a full area at once.
      if (w == capacity || put(s)) return {w, true};
      continue;
    }
    if (r == streamLength) return {w, false};
    if (stream[r] == 0) {
      ++r;
      if (w == capacity || put(marker)) return {w, true};
      continue;
    }
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
    if (!readNumber(length) || !readNumber(distance)) return {w, false};
    // Reached by the padded form 0x80 0x00; it produces nothing and its distance is not checked.
    if (length == 0) continue;
    if (distance == 0 || distance > w) return {w, true};
    // Going byte by byte lets a copy read what it has just written: after "ab", length 5 at
    // distance 2 appends "ababa".
    for (std::uint32_t i = 0; i < length; ++i) {
      if (w == capacity || put(out[w - distance])) return {w, true};
    }
  }
  return {w, false};
}

}  // namespace fwtest
