#include "libsurvey/lz_decoder.h"

#include <cstring>

namespace libsurvey {
namespace {

// Bytes at [w - distance, w) repeat into [w, w + length). When the distance is
// shorter than the length the source overlaps what is being written, and the
// result must be the one a byte-by-byte forward copy gives: the last `distance`
// bytes repeated. Copying from the fixed source start in chunks that double
// yields exactly that, because the already written part is itself the pattern.
void CopyBackReference(std::uint8_t* out, std::size_t distance, std::size_t length) {
  const std::uint8_t* source = out - distance;
  if (distance >= length) {
    std::memcpy(out, source, length);
    return;
  }
  if (distance == 1) {
    std::memset(out, *source, length);
    return;
  }
  std::size_t done = 0;
  std::size_t chunk = distance;
  while (done < length) {
    const std::size_t step = chunk < length - done ? chunk : length - done;
    std::memcpy(out + done, source, step);
    done += step;
    chunk = distance + done;
  }
}

}  // namespace

std::size_t ReadLzVarInt(const std::uint8_t* bytes, const std::uint8_t* end, std::uint32_t& value) {
  std::uint32_t result = 0;
  const std::uint8_t* p = bytes;
  while (p < end) {
    const std::uint8_t byte = *p++;
    result = (result << 7) | (byte & 0x7Fu);
    if ((byte & 0x80u) == 0) {
      value = result;
      return static_cast<std::size_t>(p - bytes);
    }
  }
  return 0;
}

std::size_t DecodeLzStream(const std::uint8_t* stream, std::size_t streamLength,
                           std::uint8_t* output, std::size_t capacity) {
  if (streamLength == 0) return 0;
  const std::uint8_t marker = stream[0];
  const std::uint8_t* r = stream + 1;
  const std::uint8_t* const end = stream + streamLength;
  std::size_t w = 0;

  while (r < end) {
    // A run of literals goes across in one copy, up to the next marker.
    const void* found = std::memchr(r, marker, static_cast<std::size_t>(end - r));
    const std::uint8_t* runEnd = found ? static_cast<const std::uint8_t*>(found) : end;
    const std::size_t run = static_cast<std::size_t>(runEnd - r);
    if (run != 0) {
      if (run > capacity - w) {
        std::memcpy(output + w, r, capacity - w);
        return capacity;
      }
      std::memcpy(output + w, r, run);
      w += run;
      r = runEnd;
      if (r == end) break;
    }

    ++r;  // past the marker
    if (r == end) break;  // a marker with nothing behind it
    if (*r == 0x00) {
      if (w == capacity) break;
      output[w++] = marker;
      ++r;
      continue;
    }
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
    const std::size_t lengthSize = ReadLzVarInt(r, end, length);
    if (lengthSize == 0) break;
    r += lengthSize;
    const std::size_t distanceSize = ReadLzVarInt(r, end, distance);
    if (distanceSize == 0) break;
    r += distanceSize;
    if (length == 0) continue;
    if (distance == 0 || distance > w) break;
    const std::size_t room = capacity - w;
    if (length > room) {
      CopyBackReference(output + w, distance, room);
      return capacity;
    }
    CopyBackReference(output + w, distance, length);
    w += length;
  }
  return w;
}

}  // namespace libsurvey
