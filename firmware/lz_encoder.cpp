#include "firmware/lz_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/byte_buffer.h"

namespace firmware {
namespace {

constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

// Matches are found by their first four bytes.
constexpr std::size_t kHashedBytes = 4;

// Candidates tried at a position, newest first. More find longer matches,
// at the price of a wait for memory on every position (bench/measurements.md).
constexpr int kCandidatesTried = 4;

// After every 2^kSkipShift positions without a match the search steps one
// byte further, up to kLongestStep, so that data that does not compress
// (code, encrypted or already compressed parts) passes quickly; the first
// match resets the step. A match found part-way into repeated data is
// extended backwards over the positions that were stepped over.
constexpr unsigned kSkipShift = 6;
constexpr std::size_t kLongestStep = 32;

// The positions inside a match that are entered into the tables: the first
// ones, where the next repeat of the same data most likely starts.
constexpr std::size_t kPositionsKeptOfMatch = 16;

// The stream leaves in pieces of this size.
constexpr std::size_t kOutputPiece = 256 * 1024;

// At most 64 Ki entries (256 KiB), which stay in the processor's
// second-level cache: larger tables found few more matches and took up to
// twice the time, waiting for memory (bench/measurements.md).
unsigned HashBitsFor(std::size_t size) {
  unsigned bits = 12;
  while (bits < 16 && (std::size_t{1} << bits) < size) ++bits;
  return bits;
}

// Only compared and hashed, so the processor's own byte order serves.
std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

std::uint32_t HashOf(std::uint32_t word, unsigned bits) { return (word * 2654435761u) >> (32 - bits); }

std::size_t VarIntSize(std::uint32_t value) {
  std::size_t size = 1;
  while (value >= 0x80u) {
    value >>= 7;
    ++size;
  }
  return size;
}

std::size_t ReferenceSize(std::size_t length, std::size_t distance) {
  return 1 + VarIntSize(static_cast<std::uint32_t>(length)) + VarIntSize(static_cast<std::uint32_t>(distance));
}

// The count of equal bytes at `a` and `b`, at most `limit`. Eight bytes are
// compared at once: the first differing byte is the lowest set byte of their
// XOR in little-endian order, the highest in big-endian order.
std::size_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (const std::uint64_t differ = x ^ y; differ != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
      return n + static_cast<std::size_t>(bit / 8);
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Gathers the stream's symbols into a buffer and hands it on whenever it fills.
class StreamWriter {
 public:
  StreamWriter(std::uint8_t marker, std::uint8_t* buffer, LzStreamSink& sink)
      : marker_(marker), buffer_(buffer), sink_(sink) {
    buffer_[used_++] = marker;
  }

  // Literal bytes: a run without the marker goes across in one copy.
  bool Literals(const std::uint8_t* p, std::size_t count) {
    while (count != 0) {
      const void* found = std::memchr(p, marker_, count);
      std::size_t run = found != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p) : count;
      count -= run;
      while (run != 0) {
        if (!MakeRoom(1)) return false;
        const std::size_t piece = std::min(run, kOutputPiece - used_);
        std::memcpy(buffer_ + used_, p, piece);
        used_ += piece;
        p += piece;
        run -= piece;
      }
      if (found != nullptr) {
        if (!MakeRoom(2)) return false;
        buffer_[used_++] = marker_;
        buffer_[used_++] = 0x00;
        ++p;
        --count;
      }
    }
    return true;
  }

  bool Reference(std::size_t length, std::size_t distance) {
    if (!MakeRoom(1 + 5 + 5)) return false;
    buffer_[used_++] = marker_;
    PutVarInt(static_cast<std::uint32_t>(length));
    PutVarInt(static_cast<std::uint32_t>(distance));
    return true;
  }

  bool Finish() { return Flush(); }

 private:
  bool MakeRoom(std::size_t count) { return kOutputPiece - used_ >= count || Flush(); }

  bool Flush() {
    if (used_ != 0 && !sink_.Take(buffer_, used_)) return false;
    used_ = 0;
    return true;
  }

  void PutVarInt(std::uint32_t value) {
    for (std::size_t group = VarIntSize(value); group-- > 1;) {
      buffer_[used_++] = static_cast<std::uint8_t>(0x80u | ((value >> (7 * group)) & 0x7Fu));
    }
    buffer_[used_++] = static_cast<std::uint8_t>(value & 0x7Fu);
  }

  std::uint8_t marker_;
  std::uint8_t* buffer_;
  std::size_t used_ = 0;
  LzStreamSink& sink_;
};

// The match finder's tables: for each hash of four bytes the newest position
// that had it, and for each position the one before it with the same hash,
// kept for as far back as a back-reference reaches. The chain is a ring
// indexed by the position's low bits; an entry read for a position farther
// back than the ring may have been overwritten, which the search never does:
// it stops at the first candidate out of reach, and at any entry that is not
// older than the one that led to it.
class MatchFinder {
 public:
  MatchFinder(std::span<const std::uint8_t> data, std::uint32_t* tables)
      : base_(data.data()),
        size_(data.size()),
        hashBits_(HashBitsFor(data.size())),
        chainMask_(ChainSize(data.size()) - 1),
        head_(tables),
        chain_(tables + (std::size_t{1} << hashBits_)) {
    std::fill(head_, head_ + (std::size_t{1} << hashBits_), kNoPosition);
  }

