// Where the image reader hands the bytes it reads: the reader knows only this,
// and the check data is one such sink.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwcheck {

// Receives the bytes of the image in order, in pieces of any size.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual void Consume(const std::uint8_t* data, std::size_t length) = 0;
};

}  // namespace fwcheck
