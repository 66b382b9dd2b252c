// An owned heap block of bytes.
//
// It is allocated with malloc/calloc rather than new[] so that a large
// zero-filled buffer can come from calloc, which only spends memory on the
// pages that are actually written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace fwcommon {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// Asks for huge pages behind a large block that is about to be filled (a
// firmware image read from disk, an image being unpacked): filling 512 MiB
// through 4 KiB pages costs more time in page faults than the work itself. Advice only; nothing
// changes where the system does not take it.
inline void AdviseHugePages(std::uint8_t* block, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  constexpr std::size_t kWorthIt = std::size_t{64} << 20;
  if (block == nullptr || size < kWorthIt) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// Returns an empty pointer when the memory cannot be had. A size of 0 still
// yields a valid (1-byte) block so that callers need no special case.
inline ByteBuffer AllocateBytes(std::size_t size) noexcept {
  ByteBuffer block(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
  AdviseHugePages(block.get(), size);
  return block;
}

// Huge pages here too: calloc's large blocks come fresh from the system and
// stay unbacked until written, in 2 MiB steps instead of 4 KiB ones.
inline ByteBuffer AllocateZeroedBytes(std::size_t size) noexcept {
  ByteBuffer block(static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1)));
  AdviseHugePages(block.get(), size);
  return block;
}

}  // namespace fwcommon
