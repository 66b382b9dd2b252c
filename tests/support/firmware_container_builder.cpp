/*
 * Assembles firmware files in memory for the tests. Both compressed forms get their header and LZ
 * stream from BuildBfcBlock, which states the true sizes unless BfcOptions overrides them, so a
 * caller can make a header that disagrees with its content. LayBinInfo writes into the image
 * itself: it runs after a section is copied in, so its own bytes win where the two overlap, and
 * before the stored part of a partial file is copied out.
 */
#include "tests/support/firmware_container_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/byte_order.h"
#include "tests/support/lz_stream_writer.h"

namespace fwtest {
namespace {

void GrowTo(Bytes& image, std::size_t size) {
  if (image.size() < size) image.resize(size, 0);
}

// A given Stream is stored as it is; `data` is then not read and Marker has no effect.
Bytes BuildBfcBlock(const std::uint8_t* data, std::size_t size, const BfcOptions& options) {
  const Bytes stream = options.Stream ? *options.Stream : EncodeLz(Bytes(data, data + size), options.Marker);
  const Bytes header = BuildBfcHeader(options.TotalSize.value_or(static_cast<std::uint32_t>(size)),
                                      options.StreamSize.value_or(static_cast<std::uint32_t>(stream.size())));
  Bytes block(header.size() + stream.size());
  std::copy(header.begin(), header.end(), block.begin());
  std::copy(stream.begin(), stream.end(), block.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return block;
}

}  // namespace

std::size_t BinInfoBase(BinInfoPlace place) { return place == BinInfoPlace::At0 ? 0 : 1024; }

void LayBinInfo(Bytes& image, BinInfoPlace place, std::uint32_t flags) {
  const std::size_t base = BinInfoBase(place);
  // The tag ends at 196 or 1220, which also covers the flags word in front of it. Growing comes
  // first because a resize may move the bytes that the pointers below refer to.
  GrowTo(image, base + kBinInfoTagAt + 4);
  if (place == BinInfoPlace::At1024ByDsp) {
    std::memcpy(image.data(), "_DSP", 4);
    // Keep the other two tests from holding, so that "_DSP" is what decides.
    std::memcpy(image.data() + kBinInfoTagAt, "dram", 4);
    std::memcpy(image.data() + base + kBinInfoTagAt, "dram", 4);
  } else {
    std::memcpy(image.data() + base + kBinInfoTagAt, "DRAM", 4);
    // Replaces whatever the filler or a section left at 192, so that of the two places only 1216
    // holds the upper-case tag.
    if (place == BinInfoPlace::At1024ByDram) std::memcpy(image.data() + kBinInfoTagAt, "dram", 4);
  }
  fwcommon::PutLE32(image.data() + base + kBinInfoFlagsAt, flags);
}

Bytes MakeImageBytes(std::size_t size, const Bytes& section, std::size_t sectionAt) {
  Bytes image(size);
  std::uint32_t state = 0x2468ACE1u;
  for (std::size_t i = 0; i < size; ++i) {
    // Advances for every byte, used or not, so the noise at an offset does not depend on the
    // image's size.
    state = state * 1664525u + 1013904223u;
    const std::size_t block = i / 4096;
    if (block % 4 == 0) {
      image[i] = 0;  // erased flash and zeroed data
    } else if (block % 4 == 1) {
      // Repeats every 64 bytes with values 0 to 63, which gives an encoder long matches at a short
      // distance.
      image[i] = static_cast<std::uint8_t>((i * 7) & 0x3F);  // tables
    } else {
      image[i] = static_cast<std::uint8_t>(state >> 24);  // code
    }
  }
  if (!section.empty()) {
    GrowTo(image, sectionAt + section.size());
    std::copy(section.begin(), section.end(), image.begin() + static_cast<std::ptrdiff_t>(sectionAt));
  }
  return image;
}

Bytes BuildPlainImage(std::size_t size, BinInfoPlace place, const Bytes& section, std::size_t sectionAt,
                      std::uint32_t flags) {
  Bytes image = MakeImageBytes(size, section, sectionAt);
  LayBinInfo(image, place, flags);
  return image;
}

Bytes BuildBfcHeader(std::uint32_t totalSize, std::uint32_t streamSize) {
  // Bytes 4..7 are never read; something other than zeros shows that.
  Bytes header(16, 0);
  const std::uint8_t lead[8] = {'B', 'C', 'L', '1', 0x12, 0x34, 0x56, 0x78};
  std::memcpy(header.data(), lead, sizeof lead);
  fwcommon::PutBE32(header.data() + 8, totalSize);
  fwcommon::PutBE32(header.data() + 12, streamSize);
  return header;
}

Bytes BuildWhollyCompressedFile(const Bytes& image, const BfcOptions& options) {
  return BuildBfcBlock(image.data(), image.size(), options);
}

// An image of 8192 bytes with a first part of 4096 gives the address 0x80001000 and a second size
// of 4096. The first part must not be longer than the image, or the subtraction wraps.
PartialLoadInfo ConsistentPartialLoadInfo(std::size_t imageSize, std::size_t firstPartLength) {
  PartialLoadInfo info;
  info.FirstPartLength = static_cast<std::uint32_t>(firstPartLength);
  info.SecondPartAddress = kImageBaseAddress + static_cast<std::uint32_t>(firstPartLength);
  info.SecondPartSize = static_cast<std::uint32_t>(imageSize - firstPartLength);
  return info;
}

Bytes BuildPartiallyCompressedFile(Bytes& image, std::size_t firstPartLength, BinInfoPlace place,
                                   const BfcOptions& options, std::optional<PartialLoadInfo> info) {
  // The tests that find the bin-info area and the loading information read
  // file offsets, so all of it must lie in the stored part.
  const std::size_t needed = std::max(kPartialLoadInfoAt + 12, BinInfoBase(place) + kBinInfoTagAt + 4);
  // The loading fields end at 792, so the shortest first part is 792 bytes for a bin-info area at
  // 0 and 1220 for one at 1024. The throw comes before `image` is changed.
  if (firstPartLength < needed) throw std::invalid_argument("the first part is too short for its fields");
  GrowTo(image, firstPartLength);
  LayBinInfo(image, place, 1);
  // Worked out after the growth above, so that the second part's size counts the final image.
  const PartialLoadInfo fields = info.value_or(ConsistentPartialLoadInfo(image.size(), firstPartLength));
  fwcommon::PutLE32(image.data() + kPartialLoadInfoAt, fields.FirstPartLength);
  fwcommon::PutLE32(image.data() + kPartialLoadInfoAt + 4, fields.SecondPartAddress);
  fwcommon::PutLE32(image.data() + kPartialLoadInfoAt + 8, fields.SecondPartSize);

  Bytes file(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(firstPartLength));
  BfcOptions blockOptions = options;
  // The header states the size of the whole image, not what its stream expands to: with 8192 bytes
  // and a first part of 4096 it says 8192, where BuildBfcBlock by itself would say 4096.
  if (!blockOptions.TotalSize) blockOptions.TotalSize = static_cast<std::uint32_t>(image.size());
  const Bytes block = BuildBfcBlock(image.data() + firstPartLength, image.size() - firstPartLength, blockOptions);
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

}  // namespace fwtest
