#include "firmware/lz_decoder.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace firmware {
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

// Loads and stores of 8 and 16 bytes that may stand anywhere.
[[gnu::always_inline]] inline void Copy8(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 8); }
[[gnu::always_inline]] inline void Copy16(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 16); }

// The copy's result is that of the forward byte copy: each block of n bytes
// is read from at least n bytes back, where every byte already holds its
// final value. With the distance at least the block, that is the source
// itself. A shorter distance d repeats a pattern of d bytes, so once 8 bytes
// stand written one by one, a source moved back by the multiple of d that is
// at least 8 (and less than 8 + d, so it starts within those bytes or the d
// before them) holds the same bytes as the nearer one. Blocks may run up to
// LzWindow::kOvercopy bytes past the end; the caller has made that room.
// Long copies whose source does not overlap them go to the library's copy,
// and long overlapping ones double the copied pattern at each step.
[[gnu::noinline]] void CopyMatchOvercopying(std::uint8_t* out, std::size_t distance, std::size_t length) {
  std::uint8_t* const stop = out + length;
  if (length >= 128) {
    if (distance >= length) {
      std::memcpy(out, out - distance, length);
      return;
    }
    if (distance == 1) {
      std::memset(out, out[-1], length);
      return;
    }
    if (distance >= 64) {
      CopyBackReference(out, distance, length);
      return;
    }
  }
  if (distance >= 16) {
    for (; out < stop; out += 16) Copy16(out, out - distance);
    return;
  }
  std::size_t back = distance;
  if (distance < 8) {
    const std::uint8_t* const from = out - distance;
    for (std::size_t i = 0; i < 8; ++i) out[i] = from[i];
    out += 8;
    back = (8 + distance - 1) / distance * distance;
  }
  for (; out < stop; out += 8) Copy8(out, out - back);
}

// The first `marker` in [p, end), or end. Runs between markers are mostly
// short where back-references are dense, so the first 16 bytes are looked at
// in line before the library's search takes over.
const std::uint8_t* FindMarker(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t marker) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(marker)))));
    if (hits != 0) return p + std::countr_zero(hits);
    p += 16;
  }
#endif
  const void* found = std::memchr(p, marker, static_cast<std::size_t>(end - p));
  return found != nullptr ? static_cast<const std::uint8_t*>(found) : end;
}

// Runs of literals are looked at and stored in blocks of this many bytes. A
// block may run that far past the run's end, into the oldest bytes of the
// ring once it has wrapped: within the overrun room, every byte it spoils
// lies beyond the reach of any back-reference.
constexpr std::size_t kLiteralBlock = 32;
static_assert(kLiteralBlock <= LzWindow::kOvercopy);

// Copies the literals from `p` to `out` up to the next marker, looking at
// whole blocks of kLiteralBlock bytes that start no later than `last`, and
// returns the first place not known to hold a literal: the marker's, or the
// block after the last one looked at. Whole blocks are stored (when `out` is
// not null: with no window the literals are only counted), the marker and
// what follows it too; the caller has made room for that, and whatever lies
// past the marker is overwritten by what comes next.
[[gnu::always_inline]] inline const std::uint8_t* CopyLiteralRun(const std::uint8_t* p, const std::uint8_t* last,
                                                                 std::uint8_t* out, std::uint8_t marker) {
#if defined(__SSE2__)
  const __m128i markers = _mm_set1_epi8(static_cast<char>(marker));
  static_assert(kLiteralBlock == 32, "two 16-byte halves");
  for (; p <= last; p += kLiteralBlock) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    if (out != nullptr) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
      out += kLiteralBlock;
    }
    const auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, markers))) |
                      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, markers))) << 16;
    if (hits != 0) return p + std::countr_zero(hits);
  }
  return p;
#else
  if (p > last) return p;
  const auto span = static_cast<std::size_t>(last - p) / kLiteralBlock * kLiteralBlock + kLiteralBlock;
  const void* found = std::memchr(p, marker, span);
  const std::uint8_t* const stop = found != nullptr ? static_cast<const std::uint8_t*>(found) : p + span;
  if (out != nullptr) std::memcpy(out, p, static_cast<std::size_t>(stop - p));
  return stop;
#endif
}

