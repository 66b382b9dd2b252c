// Packing an image file into a compressed container file (firmware/
// container_pack.h). The image is read whole into memory; the container is
// written through a new file beside OUT and renamed into place once its
// stream has been expanded again and found to give the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/parallel_reading.h"
#include "fwseal/failure.h"

namespace fwseal {

enum class PackForm { Whole, Partial };

// `firstPartLength`: the bytes stored as they are, for the partial form. A
// large image is read, and its stream matched, on as many threads as
// `parallel` allows; the container is the same for any count. The check by
// decoding holds its window within `maxMemory` bytes.
Outcome PackFile(PackForm form, const std::string& path, const std::string& output, std::size_t firstPartLength,
                 std::uint64_t maxMemory, const fwcommon::ParallelReadPolicy& parallel);

// The same for an image already in memory (the flat image of a load file),
// which `path` names in messages; the partial form marks it in place.
Outcome PackImage(PackForm form, std::span<std::uint8_t> image, const std::string& path, const std::string& output,
                  std::size_t firstPartLength, std::uint64_t maxMemory, const fwcommon::ParallelReadPolicy& parallel);

}  // namespace fwseal
