#include "tests/support/hostile_firmware_builder.h"

#include <algorithm>

#include "tests/support/firmware_container_builder.h"
#include "tests/support/lz_encoder.h"
#include "tests/support/version_section_builder.h"

namespace fwtest {
namespace {

constexpr std::uint8_t kMarker = 0x01;

Bytes WithHeader(std::uint32_t totalSize, const Bytes& stream) {
  BfcOptions options;
  options.TotalSize = totalSize;
  options.Stream = stream;
  return BuildWhollyCompressedFile({}, options);
}

}  // namespace

Bytes OneLiteralClaimingImageOf(std::uint32_t totalSize) {
  return WithHeader(totalSize, LzStreamWriter(kMarker).Byte('a').Stream());
}

Bytes BackReferencesOf4GiB(std::uint32_t totalSize) {
  return WithHeader(totalSize,
                    LzStreamWriter(kMarker).Byte('a').BackReference(0xFFFFFFFFu, 1).BackReference(0xFFFFFFFFu, 1).Stream());
}

Bytes RecordRepeatedByBackReference(std::uint32_t repeatedBytes) {
  const Bytes begin = VersionSectionBuilder().BeginTag().Text("a#_").Section();
  const Bytes end = VersionSectionBuilder().EndTag().Nuls(2).Section();
  const Bytes stream = LzStreamWriter(kMarker).Data(begin).BackReference(repeatedBytes - 4, 4).Data(end).Stream();
  const auto totalSize = static_cast<std::uint32_t>(begin.size() + repeatedBytes - 4 + end.size());
  Bytes file = WithHeader(totalSize, stream);
  file.resize(std::max<std::size_t>(file.size(), 128), 0);
  return file;
}

Bytes PlainImageOfShortRecords(std::size_t size) {
  Bytes image(size, 0);
  LayBinInfo(image, BinInfoPlace::At0, 0);
  const Bytes begin = VersionSectionBuilder().BeginTag().Section();
  const Bytes end = VersionSectionBuilder().EndTag().Nuls(2).Section();
  const std::size_t first = kBinInfoTagAt + 4;
  std::copy(begin.begin(), begin.end(), image.begin() + static_cast<std::ptrdiff_t>(first));
  const std::size_t records = (size - first - begin.size() - end.size()) / 4;
  std::uint8_t* at = image.data() + first + begin.size();
  for (std::size_t i = 0; i < records; ++i, at += 4) {
    at[0] = 'a';
    at[1] = '#';
    at[2] = '_';
    at[3] = 0;
  }
  std::copy(end.begin(), end.end(), at);
  return image;
}

Bytes LiteralsOnlyStream(std::size_t literalCount) {
  Bytes stream(literalCount + 1);
  stream[0] = kMarker;
  std::uint32_t state = 0x13579BDFu;
  for (std::size_t i = 1; i < stream.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const auto byte = static_cast<std::uint8_t>(state >> 24);
    stream[i] = byte == kMarker ? 0x02 : byte;
  }
  return WithHeader(static_cast<std::uint32_t>(literalCount), stream);
}

}  // namespace fwtest
