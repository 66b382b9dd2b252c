#include "common/parallel_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/byte_buffer.h"
#include "common/concurrent_work.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace fwcommon {
namespace {

constexpr std::size_t kPage = 4096;

// `multiple` must not be 0, but need not be a power of two; the sum must fit in 64 bits.
// RoundUp(5000, 4096) is 8192, and 8192 stays 8192.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

unsigned UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
#endif
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// A whole number from 1 up, saturated far above any count of processors.
std::optional<unsigned> ParseThreadCount(const char* text) {
  constexpr unsigned kCeiling = 1u << 16;
  unsigned value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    // Capping after every digit keeps the product far from overflow, however long the text is.
    value = std::min(value * 10 + static_cast<unsigned>(*p - '0'), kCeiling);
  }
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

FileAtOffsets::FileAtOffsets(std::FILE* file) : file_(file) {}

#ifdef _WIN32

// ReadFile with an offset in its OVERLAPPED record reads there on a handle
// opened for ordinary (synchronous) reading too, whatever the handle's
// current position.
PieceRead FileAtOffsets::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)));
  if (handle == INVALID_HANDLE_VALUE) return {0, SystemError{EBADF}};
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; a smaller count than asked is
  // a normal result, and the caller reads on from there.
  const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, DWORD{1} << 30));
  if (!ReadFile(handle, into, asked, &got, &at)) {
    // The end of the file arrives here as an error; it becomes a count of 0 without one, as pread
    // reports it.
    if (GetLastError() == ERROR_HANDLE_EOF) return {};
    return {0, LastWindowsError()};
  }
  return {got, {}};
}

#else

PieceRead FileAtOffsets::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
  for (;;) {
    const ssize_t got = pread(fileno(file_), into, count, static_cast<off_t>(offset));
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    // A signal can interrupt the call before any byte is read; that is no read error, so the read
    // is tried again.
    if (errno != EINTR) return {0, LastErrno()};
  }
}

#endif

std::vector<ByteRange> SplitIntoRanges(std::uint64_t length, const ParallelReadPolicy& policy) {
  if (policy.MaxWorkers <= 1 || length < policy.ParallelFrom) return {ByteRange{0, length}};
  const std::uint64_t multiple = RoundUp(std::max<std::uint64_t>(policy.BoundaryMultiple, 1), 2);
  const std::uint64_t evenShare = RoundUp(length, policy.MaxWorkers) / policy.MaxWorkers;
  const unsigned fewest = std::max(policy.FewestRanges, 1u);
  const std::uint64_t least = std::min(policy.LeastPerWorker, RoundUp(length, fewest) / fewest);
  const std::uint64_t share = RoundUp(std::max({evenShare, least, std::uint64_t{1}}), multiple);
  std::vector<ByteRange> ranges;
  for (std::uint64_t begin = 0; begin < length; begin += share) {
    ranges.push_back(ByteRange{begin, std::min(begin + share, length)});
  }
  if (ranges.empty()) ranges.push_back(ByteRange{0, 0});
  return ranges;
}

namespace {

// A range's buffer, with room for the overlap right in front of the area that
// the reads fill, which starts on a page: a part of one block that holds the
// buffers of all the ranges.
class RangeBuffer {
 public:
  RangeBuffer(std::size_t size, std::size_t overlap)
      : size_(size), front_(static_cast<std::size_t>(RoundUp(overlap, kPage))) {}
  std::size_t Size() const { return size_; }
  // What it takes of the block: whole pages, so that the next starts on one.
  std::size_t Extent() const { return static_cast<std::size_t>(RoundUp(front_ + size_, kPage)); }
  void PlaceAt(std::uint8_t* start) { start_ = start; }
  std::uint8_t* ReadArea() const { return start_ + front_; }