// One number of the stream: the byte after it, or nullptr when the end comes
// first (then `value` is left as it was). Where four bytes can be read, a
// number of up to four bytes is taken without a branch on its size, which the
// stream makes hard to foresee: its size is where the first byte with bit 7
// clear stands; turned around so that its last byte is the lowest, its groups
// of seven bits are closed up pairwise, then the pairs. Four groups hold 28
// bits, so nothing falls beyond bit 31 there.
[[gnu::always_inline]] inline const std::uint8_t* ReadNumber(const std::uint8_t* p, const std::uint8_t* end,
                                                             std::uint32_t& value) {
  if constexpr (std::endian::native == std::endian::little) {
    if (end - p >= 4) {
      std::uint32_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint32_t stops = ~word & 0x80808080u;
      if (stops != 0) {
        const int size = std::countr_zero(stops) / 8 + 1;
        const std::uint32_t groups = word & 0x7F7F7F7Fu;
        const std::uint32_t turned = (groups >> 24) | (groups >> 8 & 0xFF00u) | (groups << 8 & 0xFF0000u) | (groups << 24);
        std::uint32_t number = turned >> (32 - 8 * size);
        number = (number & 0x007F007Fu) | (number >> 1 & 0x3F803F80u);
        value = (number & 0x3FFFu) | (number >> 2 & 0x0FFFC000u);
        return p + size;
      }
    }
  }
  std::uint32_t result = 0;
  while (p < end) {
    const std::uint8_t byte = *p++;
    result = (result << 7) | (byte & 0x7Fu);
    if ((byte & 0x80u) == 0) {
      value = result;
      return p;
    }
  }
  return nullptr;
}

// What the bulk of a piece is decoded with: where the output goes (nothing
// with no window), the room there, and the bounds that DecodeCommonSymbols
// sets out for literals, for back-reference copies and for offsets.
struct BulkBounds {
  std::uint8_t* Start = nullptr;
  std::uint64_t Room = 0;
  std::uint64_t LiteralsLeft = 0;
  std::uint64_t CopiesLeft = 0;
  std::uint64_t Behind = 0;
  std::size_t Reach = 0;
};

// The input that the bulk loop leaves to the careful one: a run of literals
// can be looked at in whole blocks before it, and a symbol that starts
// before it, or in the block after it, can be read whole without a test.
constexpr std::ptrdiff_t kBulkInputSlack = 2 * kLiteralBlock;

// The bulk of a piece, where input and output room are plentiful: no bound
// is tested inside a symbol, a run of literals goes across in blocks, and the
// common back-reference (a one-byte length, an offset of one or two bytes)
// is read without a branch on its form. It stops before the first symbol that
// would reach a bound or needs the careful path, and leaves the rest to it.
template <bool kThroughWindow>
const std::uint8_t* DecodeBulk(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t marker,
                               const BulkBounds& bounds, std::uint64_t& made, std::size_t& longest) {
  const std::uint8_t* const last = end - kBulkInputSlack;
  while (p <= last) {
    if (*p != marker) {
      // Blocks of literals may be stored whole only where the room holds them.
      const std::uint64_t blockRoom = bounds.Room - made;
      if (blockRoom < 2 * kLiteralBlock) break;
      const std::uint8_t* runLast = last;
      if (blockRoom - kLiteralBlock < static_cast<std::uint64_t>(last - p)) runLast = p + (blockRoom - kLiteralBlock);
      const std::uint8_t* const stop =
          CopyLiteralRun(p, runLast, kThroughWindow ? bounds.Start + made : nullptr, marker);
      const auto count = static_cast<std::uint64_t>(stop - p);
      if (made + count >= bounds.LiteralsLeft) break;
      made += count;
      p = stop;
      if (*p != marker) continue;
    }
    // Mostly a one-byte length and an offset of one or two bytes, told apart
    // by arithmetic rather than by a branch that the stream's mix of both
    // would mislead. The rest: an escaped marker, or numbers of other sizes.
    std::uint32_t length = p[1];
    std::uint32_t distance;
    const std::uint8_t* next;
    const std::uint32_t pair = std::uint32_t{p[2]} | std::uint32_t{p[3]} << 8;
    if (length - 1 < 0x7Fu && (pair & 0x8080u) != 0x8080u) {
      const std::uint32_t low = pair & 0x7Fu;
      const std::uint32_t twoBytes = pair >> 7 & 1u;
      const std::uint32_t mask = 0u - twoBytes;
      distance = (low & ~mask) | ((low << 7 | pair >> 8) & mask);
      next = p + 3 + twoBytes;
    } else if (length == 0x00) {
      if (made + 1 >= bounds.LiteralsLeft) break;
      if constexpr (kThroughWindow) bounds.Start[made] = marker;
      ++made;
      p += 2;
      continue;
    } else {
      const std::uint8_t* const afterLength = ReadNumber(p + 1, end, length);
      next = afterLength == nullptr ? nullptr : ReadNumber(afterLength, end, distance);
      if (next == nullptr || length == 0) break;
    }
    if (made + length >= bounds.CopiesLeft || std::uint64_t{distance} - 1 >= bounds.Behind + made ||
        distance > bounds.Reach) {
      break;
    }
    if (distance > longest) longest = distance;
    if constexpr (kThroughWindow) {
      std::uint8_t* const out = bounds.Start + made;
      if (distance >= 16) {
        Copy16(out, out - distance);
        if (length > 16) {
          Copy16(out + 16, out + 16 - distance);
          if (length > 32) CopyMatchOvercopying(out + 32, distance, length - 32);
        }
      } else if (distance >= 8 && length <= 16) {
        Copy8(out, out - distance);
        Copy8(out + 8, out + 8 - distance);
      } else {
        CopyMatchOvercopying(out, distance, length);
      }
    }
    made += length;
    p = next;
  }
  return p;
}

}  // namespace

