// An owned heap block of bytes.
//
// It is allocated with malloc rather than new[] so that it can grow with
// realloc.
//
// No huge-page advice is given: where the kernel's transparent_hugepage/defrag
// is "madvise", every advised block waits on memory compaction, which made the
// time of one and the same run vary many times over (bench/measurements.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace fwcommon {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// Returns an empty pointer when the memory cannot be had. A size of 0 still
// yields a valid (1-byte) block so that callers need no special case.
inline ByteBuffer AllocateBytes(std::size_t size) noexcept {
  return ByteBuffer(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
}

}  // namespace fwcommon
