// Builds firmware files in their three forms: a plain image with its bin-info
// area, a wholly compressed file ("BCL1" header and one LZ stream), and a
// partially compressed one (a stored first part, then a header and a stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tests/support/temp_dir.h"

namespace fwtest {

inline constexpr std::size_t kBinInfoFlagsAt = 120;
inline constexpr std::size_t kBinInfoTagAt = 192;
inline constexpr std::size_t kPartialLoadInfoAt = 780;
inline constexpr std::uint32_t kImageBaseAddress = 0x80000000u;

enum class BinInfoPlace {
  At0,           // "DRAM" at 192
  At1024ByDram,  // "DRAM" at 1216
  At1024ByDsp,   // "_DSP" at 0
};

// The file offset of the bin-info area for `place`.
std::size_t BinInfoBase(BinInfoPlace place);

// Lays the tag for `place` and `flags` at base + 120, growing `image` if it is
// too short to hold them.
void LayBinInfo(Bytes& image, BinInfoPlace place, std::uint32_t flags);

// A deterministic image of `size` bytes that compresses somewhat (runs, repeated
// words and noise), with `section` copied in at `sectionAt`. No bin-info area.
Bytes MakeImageBytes(std::size_t size, const Bytes& section = {}, std::size_t sectionAt = 0);

// A plain firmware image: filler, the bin-info area for `place` with `flags`
// (bit 0 clear), and `section` at `sectionAt`.
Bytes BuildPlainImage(std::size_t size, BinInfoPlace place, const Bytes& section,
                      std::size_t sectionAt, std::uint32_t flags = 0);

struct BfcOptions {
  std::uint8_t Marker = 0xAA;
  std::optional<std::uint32_t> TotalSize;   // unset: the true size of the plain image
  std::optional<std::uint32_t> StreamSize;  // unset: the stream's own length
  std::optional<Bytes> Stream;              // unset: the encoded bytes
};

// The 16-byte header ("BCL1", 4 unread bytes, big-endian sizes).
Bytes BuildBfcHeader(std::uint32_t totalSize, std::uint32_t streamSize);

// "BCL1" header and the whole image compressed into one stream.
Bytes BuildWhollyCompressedFile(const Bytes& image, const BfcOptions& options = {});

struct PartialLoadInfo {
  std::uint32_t FirstPartLength = 0;
  std::uint32_t SecondPartAddress = 0;
  std::uint32_t SecondPartSize = 0;
};

// The fields that make `image` a consistent partially compressed image.
PartialLoadInfo ConsistentPartialLoadInfo(std::size_t imageSize, std::size_t firstPartLength);

// Lays the bin-info area for `place` with flag bit 0 set and the partial
// loading information at 780..791 into `image` itself, since they belong to
// the stored first part, then returns the file: the first `firstPartLength`
// bytes stored, then the header and the stream of the rest.
Bytes BuildPartiallyCompressedFile(Bytes& image, std::size_t firstPartLength, BinInfoPlace place,
                                   const BfcOptions& options = {},
                                   std::optional<PartialLoadInfo> info = std::nullopt);

}  // namespace fwtest