LzWindow::LzWindow(std::size_t size, Drain drain, void* context, fwcommon::MemoryBudget& budget)
    : owned_(budget), size_(size == 0 ? 1 : size), ringSize_(size_ + kOvercopy), drain_(drain), context_(context) {}

// Grows the window (doubling, so that a small image costs little) until
// `end` (<= the ring's size) bytes fit; it never grows past the ring, nor
// past the budget.
bool LzWindow::MakeRoom(std::size_t end) {
  if (end <= capacity_) return true;
  if (!owned_.Reserve(end, ringSize_)) {
    wantedBytes_ = size_;  // as the window was asked for: the overrun's room is no news to a user
    return false;
  }
  data_ = owned_.Data();
  capacity_ = owned_.Capacity();
  return true;
}

// The `count` bytes about to be written overwrite the oldest ones once the
// ring has wrapped: those go to the drain first.
void LzWindow::FlushBeforeOverwriting(std::size_t count) {
  if (written_ + count > drained_ + ringSize_) Flush();
}

void LzWindow::FindFreeEnd() {
  const auto undrainedRoom = static_cast<std::size_t>(drained_ + ringSize_ - written_);
  freeEnd_ = undrainedRoom < capacity_ - slot_ ? slot_ + undrainedRoom : capacity_;
}

void LzWindow::Flush() {
  if (drained_ == written_) return;
  const auto pending = static_cast<std::size_t>(written_ - drained_);
  const std::size_t start = slot_ >= pending ? slot_ - pending : slot_ + ringSize_ - pending;
  const std::size_t first = pending < ringSize_ - start ? pending : ringSize_ - start;
  drain_(context_, data_ + start, first);
  if (pending > first) drain_(context_, data_, pending - first);
  drained_ = written_;
  FindFreeEnd();
}

bool LzWindow::Write(const std::uint8_t* bytes, std::size_t count) {
  while (count != 0) {
    const std::size_t piece = count < ringSize_ - slot_ ? count : ringSize_ - slot_;
    if (!MakeRoom(slot_ + piece)) return false;
    FlushBeforeOverwriting(piece);
    std::memcpy(data_ + slot_, bytes, piece);
    bytes += piece;
    count -= piece;
    Advance(piece);
    if (slot_ == ringSize_) slot_ = 0;
  }
  FindFreeEnd();
  return true;
}

// Copies piece by piece, exactly, so that neither the source nor the
// destination runs across the ring's end. With the source behind the
// destination the piece is an ordinary back-reference copy. With the source
// ahead of it (the source lies before the wrap), every source byte is read
// before this piece could reach it, since the copy runs forward; a block move
// gives the same bytes. The distance is shorter than the ring, so the source
// never is the destination.
bool LzWindow::Repeat(std::size_t distance, std::size_t count) {
  while (count != 0) {
    const std::size_t from = slot_ >= distance ? slot_ - distance : slot_ + ringSize_ - distance;
    std::size_t piece = count < ringSize_ - slot_ ? count : ringSize_ - slot_;
    if (piece > ringSize_ - from) piece = ringSize_ - from;
    if (!MakeRoom(slot_ + piece)) return false;
    FlushBeforeOverwriting(piece);
    if (from < slot_) {
      CopyBackReference(data_ + slot_, distance, piece);
    } else {
      std::memmove(data_ + slot_, data_ + from, piece);
    }
    count -= piece;
    Advance(piece);
    if (slot_ == ringSize_) slot_ = 0;
  }
  FindFreeEnd();
  return true;
}

LzStreamDecoder::LzStreamDecoder(LzWindow* window, std::size_t storeLimit, std::uint64_t countLimit)
    : window_(window),
      storeLimit_(storeLimit),
      countLimit_(countLimit < storeLimit ? storeLimit : countLimit) {}

