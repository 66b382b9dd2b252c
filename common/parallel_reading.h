// Reading one large file on several cores at once: the file is split into
// ranges, and each thread reads its own range at its own offsets through a
// buffer of its own. One core copying from the page cache is what bounds a
// single reader; several copy side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/system_error.h"

namespace fwcommon {

enum class ReadOutcome {
  Complete,  // exactly the requested bytes arrived
  Short,     // the file ended first, or shrank while it was read
  Failed,    // the system reported a read error
};

// How a reading ended, and with Failed the system's reason.
struct ReadResult {
  ReadOutcome Outcome = ReadOutcome::Complete;
  SystemError Error;
};

// What one read at an offset gave: a count of bytes, 0 at the end of the
// file, or the system's error.
struct PieceRead {
  std::size_t Count = 0;
  SystemError Error;
};

// The bytes from Begin up to, not including, End.
struct ByteRange {
  std::uint64_t Begin = 0;
  std::uint64_t End = 0;
  std::uint64_t Size() const { return End - Begin; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A file read at given offsets. Several threads may read at once: no read
// moves a position that another depends on.
class PositionedReader {
 public:
  virtual ~PositionedReader() = default;
  // Reads up to `count` bytes at `offset` into `into`.
  virtual PieceRead ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const = 0;
};

// The open file behind a stream, read at offsets through the system (pread,
// or ReadFile at an offset on Windows), past the stream's own buffer and
// position, which it leaves alone.
class FileAtOffsets final : public PositionedReader {
 public:
  explicit FileAtOffsets(std::FILE* file);
  PieceRead ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override;

 private:
  std::FILE* file_;
};

// Where a file is split and how many threads read it. The defaults are
// measured in bench/measurements.md ("fwcheck: mid-sized images")
// and bench/results/parallel_reads.md.
struct ParallelReadPolicy {
  // The most threads that read at once; 1 keeps the one-thread reading.
  unsigned MaxWorkers = 1;
  // A file shorter than this is read by one thread: below it, starting the
  // threads costs more than they win.
  std::uint64_t ParallelFrom = std::uint64_t{16} << 20;
  // The least that a thread is given, so that a file gets no more threads
  // than its length needs: every thread costs its start.
  std::uint64_t LeastPerWorker = std::uint64_t{4} << 20;
  // Range boundaries fall on multiples of this: the page, so that each read
  // starts on a page. Always taken as even, so that no 16-bit word of the
  // file is cut in two.
  std::uint64_t BoundaryMultiple = 4096;
  // A file that is split at all gets this many ranges (MaxWorkers allowing)
  // even where LeastPerWorker would give fewer: two or three threads barely
  // pay for their start, eight do.
  unsigned FewestRanges = 8;
};

// The ranges, in order, that together make up [0, length): one when the
// policy keeps one thread, else at most MaxWorkers, each at least
// LeastPerWorker long, or a FewestRanges-th of the length where that is
// shorter (but the last), their boundaries on BoundaryMultiple. By default:
// one range below 16 MiB, eight of 2 MiB at 16 MiB, ranges of 4 MiB from
// 32 MiB until every processor has one.
std::vector<ByteRange> SplitIntoRanges(std::uint64_t length, const ParallelReadPolicy& policy);

// Receives the bytes of range `range` in pieces, in order: the piece and the
// file offset of its first byte. Returns false to stop reading that range.
// Called from the range's own thread.
using RangePieceSink =
    std::function<bool(std::size_t range, std::span<const std::uint8_t> piece, std::uint64_t offset)>;

// The most a range's buffer holds. Every thread pays for the first touch of
// its buffer's pages before its first read, all at the same time, so the
// ranges read in smaller pieces than one thread does alone; the choice is
// measured in bench/results/parallel_reads.md.
inline constexpr std::size_t kLargestRangeBuffer = std::size_t{128} << 10;

// Reads each of `ranges` of `file` on a thread of its own (the calling
// thread takes one; a range that no thread can be had for waits for it),
// all at once, each in order through a buffer of its own of at most
// kLargestRangeBuffer bytes whose reads start on a page, and hands the
// pieces to `sink`. The last `overlap` bytes of a piece come again at the
// front of the next, so that a pattern of up to overlap + 1 bytes that
// straddles two reads is seen whole. Returns each range's outcome: Complete
// also when the sink stopped it, Short when the file ends inside it. Nothing
// when the buffers cannot be had; nothing has been read then.
std::optional<std::vector<ReadResult>> ReadRangesAtOnce(const PositionedReader& file,
                                                          std::span<const ByteRange> ranges,
                                                          std::size_t bufferSize, std::size_t overlap,
                                                          const RangePieceSink& sink);

// Of a run of range readings, the one outcome that counts: the first failure
// before a short read, a short read before completion.
ReadResult WorstOutcome(std::span<const ReadResult> outcomes);

// The most threads this run may read with: the processors that the process
// may run on (which a container or taskset may narrow), capped by
// FWTOOLS_THREADS=N where it is set. An unusable FWTOOLS_THREADS (not a
// whole number from 1 up) is named in a line on standard error that begins
// with `program` and is otherwise ignored. Called by the programs' main.
unsigned ReadingWorkersForThisRun(const char* program);

}  // namespace fwcommon
