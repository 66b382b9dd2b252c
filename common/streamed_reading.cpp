#include "common/streamed_reading.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/byte_buffer.h"
#include "common/input_file.h"

namespace fwcommon {
namespace {

class FileReader final : public ByteReader {
 public:
  explicit FileReader(std::FILE* file) : file_(file) {}
  std::size_t Read(std::uint8_t* into, std::size_t capacity) override {
    return std::fread(into, 1, capacity, file_);
  }
  bool Failed() const override { return std::ferror(file_) != 0; }

 private:
  std::FILE* file_;
};

}  // namespace

ReadOutcome StreamThroughBuffer(ByteReader& reader, std::size_t length, std::uint8_t* buffer,
                                std::size_t bufferSize, ChunkSink& sink) {
  std::size_t done = 0;
  while (done < length) {
    const std::size_t got = reader.Read(buffer, std::min(bufferSize, length - done));
    if (got == 0) break;
    sink.Consume(buffer, got);
    done += got;
  }
  if (reader.Failed()) return ReadOutcome::Failed;
  return done == length ? ReadOutcome::Complete : ReadOutcome::Short;
}

ReadOutcome StreamImageFile(std::FILE* file, std::size_t length, ChunkSink& sink, std::size_t bufferSize) {
  // The bytes go straight from the system into our buffer, not through stdio's own.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // A small image needs no more room than its own length.
  bufferSize = std::clamp<std::size_t>(length, 1, std::max<std::size_t>(bufferSize, 1));
  // The buffer starts on a page boundary: the system copies into it faster
  // than into one that starts 16 bytes into a cache line, as malloc's large
  // blocks do (bench/measurements.md).
  constexpr std::size_t kAlignment = 4096;
  const ByteBuffer block = AllocateBytes(bufferSize + kAlignment - 1);
  if (!block) return ReadOutcome::Failed;
  const auto address = reinterpret_cast<std::uintptr_t>(block.get());
  std::uint8_t* buffer = block.get() + ((kAlignment - address % kAlignment) % kAlignment);
  FileReader reader(file);
  return StreamThroughBuffer(reader, length, buffer, bufferSize, sink);
}

std::optional<ReadOutcome> StreamImageRanges(const PositionedReader& file,
                                             std::span<const ByteRange> ranges,
                                             std::span<ChunkSink* const> sinks, std::size_t bufferSize) {
  const std::optional<std::vector<ReadOutcome>> outcomes = ReadRangesAtOnce(
      file, ranges, bufferSize, 0, [sinks](std::size_t range, std::span<const std::uint8_t> piece, std::uint64_t) {
        sinks[range]->Consume(piece.data(), piece.size());
        return true;
      });
  if (!outcomes) return std::nullopt;
  return WorstOutcome(*outcomes);
}

ReadOutcome ReadImageFile(std::FILE* file, std::size_t length, PartedSink& sink, std::size_t bufferSize,
                          const ParallelReadPolicy& parallel) {
  const std::vector<ByteRange> ranges = SplitIntoRanges(length, parallel);
  if (ranges.size() < 2 || !RegularFileLength(file)) return StreamImageFile(file, length, sink, bufferSize);
  // The first range goes to the sink itself; each later one to a part.
  std::vector<std::unique_ptr<PartedSink>> parts;
  std::vector<ChunkSink*> rangeSinks = {&sink};
  for (const ByteRange& range : std::span(ranges).subspan(1)) {
    parts.push_back(sink.MakePart(static_cast<std::size_t>(range.Begin)));
    rangeSinks.push_back(parts.back().get());
  }
  const std::optional<ReadOutcome> outcome =
      StreamImageRanges(FileAtOffsets(file), ranges, rangeSinks, bufferSize);
  if (!outcome) return StreamImageFile(file, length, sink, bufferSize);
  if (*outcome != ReadOutcome::Complete) return *outcome;
  for (const std::unique_ptr<PartedSink>& part : parts) sink.Append(*part);
  return *outcome;
}

}  // namespace fwcommon
