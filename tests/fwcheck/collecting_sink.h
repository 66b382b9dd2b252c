// A sink for the reader's tests: keeps every byte it receives and the size of
// each piece, and can run a step of the test's own after each piece, such as
// cutting the file short while it is being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "fwcheck/chunk_sink.h"

namespace fwcheck_test {

class CollectingSink final : public fwcheck::ChunkSink {
 public:
  void Consume(const std::uint8_t* data, std::size_t length) override {
    bytes.insert(bytes.end(), data, data + length);
    pieces.push_back(length);
    if (onPiece) onPiece();
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> pieces;
  std::function<void()> onPiece;  // runs once each piece is kept
};

}  // namespace fwcheck_test