  static std::size_t TableEntries(std::size_t size) { return (std::size_t{1} << HashBitsFor(size)) + ChainSize(size); }

  void Insert(std::size_t pos) {
    if (pos + kHashedBytes > size_) return;
    const std::uint32_t hash = HashOf(Load32(base_ + pos), hashBits_);
    chain_[pos & chainMask_] = head_[hash];
    head_[hash] = static_cast<std::uint32_t>(pos);
  }

  struct Match {
    std::size_t Length = 0;
    std::size_t Distance = 0;
  };

  // Enters `pos` (which leaves at least kHashedBytes bytes) and returns the
  // match among its candidates that saves the most bytes; none saves any
  // when Length is 0.
  Match InsertAndFind(std::size_t pos) {
    const std::uint32_t word = Load32(base_ + pos);
    const std::uint32_t hash = HashOf(word, hashBits_);
    std::uint32_t candidate = head_[hash];
    chain_[pos & chainMask_] = candidate;
    head_[hash] = static_cast<std::uint32_t>(pos);

    Match best;
    std::size_t bestSaving = 0;
    const std::size_t limit = size_ - pos;
    for (int tries = kCandidatesTried; candidate != kNoPosition && tries > 0; --tries) {
      const std::size_t distance = pos - candidate;
      if (distance > kLzLongestDistance) break;
      // The match may run on into the bytes it repeats: the decoder copies
      // byte by byte, so it repeats them the same way.
      if (Load32(base_ + candidate) == word) {
        const std::size_t length =
            kHashedBytes + CommonLength(base_ + candidate + kHashedBytes, base_ + pos + kHashedBytes,
                                        limit - kHashedBytes);
        const std::size_t cost = ReferenceSize(length, distance);
        if (length > cost && length - cost > bestSaving) {
          bestSaving = length - cost;
          best = {length, distance};
          if (length == limit) break;
        }
      }
      const std::uint32_t older = chain_[candidate & chainMask_];
      if (older == kNoPosition || older >= candidate) break;
      candidate = older;
    }
    return best;
  }

 private:
  static std::size_t ChainSize(std::size_t size) {
    return std::min(kLzLongestDistance, std::bit_ceil(std::max<std::size_t>(size, 1)));
  }

  const std::uint8_t* base_;
  std::size_t size_;
  unsigned hashBits_;
  std::size_t chainMask_;
  std::uint32_t* head_;
  std::uint32_t* chain_;
};

}  // namespace

// Four tables, so that the counts of neighbouring bytes land in different
// ones and the additions do not wait for each other.
std::uint8_t ChooseLzMarker(std::span<const std::uint8_t> data) {
  std::array<std::array<std::uint64_t, 256>, 4> counts{};
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    ++counts[0][data[i]];
    ++counts[1][data[i + 1]];
    ++counts[2][data[i + 2]];
    ++counts[3][data[i + 3]];
  }
  for (; i < data.size(); ++i) ++counts[0][data[i]];
  std::size_t least = 0;
  std::uint64_t leastCount = UINT64_MAX;
  for (std::size_t value = 0; value < 256; ++value) {
    const std::uint64_t count = counts[0][value] + counts[1][value] + counts[2][value] + counts[3][value];
    if (count < leastCount) {
      least = value;
      leastCount = count;
    }
  }
  return static_cast<std::uint8_t>(least);
}

// Greedy: at each position the best match among the newest candidates is
// taken at once, as gzip's fastest level does; a back-reference is written
// only where it is shorter than the literals it replaces.
LzEncodeOutcome EncodeLz(std::span<const std::uint8_t> data, std::uint8_t marker, LzStreamSink& sink) {
  const std::size_t entries = MatchFinder::TableEntries(data.size());
  const fwcommon::ByteBuffer memory = fwcommon::AllocateBytes(entries * sizeof(std::uint32_t) + kOutputPiece);
  if (!memory) return LzEncodeOutcome::NoMemory;
  auto* tables = reinterpret_cast<std::uint32_t*>(memory.get());
  MatchFinder finder(data, tables);
  StreamWriter out(marker, memory.get() + entries * sizeof(std::uint32_t), sink);

  const std::uint8_t* const base = data.data();
  const std::size_t size = data.size();
  std::size_t pos = 0;
  std::size_t literalsFrom = 0;
  while (pos + kHashedBytes <= size) {
    MatchFinder::Match match = finder.InsertAndFind(pos);
    if (match.Length == 0) {
      pos += std::min(kLongestStep, 1 + ((pos - literalsFrom) >> kSkipShift));
      continue;
    }
    while (pos > literalsFrom && pos > match.Distance && base[pos - 1] == base[pos - 1 - match.Distance]) {
      --pos;
      ++match.Length;
    }
    if (!out.Literals(base + literalsFrom, pos - literalsFrom) || !out.Reference(match.Length, match.Distance)) {
      return LzEncodeOutcome::Stopped;
    }
    const std::size_t kept = std::min(match.Length, kPositionsKeptOfMatch);
    for (std::size_t at = pos + 1; at < pos + kept; ++at) finder.Insert(at);
    pos += match.Length;
    literalsFrom = pos;
  }
  if (!out.Literals(base + literalsFrom, size - literalsFrom) || !out.Finish()) return LzEncodeOutcome::Stopped;
  return LzEncodeOutcome::Done;
}

}  // namespace firmware
