// Any bytes read as an Intel HEX file: a clean failure, or a flat image that
// writing and reading again gives back unchanged (load_file_round_trip.h).
#include "tests/fuzz/load_file_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fwfuzz::RoundTrip(firmware::LoadFileFormat::IntelHex, data, size);
}
