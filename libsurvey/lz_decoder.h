// Expands the marker-byte LZ streams that compressed firmware images carry.
//
// A stream is its marker byte followed by symbols: a literal byte, the marker
// escaped as marker + 0x00, or marker + length + offset as a back-reference.
// Lengths and offsets are variable-length numbers, most significant group first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace libsurvey {

// Reads one variable-length number that starts at `bytes` and must end before
// `end`. Returns the count of bytes it occupies, or 0 when the end comes first
// (then `value` is left unchanged). Bits pushed beyond bit 31 are lost.
std::size_t ReadLzVarInt(const std::uint8_t* bytes, const std::uint8_t* end, std::uint32_t& value);

// Expands `stream` into `output`, never writing at or past `output + capacity`
// and never reading outside the stream. A malformed symbol (an offset of 0 or
// one reaching before `output`, a symbol cut off by the stream's end) or a
// symbol that would overrun `capacity` ends the expansion; a back-reference
// that overruns is written up to the capacity first. Returns the count of
// bytes written from `output` on.
std::size_t DecodeLzStream(const std::uint8_t* stream, std::size_t streamLength,
                           std::uint8_t* output, std::size_t capacity);

}  // namespace libsurvey
