// What the fuzzers of the load-file readers check: reading any bytes either
// fails with a failure that names itself, or gives a flat image that the
// HEX and S-record writers write and the readers read back unchanged, start
// address and every byte. The first input byte is the gap fill; the rest is
// the file.
#pragma once

#include <cstdlib>
#include <cstring>

#include "firmware/intel_hex.h"
#include "firmware/load_file.h"
#include "firmware/motorola_srecord.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/flat_image_reading.h"

namespace fwfuzz {

// Images larger than this are read, not written again, so that a few bytes
// that name a 2 GiB image do not make every run write it.
inline constexpr std::uint64_t kLargestRoundTrip = 4u << 20;

inline void Check(bool holds) {
  if (!holds) std::abort();
}

inline void ReadsBackUnchanged(firmware::LoadFileFormat format, const fwtest::LoadedImage& first,
                               const fwtest::Bytes& written) {
  const fwtest::LoadedImage again = fwtest::LoadFlat(format, written, {first.Image.Fill(), std::nullopt});
  Check(again.Ok);
  Check(again.Image.StartAddress() == first.Image.StartAddress());
  Check(again.Flat == first.Flat);
}

inline int RoundTrip(firmware::LoadFileFormat format, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const firmware::FlatImageOptions options{data[0], std::nullopt};
  const fwtest::Bytes file(data + 1, data + size);
  fwtest::LoadedImage loaded;
  {
    fwtest::SeekableMemorySource source(file);
    loaded.Ok = firmware::ReadLoadFile(source, format, options, loaded.Image, loaded.Failure);
  }
  if (!loaded.Ok) {
    Check(loaded.Failure.Error != firmware::LoadError::None && !firmware::DescribeLoadFailure(loaded.Failure).empty());
    return 0;
  }
  if (loaded.Image.Length() > kLargestRoundTrip) return 0;
  loaded.Flat.resize(static_cast<std::size_t>(loaded.Image.Length()));
  loaded.Image.CopyOut(0, loaded.Flat.data(), loaded.Flat.size());
  const std::uint64_t start = loaded.Image.StartAddress();
  for (const auto written : {firmware::LoadFileFormat::IntelHex, firmware::LoadFileFormat::SRecord}) {
    fwtest::CollectingSink out;
    firmware::LoadFailure failure;
    const bool fits = written == firmware::LoadFileFormat::IntelHex
                          ? firmware::WriteIntelHex(loaded.Flat, start, loaded.Image.EntryAddress(), {}, out, failure)
                          : firmware::WriteSRecord(loaded.Flat, start, loaded.Image.EntryAddress(), {}, out, failure);
    // Only an image past 4 GiB, which ELF can place, has no text form.
    Check(fits || start + loaded.Flat.size() > (std::uint64_t{1} << 32));
    if (fits) ReadsBackUnchanged(written, loaded, out.bytes);
  }
  // A text file written again over itself, unchanged, reads as it did.
  if (format != firmware::LoadFileFormat::Elf) {
    fwtest::SeekableMemorySource source(file);
    fwtest::CollectingSink out;
    firmware::LoadFailure failure;
    const bool rewritten =
        format == firmware::LoadFileFormat::IntelHex
            ? firmware::RewriteIntelHex(source, loaded.Flat, start, loaded.Image.Pieces(), out, failure)
            : firmware::RewriteSRecord(source, loaded.Flat, start, loaded.Image.Pieces(), out, failure);
    Check(rewritten);
    ReadsBackUnchanged(format, loaded, out.bytes);
  }
  return 0;
}

}  // namespace fwfuzz
