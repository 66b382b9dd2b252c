// Compresses a firmware image into the marker-byte LZ stream of the
// compressed container forms: the marker byte, then literal bytes, the marker
// escaped as marker + 0x00, and back-references written as marker, length and
// offset in variable-length numbers (seven bits a byte, most significant
// group first). The decoder that libsurvey runs reads it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace firmware {

// How far back a back-reference reaches at most. libsurvey expands a stream
// through a window as long as its longest back-reference, and 1 MiB is its
// shortest window: so our streams cost it no more memory than any other.
inline constexpr std::size_t kLzLongestDistance = std::size_t{1} << 20;

// The image is matched in parts of this size, each against its own bytes and
// the kLzLongestDistance bytes before it, so that the parts can be matched
// on several cores at once; their symbols follow each other in one stream.
// The parts are fixed by the image's length alone, so the stream is the same
// for any count of threads. A back-reference ends at its part's end, which
// costs a few bytes a part (bench/measurements.md).
inline constexpr std::size_t kLzPartSize = std::size_t{2} << 20;

// The most threads that match parts at once. Each holds tables of about
// 4.3 MiB and the parts it has matched until they are written, so this
// bounds the memory that packing needs beside the image.
inline constexpr unsigned kMostLzEncodingThreads = 8;

// Takes the stream as the encoder writes it, in pieces of any size.
class LzStreamSink {
 public:
  virtual ~LzStreamSink() = default;
  // False stops the encoding.
  virtual bool Take(const std::uint8_t* bytes, std::size_t count) = 0;
};

enum class LzEncodeOutcome {
  Done,
  NoMemory,  // the match finder's tables could not be had; nothing was written
  Stopped,   // the sink refused a piece
};

// The marker that costs least: the byte value that occurs least often in
// `data` (the lowest such value), since each occurrence is written as two
// bytes. Counted on up to `threads` threads.
std::uint8_t ChooseLzMarker(std::span<const std::uint8_t> data, unsigned threads = 1);

// Writes the stream of `data` with `marker` to `sink`, in order, its parts
// matched on up to `threads` threads (at most kMostLzEncodingThreads) while
// the calling thread hands the finished parts to the sink; the same bytes
// for any count. The stream is never longer than 1 + data.size() + the
// count of `marker` in `data`: a back-reference is written only where it is
// shorter than the bytes it stands for.
LzEncodeOutcome EncodeLz(std::span<const std::uint8_t> data, std::uint8_t marker, LzStreamSink& sink,
                         unsigned threads = 1);

}  // namespace firmware
