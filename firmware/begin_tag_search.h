// The search for the begin tag of a plain image file on several threads at
// once: each searches a range of the file, read at its own offsets, and the
// first tag by offset wins. The version section is then read in order from
// that tag on, as from any other start.
#pragma once

#include <cstdint>

#include "common/parallel_reading.h"

namespace firmware {

// The offset before which the first `length` bytes of `file` hold no begin
// tag with its NUL: the first tag's own offset, or, without one, the first
// offset that was not searched (`length` less the tag's length). Each range
// of positions that `policy` gives is read together with the tag's length of
// bytes behind it, so that a tag that straddles two ranges is seen whole by
// the first. 0, for a search in order from the start, when `policy` gives
// one range, when the ranges' buffers cannot be had, or when a range before
// the first tag could not be read whole (a read error, or a file that
// shrank): reading in order then meets what it met.
std::uint64_t SkipToBeginTag(const fwcommon::PositionedReader& file, std::uint64_t length,
                             const fwcommon::ParallelReadPolicy& policy);

}  // namespace firmware
