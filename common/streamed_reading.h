// Reads an image file piece by piece into a ChunkSink through one small
// reused buffer, so that memory stays small whatever the image's length and
// each piece is summed while it is still in the processor's cache; a large
// image in ranges, each read and summed by a thread of its own through a
// buffer of its own.
//
// Why buffers and not mapped windows: mapped windows are quick only while the
// page cache holds the file in large pages and pay a fault per small page
// otherwise, and which of the two a release build meets is not ours to
// choose. A buffer costs what `cat` costs whatever the page cache holds: the
// same copy, and the sum of each piece while it is still in the cache. A
// thread that reads while another sums was slower; only threads that each
// read and sum a range of their own gain, and only from 16 MiB on. The
// figures are in bench/measurements.md and bench/results/parallel_reads.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "common/chunk_sink.h"
#include "common/parallel_reading.h"

namespace fwcommon {

// A stream of bytes read into the caller's buffer: the image file, or in the
// tests a source that ends early or fails.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `capacity` bytes into `into` and returns how many arrived; 0
  // once nothing more comes, at the end or after an error.
  virtual std::size_t Read(std::uint8_t* into, std::size_t capacity) = 0;
  // The system's reason once a read has failed; no error until then.
  virtual SystemError Failure() const = 0;
};

// Hands exactly the first `length` bytes of `reader` to `sink`, reading
// through `buffer` again and again; the sink gets each piece as it arrives,
// of whatever size the reader delivered.
ReadResult StreamThroughBuffer(ByteReader& reader, std::size_t length, std::uint8_t* buffer,
                               std::size_t bufferSize, ChunkSink& sink);

// 512 KiB, the most that one thread reads an image through: smaller pieces
// pay for more system calls, larger ones no longer stay in the processor's
// second-level cache between the copy and the sum (bench/measurements.md).
inline constexpr std::size_t kReadBufferSize = std::size_t{512} << 10;

// The piece that one thread reads an image of `length` bytes through, at most
// `largest` and never more than the image. Every page of the buffer costs a
// fault the first time it is written, and every piece a read: through pieces
// of B bytes, the faults grow as B and the reads as length / B, and B =
// sqrt(length × page) weighs the two alike. Rounded down to a power of two
// and at least 64 KiB, the least that kept up with larger pieces on large
// images (bench/measurements.md, "Start-up"): 64 KiB for 1 MiB, 256 KiB for
// 16 MiB, 512 KiB from 64 MiB on.
std::size_t PieceSizeFor(std::size_t length, std::size_t largest);

// Hands exactly the first `length` bytes of the opened file to `sink`. A file
// that ends early, or shrinks while it is read, is a Short read.
ReadResult StreamImageFile(std::FILE* file, std::size_t length, ChunkSink& sink,
                           std::size_t bufferSize = kReadBufferSize);

// Reads each of `ranges` of the file into the sink of the same index, all at
// once, each on a thread of its own through a buffer of its own of at most
// `bufferSize` bytes. The outcome is the worst of the ranges'; nothing when
// the buffers cannot be had, before anything is read.
std::optional<ReadResult> StreamImageRanges(const PositionedReader& file, std::span<const ByteRange> ranges,
                                            std::span<ChunkSink* const> sinks, std::size_t bufferSize);

// Hands exactly the first `length` bytes of the opened file to `sink`, which
// has been fed nothing yet: over the ranges that `parallel` splits a regular
// file into, the first into the sink, each later one into a part of its own
// that joins the sink once every range has arrived whole; in one pass where
// it gives one range, the file is no regular file, or the ranges' buffers
// cannot be had. A file that ends early, or shrinks while it is read, is a
// Short read either way.
ReadResult ReadImageFile(std::FILE* file, std::size_t length, PartedSink& sink, std::size_t bufferSize,
                         const ParallelReadPolicy& parallel);

}  // namespace fwcommon
