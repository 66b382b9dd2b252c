#include "firmware/lz_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/byte_buffer.h"
#include "common/concurrent_work.h"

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

// A part's history, the bytes before it within reach, is entered into the
// tables at every kHistoryStep-th position only: a repeat of the history is
// still found at most kHistoryStep - 1 bytes late, and extended backwards
// over them, for half the work of entering every position
// (bench/measurements.md).
constexpr std::size_t kHistoryStep = 2;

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
      : marker_(marker), buffer_(buffer), sink_(sink) {}

  // The stream's first byte: the marker that its symbols use.
  bool Header() {
    if (!MakeRoom(1)) return false;
    buffer_[used_++] = marker_;
    return true;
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
        chain_(tables + (std::size_t{1} << hashBits_)) {}

  static std::size_t TableEntries(std::size_t size) { return (std::size_t{1} << HashBitsFor(size)) + ChainSize(size); }

  // Forgets every position, then enters the history of a part that begins
  // at `begin`: the positions within reach before it. The tables then hold
  // what they would for any thread that matches this part.
  void StartPart(std::size_t begin) {
    std::fill(head_, head_ + (std::size_t{1} << hashBits_), kNoPosition);
    for (std::size_t pos = begin - std::min(begin, kLzLongestDistance); pos < begin; pos += kHistoryStep) Insert(pos);
  }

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

  // Enters `pos` (which leaves at least kHashedBytes bytes before `end`) and
  // returns the match among its candidates, ending by `end`, that saves the
  // most bytes; none saves any when Length is 0.
  Match InsertAndFind(std::size_t pos, std::size_t end) {
    const std::uint32_t word = Load32(base_ + pos);
    const std::uint32_t hash = HashOf(word, hashBits_);
    std::uint32_t candidate = head_[hash];
    chain_[pos & chainMask_] = candidate;
    head_[hash] = static_cast<std::uint32_t>(pos);

    Match best;
    std::size_t bestSaving = 0;
    const std::size_t limit = end - pos;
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

namespace {

using ByteCounts = std::array<std::uint64_t, 256>;

// Four tables, so that the counts of neighbouring bytes land in different
// ones and the additions do not wait for each other.
ByteCounts CountBytes(std::span<const std::uint8_t> data) {
  std::array<ByteCounts, 4> counts{};
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    ++counts[0][data[i]];
    ++counts[1][data[i + 1]];
    ++counts[2][data[i + 2]];
    ++counts[3][data[i + 3]];
  }
  for (; i < data.size(); ++i) ++counts[0][data[i]];
  for (std::size_t value = 0; value < 256; ++value) counts[0][value] += counts[1][value] + counts[2][value] + counts[3][value];
  return counts[0];
}

// Matches the part [begin, end) and writes its symbols to `out`.
bool EncodePart(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end, MatchFinder& finder,
                StreamWriter& out) {
  finder.StartPart(begin);
  const std::uint8_t* const base = data.data();
  std::size_t pos = begin;
  std::size_t literalsFrom = begin;
  while (pos + kHashedBytes <= end) {
    MatchFinder::Match match = finder.InsertAndFind(pos, end);
    if (match.Length == 0) {
      pos += std::min(kLongestStep, 1 + ((pos - literalsFrom) >> kSkipShift));
      continue;
    }
    while (pos > literalsFrom && pos > match.Distance && base[pos - 1] == base[pos - 1 - match.Distance]) {
      --pos;
      ++match.Length;
    }
    if (!out.Literals(base + literalsFrom, pos - literalsFrom) || !out.Reference(match.Length, match.Distance)) {
      return false;
    }
    const std::size_t kept = std::min(match.Length, kPositionsKeptOfMatch);
    for (std::size_t at = pos + 1; at < pos + kept; ++at) finder.Insert(at);
    pos += match.Length;
    literalsFrom = pos;
  }
  return out.Literals(base + literalsFrom, end - literalsFrom);
}

std::size_t PartCount(std::size_t size) { return std::max<std::size_t>((size + kLzPartSize - 1) / kLzPartSize, 1); }

// What one matching thread needs: the match finder's tables and the buffer
// that the symbols gather in.
class EncoderMemory {
 public:
  explicit EncoderMemory(std::size_t size)
      : entries_(MatchFinder::TableEntries(size)),
        block_(fwcommon::AllocateBytes(entries_ * sizeof(std::uint32_t) + kOutputPiece)) {}
  explicit operator bool() const { return block_ != nullptr; }
  std::uint32_t* Tables() const { return reinterpret_cast<std::uint32_t*>(block_.get()); }
  std::uint8_t* OutputPiece() const { return block_.get() + entries_ * sizeof(std::uint32_t); }

 private:
  std::size_t entries_;
  fwcommon::ByteBuffer block_;
};

LzEncodeOutcome EncodeOnThisThread(std::span<const std::uint8_t> data, std::uint8_t marker, LzStreamSink& sink,
                                   const EncoderMemory& memory) {
  MatchFinder finder(data, memory.Tables());
  StreamWriter out(marker, memory.OutputPiece(), sink);
  if (!out.Header()) return LzEncodeOutcome::Stopped;
  for (std::size_t part = 0, parts = PartCount(data.size()); part < parts; ++part) {
    const std::size_t begin = part * kLzPartSize;
    if (!EncodePart(data, begin, std::min(begin + kLzPartSize, data.size()), finder, out)) {
      return LzEncodeOutcome::Stopped;
    }
  }
  return out.Finish() ? LzEncodeOutcome::Done : LzEncodeOutcome::Stopped;
}

// A part's symbols, kept until the calling thread hands them on.
class PartSymbols final : public LzStreamSink {
 public:
  // Room for a part that does not compress, whose markers are escaped; more
  // only for a part of many markers. Had once: growing by doubling would
  // leave the smaller blocks behind in the thread's heap.
  PartSymbols() { bytes_.reserve(kLzPartSize + kLzPartSize / 64); }

  bool Take(const std::uint8_t* bytes, std::size_t count) override {
    try {
      bytes_.insert(bytes_.end(), bytes, bytes + count);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Matching threads take the parts in order, each into a slot of a ring;
// the calling thread hands the slots' symbols to the sink in the same order.
// A part is taken only while its slot is free, which bounds the symbols held
// to one part per slot.
class PartedEncoding {
 public:
  PartedEncoding(std::span<const std::uint8_t> data, std::uint8_t marker, std::size_t slots)
      : data_(data), marker_(marker), parts_(PartCount(data.size())), slots_(slots) {}

  // The matching thread's loop, until no part is left or the run stops.
  void Match(const EncoderMemory& memory) {
    MatchFinder finder(data_, memory.Tables());
    for (;;) {
      std::size_t part = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || next_ == parts_ || next_ < handedOn_ + slots_.size(); });
        if (stopped_ || next_ == parts_) return;
        part = next_++;
      }
      Slot& slot = slots_[part % slots_.size()];
      slot.Symbols.Bytes().clear();
      StreamWriter out(marker_, memory.OutputPiece(), slot.Symbols);
      const std::size_t begin = part * kLzPartSize;
      const bool done = EncodePart(data_, begin, std::min(begin + kLzPartSize, data_.size()), finder, out) &&
                        out.Finish();
      std::lock_guard lock(mutex_);
      slot.State = done ? SlotState::Ready : SlotState::NoMemory;
      changed_.notify_all();
    }
  }

  // The calling thread's part: the stream's header, then each part's
  // symbols as they become ready.
  LzEncodeOutcome HandOn(LzStreamSink& sink) {
    LzEncodeOutcome outcome = sink.Take(&marker_, 1) ? LzEncodeOutcome::Done : LzEncodeOutcome::Stopped;
    for (std::size_t part = 0; part < parts_ && outcome == LzEncodeOutcome::Done; ++part) {
      Slot& slot = slots_[part % slots_.size()];
      SlotState state;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.State != SlotState::Free; });
        state = slot.State;
      }
      if (state == SlotState::NoMemory) {
        outcome = LzEncodeOutcome::NoMemory;
      } else if (const std::vector<std::uint8_t>& bytes = slot.Symbols.Bytes();
                 !bytes.empty() && !sink.Take(bytes.data(), bytes.size())) {
        outcome = LzEncodeOutcome::Stopped;
      }
      std::lock_guard lock(mutex_);
      slot.State = SlotState::Free;
      ++handedOn_;
      changed_.notify_all();
    }
    Stop();
    return outcome;
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  enum class SlotState { Free, Ready, NoMemory };
  struct Slot {
    SlotState State = SlotState::Free;
    PartSymbols Symbols;
  };

  std::span<const std::uint8_t> data_;
  std::uint8_t marker_;
  std::size_t parts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t handedOn_ = 0;
  bool stopped_ = false;
  std::vector<Slot> slots_;
};

}  // namespace

