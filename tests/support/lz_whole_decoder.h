// A whole LZ stream expanded into the caller's area in one call, for the
// tests, the fuzzers and the benchmarks, which compare expansions whole.
// libsurvey itself only expands a stream piece by piece through its window;
// this is that same window and decoder, drained into the area in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "firmware/lz_decoder.h"
#include "tests/support/ample_budget.h"

namespace fwtest {

// A drain for firmware::LzWindow that fills the caller's area from its first
// byte on, in the order the window hands the bytes over. The area must hold
// every byte the window's decoder stores.
struct LzAreaFill {
  std::uint8_t* Next;

  static void Drain(void* context, const std::uint8_t* bytes, std::size_t count) {
    auto* fill = static_cast<LzAreaFill*>(context);
    std::memcpy(fill->Next, bytes, count);
    fill->Next += count;
  }
};

// Expands `stream` into `output` and returns the count of bytes produced,
// never more than `capacity`: a malformed symbol or the capacity ends the
// expansion, as in libsurvey, and nothing at or past `output + capacity` is
// written. The window is as long as the area, so every offset the area can
// serve is served.
inline std::size_t DecodeLzStream(const std::uint8_t* stream, std::size_t streamLength, std::uint8_t* output,
                                  std::size_t capacity) {
  LzAreaFill fill{output};
  firmware::LzWindow window(capacity, LzAreaFill::Drain, &fill, AmpleBudget());
  firmware::LzStreamDecoder decoder(&window, capacity, capacity);
  decoder.Feed(stream, streamLength);
  window.Flush();
  return static_cast<std::size_t>(decoder.Produced());
}

}  // namespace fwtest
