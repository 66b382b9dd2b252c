/*
 * Writes LZ streams symbol by symbol into a buffer that starts with the marker byte, and also runs
 * the product's encoder into a collecting sink. Apart from the zero-length case, the writer
 * accepts numbers that no decoder could serve.
 */
#include "tests/support/lz_stream_writer.h"

#include <new>
#include <stdexcept>

#include "firmware/lz_encoder.h"

namespace fwtest {

// Groups are gathered lowest first and written in reverse: 300 gives 0x2C and 0x02, hence 82 2C,
// or 80 82 2C with `minBytes` 3. The do-while gives 0 its one byte.
void AppendLzVarInt(Bytes& out, std::uint32_t value, std::size_t minBytes) {
  std::uint8_t groups[8];
  std::size_t count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7Fu);
    value >>= 7;
  } while (value != 0);
  for (std::size_t pad = count; pad < minBytes; ++pad) out.push_back(0x80);
  while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80u));
  out.push_back(groups[0]);
}

LzStreamWriter::LzStreamWriter(std::uint8_t marker) : marker_(marker), stream_{marker} {}

LzStreamWriter& LzStreamWriter::Byte(std::uint8_t value) {
  stream_.push_back(value);
  if (value == marker_) stream_.push_back(0x00);
  return *this;
}

LzStreamWriter& LzStreamWriter::Data(const Bytes& values) {
  for (const std::uint8_t value : values) Byte(value);
  return *this;
}

LzStreamWriter& LzStreamWriter::BackReference(std::uint32_t length, std::uint32_t distance,
                                              std::size_t lengthBytes, std::size_t distanceBytes) {
  // A single 0x00 behind the marker is the escaped marker, not a length.
  if (length == 0 && lengthBytes < 2) throw std::invalid_argument("a length of 0 needs the long form");
  stream_.push_back(marker_);
  AppendLzVarInt(stream_, length, lengthBytes);
  AppendLzVarInt(stream_, distance, distanceBytes);
  return *this;
}

LzStreamWriter& LzStreamWriter::Raw(const Bytes& bytes) {
  stream_.insert(stream_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes EncodeLz(const Bytes& data, std::uint8_t marker, unsigned threads) {
  struct Collect final : firmware::LzStreamSink {
    Bytes Stream;
    bool Take(const std::uint8_t* bytes, std::size_t count) override {
      Stream.insert(Stream.end(), bytes, bytes + count);
      return true;
    }
  } collect;
  // The sink accepts every piece; any outcome but Done reaches the caller as bad_alloc, never as a
  // partial stream.
  if (firmware::EncodeLz(data, marker, collect, threads) != firmware::LzEncodeOutcome::Done) {
    throw std::bad_alloc();
  }
  return collect.Stream;
}

}  // namespace fwtest