std::uint8_t ChooseLzMarker(std::span<const std::uint8_t> data, unsigned threads) {
  const std::size_t shares = std::clamp<std::size_t>(std::min<std::size_t>(threads, PartCount(data.size())), 1, 64);
  std::vector<ByteCounts> counts(shares);
  const std::size_t share = (data.size() + shares - 1) / shares;
  fwcommon::RunConcurrently(shares, [&](std::size_t i) {
    const std::size_t begin = std::min(i * share, data.size());
    counts[i] = CountBytes(data.subspan(begin, std::min(share, data.size() - begin)));
  });
  std::size_t least = 0;
  std::uint64_t leastCount = UINT64_MAX;
  for (std::size_t value = 0; value < 256; ++value) {
    std::uint64_t count = 0;
    for (const ByteCounts& part : counts) count += part[value];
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
LzEncodeOutcome EncodeLz(std::span<const std::uint8_t> data, std::uint8_t marker, LzStreamSink& sink,
                         unsigned threads) {
  const std::size_t matchers = std::min<std::size_t>({threads, kMostLzEncodingThreads, PartCount(data.size())});
  std::vector<EncoderMemory> memory;
  try {
    memory.reserve(std::max<std::size_t>(matchers, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(matchers, 1); ++i) {
      memory.emplace_back(data.size());
      if (!memory.back()) return LzEncodeOutcome::NoMemory;
    }
  } catch (const std::bad_alloc&) {
    return LzEncodeOutcome::NoMemory;
  }
  if (matchers <= 1) return EncodeOnThisThread(data, marker, sink, memory.front());

  // One slot more than threads, so that a thread can match the next part
  // while the calling thread hands on the one before.
  std::optional<PartedEncoding> encoding;
  try {
    encoding.emplace(data, marker, matchers + 1);
  } catch (const std::bad_alloc&) {
    return LzEncodeOutcome::NoMemory;
  }
  std::vector<std::thread> started;
  try {
    started.reserve(matchers);
    for (std::size_t i = 0; i < matchers; ++i) started.emplace_back([&, i] { encoding->Match(memory[i]); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (started.empty()) return EncodeOnThisThread(data, marker, sink, memory.front());
  const LzEncodeOutcome outcome = encoding->HandOn(sink);
  for (std::thread& thread : started) thread.join();
  return outcome;
}

}  // namespace firmware
