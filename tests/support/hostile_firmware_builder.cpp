/*
 * Composes small compressed files and plain images whose expansion or record count is extreme. The
 * compressed ones are written symbol by symbol and wrapped by StreamClaimingImageOf, which puts
 * the caller's image size in the header whatever the stream really yields. Tags and sections that
 * several builders need are made once and kept in function statics.
 */
#include "tests/support/hostile_firmware_builder.h"

#include <algorithm>

#include "tests/support/firmware_container_builder.h"
#include "tests/support/lz_stream_writer.h"
#include "tests/support/version_section_builder.h"

namespace fwtest {
namespace {

constexpr std::uint8_t kMarker = 0x01;

const Bytes& ShortRecordsBeginTag() {
  static const Bytes begin = VersionSectionBuilder().BeginTag().Section();
  return begin;
}

const Bytes& ShortRecordsEndTag() {
  static const Bytes end = VersionSectionBuilder().EndTag().Nuls(2).Section();
  return end;
}

// The first byte of the begin tag, behind the bin-info area.
constexpr std::size_t kShortRecordsAt = kBinInfoTagAt + 4;

}  // namespace

// The image can stay empty because both things derived from it, the total size and the stream, are
// given; the stream size is left to follow the stream.
Bytes StreamClaimingImageOf(std::uint32_t totalSize, const Bytes& stream) {
  BfcOptions options;
  options.TotalSize = totalSize;
  options.Stream = stream;
  return BuildWhollyCompressedFile({}, options);
}

Bytes OneLiteralClaimingImageOf(std::uint32_t totalSize) {
  return StreamClaimingImageOf(totalSize, LzStreamWriter(kMarker).Byte('a').Stream());
}

Bytes BackReferencesOf4GiB(std::uint32_t totalSize) {
  // 0xFFFFFFFF needs five 7-bit groups, so each reference takes 1 + 5 + 1 bytes, and the file 16 +
  // 1 + 1 + 14 = 32.
  return StreamClaimingImageOf(totalSize,
                    LzStreamWriter(kMarker).Byte('a').BackReference(0xFFFFFFFFu, 1).BackReference(0xFFFFFFFFu, 1).Stream());
}

// The record in the begin part counts as the first 4 bytes: 4000 gives 3996 copied bytes and 1000
// records. `repeatedBytes` must be above 4, as a length of 0 throws, and a multiple of 4 to end on
// a whole record.
Bytes RecordRepeatedByBackReference(std::uint32_t repeatedBytes) {
  const Bytes begin = VersionSectionBuilder().BeginTag().Text("a#_").Section();
  const Bytes end = VersionSectionBuilder().EndTag().Nuls(2).Section();
  const Bytes stream = LzStreamWriter(kMarker).Data(begin).BackReference(repeatedBytes - 4, 4).Data(end).Stream();
  const auto totalSize = static_cast<std::uint32_t>(begin.size() + repeatedBytes - 4 + end.size());
  Bytes file = StreamClaimingImageOf(totalSize, stream);
  file.resize(std::max<std::size_t>(file.size(), 128), 0);
  return file;
}

namespace {

// The 4096 bytes held back leave room for the version section below the largest signed 32-bit
// size.
constexpr std::uint32_t kNearly2GiB = 0x7FFFFFFFu - 4096;

const Bytes& OneRecordSection() {
  static const Bytes section = VersionSectionBuilder()
                                   .BeginTag()
                                   .Record({"far", "1.0", "Jan  2 2027 18:00:00", 7})
                                   .EndTag()
                                   .Nuls(2)
                                   .Section();
  return section;
}

}  // namespace

// For a distance of 1000, one literal and 999 copies make the first 1000 bytes, and the second
// reference fills up to kNearly2GiB. The distance must be at least 2 and below kNearly2GiB, or one
// of the lengths is 0 or wraps.
Bytes BackReferenceFrom(std::uint32_t distance) {
  const Bytes& section = OneRecordSection();
  const std::uint32_t repeated = kNearly2GiB - distance;
  const Bytes stream = LzStreamWriter(kMarker)
                           .Byte('a')
                           .BackReference(distance - 1, 1)
                           .BackReference(repeated, distance)
                           .Data(section)
                           .Stream();
  return StreamClaimingImageOf(static_cast<std::uint32_t>(kNearly2GiB + section.size()), stream);
}

Bytes OneByteRepeatedTo2GiB() {
  const Bytes& section = OneRecordSection();
  const Bytes stream = LzStreamWriter(kMarker).Byte('a').BackReference(kNearly2GiB - 1, 1).Data(section).Stream();
  return StreamClaimingImageOf(static_cast<std::uint32_t>(kNearly2GiB + section.size()), stream);
}

Bytes PlainImageOfShortRecords(std::size_t size) {
  Bytes image(size, 0);
  LayBinInfo(image, BinInfoPlace::At0, 0);
  const Bytes& begin = ShortRecordsBeginTag();
  const Bytes& end = ShortRecordsEndTag();
  std::copy(begin.begin(), begin.end(), image.begin() + static_cast<std::ptrdiff_t>(kShortRecordsAt));
  // `size` must hold the bin-info area and both tags, since the unsigned subtraction would wrap.
  // Up to 3 bytes left by the division stay zero behind the end tag.
  const std::size_t records = ShortRecordsInPlainImageOf(size);
  std::uint8_t* at = image.data() + kShortRecordsAt + begin.size();
  for (std::size_t i = 0; i < records; ++i, at += 4) {
    at[0] = 'a';
    at[1] = '#';
    at[2] = '_';
    at[3] = 0;
  }
  std::copy(end.begin(), end.end(), at);
  return image;
}

std::size_t ShortRecordsInPlainImageOf(std::size_t size) {
  return (size - kShortRecordsAt - ShortRecordsBeginTag().size() - ShortRecordsEndTag().size()) / 4;
}

Bytes LiteralsOnlyStream(std::size_t literalCount) {
  Bytes stream(literalCount + 1);
  stream[0] = kMarker;
  std::uint32_t state = 0x13579BDFu;
  for (std::size_t i = 1; i < stream.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const auto byte = static_cast<std::uint8_t>(state >> 24);
    // A marker among the literals would begin a symbol, so it is replaced, which keeps one stream
    // byte for each image byte. The fixed seed makes equal counts give equal files.
    stream[i] = byte == kMarker ? 0x02 : byte;
  }
  return StreamClaimingImageOf(static_cast<std::uint32_t>(literalCount), stream);
}

}  // namespace fwtest
