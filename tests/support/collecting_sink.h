// A sink for the tests of the streamed reading: keeps every byte it receives
// and the size of each piece, and can run a step of the test's own after each
// piece, such as cutting the file short while it is being read. Read in parts, each part
// keeps its own (without the step, which only the sink itself runs); the
// parts' bytes and pieces follow the sink's once joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/chunk_sink.h"

namespace fwtest {

class CollectingSink final : public fwcommon::PartedSink {
 public:
  void Consume(const std::uint8_t* data, std::size_t length) override {
    bytes.insert(bytes.end(), data, data + length);
    pieces.push_back(length);
    if (onPiece) onPiece();
  }
  std::unique_ptr<fwcommon::PartedSink> MakePart(std::size_t) const override {
    ++partsMade;
    return std::make_unique<CollectingSink>();
  }
  void Append(const fwcommon::PartedSink& part) override {
    const auto& later = static_cast<const CollectingSink&>(part);
    bytes.insert(bytes.end(), later.bytes.begin(), later.bytes.end());
    pieces.insert(pieces.end(), later.pieces.begin(), later.pieces.end());
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> pieces;
  std::function<void()> onPiece;  // runs once each piece is kept
  mutable std::size_t partsMade = 0;
};

}  // namespace fwtest
