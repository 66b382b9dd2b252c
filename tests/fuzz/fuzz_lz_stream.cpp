// Any stream into an output area of a size taken from the input's first byte;
// the sanitizers report any read or write outside the two.
#include <memory>

#include "libsurvey/lz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t capacity = static_cast<std::size_t>(data[0]) * 64;
  std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[size - 1]);
  for (std::size_t i = 1; i < size; ++i) stream[i - 1] = data[i];
  std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[capacity + 1]);
  const std::size_t produced = libsurvey::DecodeLzStream(stream.get(), size - 1, output.get(), capacity);
  if (produced > capacity) __builtin_trap();
  return 0;
}