std::size_t LzStreamDecoder::Stored() const {
  return produced_ < storeLimit_ ? static_cast<std::size_t>(produced_) : storeLimit_;
}

void LzStreamDecoder::StopStoring() { storeLimit_ = Stored(); }

// Reaching the count limit ends decoding: no later symbol could change the
// count any more.
void LzStreamDecoder::Count(std::uint64_t count) {
  if (count >= countLimit_ - produced_) {
    produced_ = countLimit_;
    ended_ = true;
    return;
  }
  produced_ += count;
}

// While everything produced is stored, the store part is the whole of it; the
// count goes on alone once the store limit is passed.
void LzStreamDecoder::EmitLiterals(const std::uint8_t* bytes, std::size_t count) {
  if (produced_ < storeLimit_ && window_ != nullptr) {
    const auto stored = static_cast<std::size_t>(produced_);
    const std::size_t store = count < storeLimit_ - stored ? count : storeLimit_ - stored;
    if (!window_->Write(bytes, store)) {
      outOfMemory_ = ended_ = true;
      return;
    }
  }
  Count(count);
}

void LzStreamDecoder::EmitBackReference(std::uint32_t length, std::uint32_t distance) {
  if (length == 0) return;
  if (distance == 0 || distance > produced_) {
    ended_ = true;
    return;
  }
  if (produced_ < storeLimit_) {
    if (distance > longestDistance_) longestDistance_ = distance;
    if (window_ != nullptr) {
      const auto stored = static_cast<std::size_t>(produced_);
      const std::size_t store = length < storeLimit_ - stored ? length : storeLimit_ - stored;
      // A window shorter than the offset cannot serve it; the caller sizes
      // windows by LongestStoredDistance(), so this only stops a misuse.
      if (distance > window_->Size()) {
        ended_ = true;
        return;
      }
      if (!window_->Repeat(distance, store)) {
        outOfMemory_ = ended_ = true;
        return;
      }
    }
  }
  Count(length);
}

// One byte at a time, for the symbol that the end of a piece cut: its state
// is the few values below, so a number of any length may be split anywhere.
const std::uint8_t* LzStreamDecoder::ResumeSymbol(const std::uint8_t* p, const std::uint8_t* end) {
  while (p < end) {
    const std::uint8_t byte = *p++;
    const bool last = (byte & 0x80u) == 0;
    switch (symbol_) {
      case Symbol::AfterMarker:
        if (byte == 0x00) {
          symbol_ = Symbol::Between;
          EmitLiterals(&marker_, 1);
          return p;
        }
        number_ = byte & 0x7Fu;
        symbol_ = Symbol::InLength;
        break;
      case Symbol::InLength:
        number_ = (number_ << 7) | (byte & 0x7Fu);
        break;
      case Symbol::InOffset:
        number_ = (number_ << 7) | (byte & 0x7Fu);
        if (last) {
          symbol_ = Symbol::Between;
          EmitBackReference(length_, number_);
          return p;
        }
        continue;
      case Symbol::Between:
        return p - 1;
    }
    if (symbol_ == Symbol::InLength && last) {
      length_ = number_;
      number_ = 0;
      symbol_ = Symbol::InOffset;
    }
  }
  return p;
}