 private:
  std::size_t size_;
  std::size_t front_;
  std::uint8_t* start_ = nullptr;
};

ReadResult ReadRangeInPieces(const PositionedReader& file, std::size_t index, ByteRange range,
                             const RangeBuffer& buffer, std::size_t overlap, const RangePieceSink& sink) {
  std::uint8_t* const readArea = buffer.ReadArea();
  // Nothing is kept at the start of a range, so a pattern that straddles two ranges is not seen
  // whole by either.
  std::size_t kept = 0;
  for (std::uint64_t at = range.Begin; at < range.End;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.Size(), range.End - at));
    const PieceRead got = file.ReadAt(at, readArea, wanted);
    if (got.Error) return {ReadOutcome::Failed, got.Error};
    if (got.Count == 0) return {ReadOutcome::Short, {}};
    // With overlap 3 and reads of 10 bytes from offset 0, the second piece is 13 bytes long and
    // starts at offset 7. The next read overwrites these bytes, so the sink must not hold on to
    // the span.
    const std::span<const std::uint8_t> piece(readArea - kept, kept + got.Count);
    if (!sink(index, piece, at - kept)) return {};
    at += got.Count;
    kept = std::min(overlap, piece.size());
    // The tail moves right in front of the read area, where the next read continues it. After a
    // read shorter than `kept`, source and target overlap, which memcpy would not allow.
    std::memmove(readArea - kept, piece.data() + piece.size() - kept, kept);
  }
  return {};
}

}  // namespace

// The buffers are had before any thread starts, so that a shortage of memory
// shows before anything is read, and no thread allocates on its own. They are
// one block, given back once: each block given back after threads have run
// waits on every processor that ran them (bench/measurements.md, "fwcheck:
// mid-sized images").
std::optional<std::vector<ReadResult>> ReadRangesAtOnce(const PositionedReader& file,
                                                         std::span<const ByteRange> ranges,
                                                         std::size_t bufferSize, std::size_t overlap,
                                                         const RangePieceSink& sink) {
  std::vector<RangeBuffer> buffers;
  std::vector<ReadResult> outcomes;
  ByteBuffer block;
  try {
    buffers.reserve(ranges.size());
    outcomes.resize(ranges.size());
    std::size_t extent = kPage - 1;  // room to start on a page
    for (const ByteRange& range : ranges) {
      const std::uint64_t longest = std::max<std::uint64_t>(range.Size(), 1);
      const auto size = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::clamp<std::size_t>(bufferSize, 1, kLargestRangeBuffer), longest));
      extent += buffers.emplace_back(size, overlap).Extent();
    }
    block = AllocateBytes(extent);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!block) return std::nullopt;
  const auto address = reinterpret_cast<std::uintptr_t>(block.get());
  std::uint8_t* next = block.get() + (kPage - address % kPage) % kPage;
  for (RangeBuffer& buffer : buffers) {
    buffer.PlaceAt(next);
    next += buffer.Extent();
  }
  RunConcurrently(ranges.size(), [&](std::size_t i) {
    outcomes[i] = ReadRangeInPieces(file, i, ranges[i], buffers[i], overlap, sink);
  });
  return outcomes;
}

ReadResult WorstOutcome(std::span<const ReadResult> outcomes) {
  ReadResult worst;
  for (const ReadResult& outcome : outcomes) {
    if (outcome.Outcome == ReadOutcome::Failed) return outcome;
    // No return here: a failure in a later range still outranks a short read.
    if (outcome.Outcome == ReadOutcome::Short) worst = outcome;
  }
  return worst;
}

unsigned ReadingWorkersForThisRun(const char* program) {
  const unsigned processors = UsableProcessors();
  const char* const cap = std::getenv("FWTOOLS_THREADS");
  if (cap == nullptr || *cap == '\0') return processors;
  const std::optional<unsigned> count = ParseThreadCount(cap);
  if (!count) {
    std::fprintf(stderr, "%s: FWTOOLS_THREADS=%s is not a whole number from 1 up; it is ignored.\n", program, cap);
    return processors;
  }
  // The variable can only lower the count: 64 on 8 processors gives 8.
  return std::min(*count, processors);
}

}  // namespace fwcommon
