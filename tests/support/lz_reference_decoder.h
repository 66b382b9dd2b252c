// The LZ decoder as the format describes it, one byte at a time and one
// bounds test per byte: the yardstick for the block copies and the literal
// probe of firmware::LzStreamDecoder, in the unit tests and the fuzzer alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwtest {

struct ReferenceLzResult {
  std::size_t Produced;  // bytes written to the area
  // Decoding stopped before the stream's end: a back-reference before the
  // output's start, or the output reached the capacity.
  bool Ended;
};

// Expands `stream` into `out`, writing nothing at or past `out + capacity`.
ReferenceLzResult ReferenceDecodeLz(const std::uint8_t* stream, std::size_t streamLength, std::uint8_t* out,
                                    std::size_t capacity);

}  // namespace fwtest
