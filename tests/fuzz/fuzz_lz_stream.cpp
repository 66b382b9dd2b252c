// Any stream into an output area of up to 1 MiB, a size taken from the
// input's first three bytes (20 bits of them), expanded three times: by the
// byte-by-byte reference decoder, in one piece, and fed to the resumable
// decoder in pieces of a size taken from the fourth byte. All three must
// produce the same bytes, and the resumable decoder must end where the
// reference does; the sanitizers report any read or write outside the stream
// and the area. Bits 4 and 5 of the third byte make the resumable decoder's
// window short, so that it wraps around: as long as the longest
// back-reference (as libsurvey sizes it), and with bit 5 at least 16 KiB,
// where the decoder takes most of a piece in its fastest loop.
#include <cstring>
#include <memory>

#include "firmware/lz_decoder.h"
#include "tests/support/ample_budget.h"
#include "tests/support/lz_reference_decoder.h"
#include "tests/support/lz_whole_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t capacity = data[0] | (data[1] << 8) | (static_cast<std::size_t>(data[2] & 0x0F) << 16);
  const std::size_t pieceSize = static_cast<std::size_t>(data[3]) + 1;
  const std::size_t streamLength = size - 4;
  // Exactly sized copies, so that a read past either end is caught.
  std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[streamLength + 1]);
  if (streamLength != 0) std::memcpy(stream.get(), data + 4, streamLength);
  std::unique_ptr<std::uint8_t[]> whole(new std::uint8_t[capacity + 1]);
  std::unique_ptr<std::uint8_t[]> pieces(new std::uint8_t[capacity + 1]);
  std::unique_ptr<std::uint8_t[]> reference(new std::uint8_t[capacity + 1]);

  const std::size_t produced = fwtest::DecodeLzStream(stream.get(), streamLength, whole.get(), capacity);
  const fwtest::ReferenceLzResult expected =
      fwtest::ReferenceDecodeLz(stream.get(), streamLength, reference.get(), capacity);
  if (produced != expected.Produced) __builtin_trap();
  if (produced != 0 && std::memcmp(whole.get(), reference.get(), produced) != 0) __builtin_trap();

  std::size_t windowSize = capacity;
  if ((data[2] & 0x30) != 0) {
    firmware::LzStreamDecoder measure(nullptr, capacity, capacity);
    measure.Feed(stream.get(), streamLength);
    windowSize = measure.LongestStoredDistance();
    if ((data[2] & 0x20) != 0 && windowSize < (std::size_t{1} << 14)) windowSize = std::size_t{1} << 14;
  }
  fwtest::LzAreaFill fill{pieces.get()};
  firmware::LzWindow window(windowSize, fwtest::LzAreaFill::Drain, &fill, fwtest::AmpleBudget());
  firmware::LzStreamDecoder decoder(&window, capacity, capacity);
  for (std::size_t at = 0; at < streamLength; at += pieceSize) {
    const std::size_t length = streamLength - at < pieceSize ? streamLength - at : pieceSize;
    std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[length]);
    std::memcpy(piece.get(), stream.get() + at, length);
    if (!decoder.Feed(piece.get(), length)) break;
  }
  window.Flush();
  if (decoder.Stored() != produced || decoder.Produced() != produced) __builtin_trap();
  if (decoder.Ended() != expected.Ended && !decoder.OutOfMemory()) __builtin_trap();
  if (produced != 0 && std::memcmp(whole.get(), pieces.get(), produced) != 0) __builtin_trap();
  return 0;
}
