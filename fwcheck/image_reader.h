// Reads an image file piece by piece into a ChunkSink through one small
// reused buffer, so that memory stays small whatever the image's length and
// each piece is summed while it is still in the processor's cache.
//
// Why a buffer and neither mapped windows nor threads: mapped windows are
// quick only while the page cache holds the file in large pages and pay a
// fault per small page otherwise, and which of the two a release build meets
// is not ours to choose. A thread that reads while another sums was slower;
// two that each read and sum half the file were no faster on average and
// varied more. The buffer costs what `cat` costs whatever the page cache
// holds: the same copy, and the sum of each piece while it is still in the
// cache. The figures are in bench/measurements.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fwcheck/chunk_sink.h"

namespace fwcheck {

enum class ReadOutcome {
  Complete,  // exactly the requested bytes arrived
  Short,     // the file ended first, or shrank while it was read
  Failed,    // the system reported a read error
};

// A stream of bytes read into the caller's buffer: the image file, or in the
// tests a source that ends early or fails.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `capacity` bytes into `into` and returns how many arrived; 0
  // once nothing more comes, at the end or after an error.
  virtual std::size_t Read(std::uint8_t* into, std::size_t capacity) = 0;
  virtual bool Failed() const = 0;
};

// Hands exactly the first `length` bytes of `reader` to `sink`, reading
// through `buffer` again and again; the sink gets each piece as it arrives,
// of whatever size the reader delivered.
ReadOutcome StreamThroughBuffer(ByteReader& reader, std::size_t length, std::uint8_t* buffer,
                                std::size_t bufferSize, ChunkSink& sink);

// 512 KiB: smaller pieces pay for more system calls, larger ones no longer
// stay in the processor's second-level cache between the copy and the sum
// (bench/measurements.md).
inline constexpr std::size_t kReadBufferSize = std::size_t{512} << 10;

// Hands exactly the first `length` bytes of the opened file to `sink`. A file
// that ends early, or shrinks while it is read, is a Short read.
ReadOutcome StreamImageFile(std::FILE* file, std::size_t length, ChunkSink& sink,
                            std::size_t bufferSize = kReadBufferSize);

}  // namespace fwcheck