// The common case of the stream's symbols while storing, with the state in
// locals and every bound tested once a symbol: each run of literals and each
// back-reference that stays short of the store limit (and, through a window,
// of the window's free run) is copied here, or with no window only counted
// and its offset noted. At the first symbol that does not (a limit, a wrap, a
// malformed or cut symbol), it stops before that symbol and the general path
// takes it; reaching a limit exactly is the general path's too.
template <bool kThroughWindow>
const std::uint8_t* LzStreamDecoder::DecodeCommonSymbols(const std::uint8_t* p, const std::uint8_t* end) {
  std::uint64_t literalsLeft = storeLimit_ - produced_;
  std::uint64_t copiesLeft = literalsLeft;
  // Offsets may reach back over what was produced; through a window also
  // within its reach and not across the ring's start.
  std::uint64_t behind = produced_;
  std::size_t reach = static_cast<std::size_t>(-1);
  std::uint8_t* start = nullptr;
  std::uint64_t room = UINT64_MAX;
  if constexpr (kThroughWindow) {
    LzWindow& window = *window_;
    start = window.data_ + window.slot_;
    // Back-reference copies keep LzWindow::kOvercopy bytes for their overrun.
    const std::size_t free = window.freeEnd_ - window.slot_;
    const std::size_t copyRoom = free > LzWindow::kOvercopy ? free - LzWindow::kOvercopy : 0;
    room = free;
    if (free < literalsLeft) literalsLeft = free;
    if (copyRoom < copiesLeft) copiesLeft = copyRoom;
    if (window.slot_ < behind) behind = window.slot_;
    reach = window.size_;
  }
  const std::uint8_t marker = marker_;
  std::size_t longest = longestDistance_;
  std::uint64_t made = 0;
  if (end - p > kBulkInputSlack) {
    const BulkBounds bounds{start, room, literalsLeft, copiesLeft, behind, reach};
    p = DecodeBulk<kThroughWindow>(p, end, marker, bounds, made, longest);
  }
  const auto takeLiterals = [&](const std::uint8_t* from, std::size_t count) {
    if (made + count >= literalsLeft) return false;
    if constexpr (kThroughWindow) std::memcpy(start + made, from, count);
    made += count;
    return true;
  };
  while (p < end) {
    const std::uint8_t* const mark = *p == marker ? p : FindMarker(p, end, marker);
    if (end - mark < 2) break;
    if (mark[1] == 0x00) {
      if (!takeLiterals(p, static_cast<std::size_t>(mark + 1 - p))) break;
      p = mark + 2;
      continue;
    }
    if (mark != p) {
      if (!takeLiterals(p, static_cast<std::size_t>(mark - p))) break;
      p = mark;
    }
    // Lengths are mostly one byte; offsets of any size are read alike.
    std::uint32_t length = mark[1];
    std::uint32_t distance = 0;
    const std::uint8_t* afterLength = mark + 2;
    if (length >= 0x80u) afterLength = ReadNumber(mark + 1, end, length);
    const std::uint8_t* const afterDistance = afterLength == nullptr ? nullptr : ReadNumber(afterLength, end, distance);
    if (afterDistance == nullptr || length == 0 || made + length >= copiesLeft ||
        std::uint64_t{distance} - 1 >= behind + made || distance > reach) {
      break;
    }
    if (distance > longest) longest = distance;
    if constexpr (kThroughWindow) CopyMatchOvercopying(start + made, distance, length);
    made += length;
    p = afterDistance;
  }
  if constexpr (kThroughWindow) window_->Advance(static_cast<std::size_t>(made));
  produced_ += made;
  longestDistance_ = longest;
  return p;
}

// One run of literals or one symbol, with every case the stream may hold.
const std::uint8_t* LzStreamDecoder::DecodeSymbol(const std::uint8_t* p, const std::uint8_t* end) {
  // A run of literals goes across in one copy, up to the next marker; an
  // escaped marker ends the run and goes with it, as the stream holds it.
  const std::uint8_t* const mark = FindMarker(p, end, marker_);
  if (mark == end) {
    EmitLiterals(p, static_cast<std::size_t>(end - p));
    return end;
  }
  if (end - mark < 2) {
    if (mark != p) EmitLiterals(p, static_cast<std::size_t>(mark - p));
    symbol_ = Symbol::AfterMarker;
    return end;
  }
  if (mark[1] == 0x00) {
    EmitLiterals(p, static_cast<std::size_t>(mark + 1 - p));
    return mark + 2;
  }
  if (mark != p) {
    EmitLiterals(p, static_cast<std::size_t>(mark - p));
    if (ended_) return mark;
  }
  std::uint32_t referenceLength = 0;
  std::uint32_t distance = 0;
  const std::uint8_t* const afterLength = ReadNumber(mark + 1, end, referenceLength);
  const std::uint8_t* const afterDistance = afterLength == nullptr ? nullptr : ReadNumber(afterLength, end, distance);
  if (afterDistance == nullptr) {
    // The piece ends inside this symbol: the byte-by-byte path takes the rest.
    symbol_ = Symbol::AfterMarker;
    return ResumeSymbol(mark + 1, end);
  }
  EmitBackReference(referenceLength, distance);
  return afterDistance;
}

bool LzStreamDecoder::Feed(const std::uint8_t* piece, std::size_t length) {
  if (ended_) return false;
  const std::uint8_t* p = piece;
  const std::uint8_t* const end = piece + length;
  if (!haveMarker_ && p < end) {
    marker_ = *p++;
    haveMarker_ = true;
  }
  if (symbol_ != Symbol::Between) p = ResumeSymbol(p, end);

  while (p < end && !ended_) {
    if (produced_ < storeLimit_) {
      p = window_ != nullptr ? DecodeCommonSymbols<true>(p, end) : DecodeCommonSymbols<false>(p, end);
      if (p == end) break;
    }
    p = DecodeSymbol(p, end);
  }
  return !ended_;
}

}  // namespace firmware
