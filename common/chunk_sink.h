// Where the streamed reading of a file hands the bytes it reads: the reader
// knows only these, and the integrity sums' check data is one such sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fwcommon {

// Receives the bytes of the image in order, in pieces of any size.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual void Consume(const std::uint8_t* data, std::size_t length) = 0;
};

// A sink that can also take the image as parts read apart, side by side,
// and joined in order once all have arrived.
class PartedSink : public ChunkSink {
 public:
  // A sink of its own for the image's bytes from `offset` on.
  virtual std::unique_ptr<PartedSink> MakePart(std::size_t offset) const = 0;
  // Continues with `part`, made by MakePart for the offset where the bytes
  // of this sink end.
  virtual void Append(const PartedSink& part) = 0;
};

}  // namespace fwcommon
