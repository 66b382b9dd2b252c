// A load file in memory read into its flat image, for the tests and the
// fuzzers: the result, the failure and the image's every byte.
#pragma once

#include <string>

#include "firmware/flat_image.h"
#include "firmware/load_file.h"
#include "tests/support/memory_source.h"
#include "tests/support/temp_dir.h"

namespace fwtest {

struct LoadedImage {
  bool Ok = false;
  firmware::FlatImage Image;
  firmware::LoadFailure Failure;
  Bytes Flat;  // every byte of the image, gaps filled
  std::string Message() const { return firmware::DescribeLoadFailure(Failure); }
};

inline LoadedImage LoadFlat(firmware::LoadFileFormat format, const Bytes& file,
                            const firmware::FlatImageOptions& options = {}) {
  LoadedImage loaded;
  SeekableMemorySource source(file);
  loaded.Ok = firmware::ReadLoadFile(source, format, options, loaded.Image, loaded.Failure);
  if (loaded.Ok) {
    loaded.Flat.resize(static_cast<std::size_t>(loaded.Image.Length()));
    loaded.Image.CopyOut(0, loaded.Flat.data(), loaded.Flat.size());
  }
  return loaded;
}

}  // namespace fwtest
