// Reads an image file piece by piece into a ChunkSink through one small
// reused buffer, so that memory stays small whatever the image's length and
// each piece is summed while it is still in the processor's cache.
//
// Why a buffer and neither mapped windows nor threads, measured on the
// page-cache-warm 1 GiB image against `cat img >/dev/null`: read-only mapped
// 8 MiB windows took 0.85x the time of `cat` while the page cache held the
// file in 2 MiB pages, but 5.7x once it held it in 4 KiB pages (a copy made
// by `cp`), where the 128 windows cost 16,500 page faults instead of 650;
// which of the two a release build meets is not ours to choose. A thread that
// reads while another sums took 1.8x to 2.6x, with the reads' system time
// doubled. Two threads each reading and summing half the file averaged 1.0x,
// with runs from 0.65x to 1.2x. The buffer takes 1.0x whatever the page cache
// holds: the same copy that `cat` makes, and the sum of each piece while it
// is still in the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "common/parallel_reading.h"
#include "fwcheck/check_data.h"

namespace fwcheck {

using fwcommon::ReadOutcome;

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

// 512 KiB: reading and taking the CRC of the 1 GiB image ran at 1.14x `cat`
// with 128 KiB pieces (a system call per piece costs), 1.02x with 256 KiB,
// 0.99x with 512 KiB, 1.04x with 1 MiB and 1.31x with 2 MiB, which no longer
// stays in the processor's second-level cache.
inline constexpr std::size_t kReadBufferSize = std::size_t{512} << 10;

// Hands exactly the first `length` bytes of the opened file to `sink`. A file
// that ends early, or shrinks while it is read, is a Short read.
ReadOutcome StreamImageFile(std::FILE* file, std::size_t length, ChunkSink& sink,
                            std::size_t bufferSize = kReadBufferSize);

// Reads each of `ranges` of the file into the sink of the same index, all at
// once, each on a thread of its own through a buffer of its own of at most
// `bufferSize` bytes. The outcome is the worst of the ranges'; nothing when
// the buffers cannot be had, before anything is read.
std::optional<ReadOutcome> StreamImageRanges(const fwcommon::PositionedReader& file,
                                             std::span<const fwcommon::ByteRange> ranges,
                                             std::span<ChunkSink* const> sinks, std::size_t bufferSize);

// Hands exactly the first `length` bytes of the opened file to `sink`, which
// has been fed nothing yet: over the ranges that `parallel` splits a regular
// file into, the first into the sink, each later one into a part of its own
// that joins the sink once every range has arrived whole; in one pass where
// it gives one range, the file is no regular file, or the ranges' buffers
// cannot be had. A file that ends early, or shrinks while it is read, is a
// Short read either way.
ReadOutcome ReadImageFile(std::FILE* file, std::size_t length, PartedSink& sink, std::size_t bufferSize,
                          const fwcommon::ParallelReadPolicy& parallel);

}  // namespace fwcheck
