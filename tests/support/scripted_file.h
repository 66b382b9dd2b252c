// A file read at offsets for the tests of reading in ranges: its bytes, cut
// short at `endsAt` as a file that shrank, and failing every read that
// reaches `failsAt`.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/parallel_reading.h"
#include "tests/support/temp_dir.h"

namespace fwtest {

class ScriptedFile final : public fwcommon::PositionedReader {
 public:
  explicit ScriptedFile(Bytes bytes, std::size_t endsAt = SIZE_MAX, std::size_t failsAt = SIZE_MAX)
      : bytes_(std::move(bytes)), endsAt_(std::min(endsAt, bytes_.size())), failsAt_(failsAt) {}
  fwcommon::PieceRead ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    if (offset + count > failsAt_) return {0, kFailure};
    if (offset >= endsAt_) return {};
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(count, endsAt_ - offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, into);
    return {got, {}};
  }

  // What a failing read reports.
  static constexpr fwcommon::SystemError kFailure{EIO};

 private:
  Bytes bytes_;
  std::size_t endsAt_;
  std::size_t failsAt_;
};

// Reading threads forced on, however small the file: at most `workers`
// ranges, on boundaries of `multiple` bytes (made even), each at least
// `least` bytes long.
inline fwcommon::ParallelReadPolicy Threads(unsigned workers, std::uint64_t least = 1, std::uint64_t multiple = 2) {
  return fwcommon::ParallelReadPolicy{workers, 0, least, multiple, 1};
}

}  // namespace fwtest
