/*
 * Turns data into an LZ stream by a greedy search over hash chains, and also offers the symbol
 * writer for streams made by hand. EncodeLz looks up earlier positions that share a hash of four
 * bytes, keeps the longest match and passes either a back-reference or a single byte to
 * LzStreamWriter. Each position is entered in the chains only after its own search, so a candidate
 * lies before the current position and a distance is at least 1.
 */
#include "tests/support/lz_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace fwtest {
namespace {

constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

// About one position per bucket keeps the chains of unrelated positions short
// on incompressible data, which is what makes large images quick to encode.
unsigned HashBitsFor(std::size_t size) {
  // Starts at 4096 buckets and doubles up to 2^24: 100000 bytes get 17 bits, or 131072 buckets.
  // The range also keeps the shift in HashAt below 32.
  unsigned bits = 12;
  while (bits < 24 && (std::size_t{1} << bits) < size) ++bits;
  return bits;
}

// Reads four bytes, so callers must have checked that `p` has that many left. The top bits of the
// product are kept, as they depend on all four bytes.
std::uint32_t HashAt(const std::uint8_t* p, unsigned bits) {
  const std::uint32_t word = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                             (static_cast<std::uint32_t>(p[2]) << 16) |
                             (static_cast<std::uint32_t>(p[3]) << 24);
  return (word * 2654435761u) >> (32 - bits);
}

std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

// The groups are collected lowest first and written in reverse: 300 gives 0x2C and 0x02, stored as
// 0x82 0x2C. With `minBytes` of 3 a 0x80 goes in front, which adds only zero bits and leaves the
// value unchanged.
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

Bytes EncodeLz(const Bytes& data, std::uint8_t marker, const LzEncodeOptions& options) {
  // Positions are stored in 32 bits with kNoPosition as the end of a chain, so no real position
  // may reach that value.
  if (data.size() >= kNoPosition) throw std::invalid_argument("too much data for the encoder");
  LzStreamWriter writer(marker);
  const std::size_t n = data.size();
  const std::uint8_t* const base = data.data();
  const unsigned bits = HashBitsFor(n);
  std::vector<std::uint32_t> head(std::size_t{1} << bits, kNoPosition);
  // For each position, the one before it in the same bucket; `head` holds the newest of each
  // bucket.
  std::vector<std::uint32_t> previous(n, kNoPosition);
  const auto insert = [&](std::size_t pos) {
    if (pos + 4 > n) return;
    const std::uint32_t h = HashAt(base + pos, bits);
    previous[pos] = head[h];
    head[h] = static_cast<std::uint32_t>(pos);
  };

  std::size_t pos = 0;
  while (pos < n) {
    std::size_t bestLength = 0;
    std::size_t bestDistance = 0;
    if (pos + 4 <= n) {
      const std::size_t limit = std::min(options.MaxMatch, n - pos);
      std::uint32_t candidate = head[HashAt(base + pos, bits)];
      for (std::size_t tries = 0; candidate != kNoPosition && tries < options.MaxChain; ++tries) {
        const std::size_t distance = pos - candidate;
        // A chain runs from newer to older positions, so distances only grow and the rest would be
        // out of the window too.
        if (distance > options.Window) break;
        // The match may run into the bytes being encoded: the decoder repeats them.
        const std::size_t length = MatchLength(base + candidate, base + pos, limit);
        // Only a strictly longer match replaces the best, so the nearest of equal ones wins and
        // its distance takes the fewest bytes.
        if (length > bestLength) {
          bestLength = length;
          bestDistance = distance;
          if (length == limit) break;
        }
        candidate = previous[candidate];
      }
    }
    if (bestLength >= options.MinMatch) {
      writer.BackReference(static_cast<std::uint32_t>(bestLength), static_cast<std::uint32_t>(bestDistance));
      // The bytes covered by the match are entered as well, so that later data can refer into the
      // middle of it.
      for (std::size_t i = 0; i < bestLength; ++i) insert(pos + i);
      pos += bestLength;
    } else {
      writer.Byte(base[pos]);
      insert(pos);
      ++pos;
    }
  }
  return writer.Stream();
}

}  // namespace fwtest
