// The placeholder scan over any archive bytes, checked against the pattern.
#include <cstring>
#include <memory>

#include "firmware/revision_placeholder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that a read past the end is caught.
  std::unique_ptr<std::uint8_t[]> archive(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(archive.get(), data, size);
  const auto found = firmware::FindRevisionPlaceholder(archive.get(), size);
  if (found && (*found < 10 || *found + 12 >= size + 0 ||
                std::memcmp(archive.get() + *found - 1, "_,REV", 5) != 0)) {
    __builtin_trap();
  }
  return 0;
}
