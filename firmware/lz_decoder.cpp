#include "firmware/lz_decoder.h"

#include <cstring>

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

}  // namespace

std::size_t ReadLzVarInt(const std::uint8_t* bytes, const std::uint8_t* end, std::uint32_t& value) {
  std::uint32_t result = 0;
  const std::uint8_t* p = bytes;
  while (p < end) {
    const std::uint8_t byte = *p++;
    result = (result << 7) | (byte & 0x7Fu);
    if ((byte & 0x80u) == 0) {
      value = result;
      return static_cast<std::size_t>(p - bytes);
    }
  }
  return 0;
}

LzWindow::LzWindow(std::size_t size, Drain drain, void* context)
    : size_(size == 0 ? 1 : size), drain_(drain), context_(context) {}

// Grows the window (doubling, so that a small image costs little) until
// `end` (<= its size) bytes fit; it never grows past its size.
bool LzWindow::MakeRoom(std::size_t end) {
  if (end <= capacity_) return true;
  if (!owned_.Reserve(end, size_)) {
    wantedBytes_ = size_;
    return false;
  }
  data_ = owned_.Data();
  capacity_ = owned_.Capacity();
  return true;
}

// The `count` bytes about to be written overwrite the oldest ones once the
// window has wrapped: those go to the drain first.
void LzWindow::FlushBeforeOverwriting(std::size_t count) {
  if (written_ + count > drained_ + size_) Flush();
}

void LzWindow::Flush() {
  if (drained_ == written_) return;
  const auto pending = static_cast<std::size_t>(written_ - drained_);
  const std::size_t start = slot_ >= pending ? slot_ - pending : slot_ + size_ - pending;
  const std::size_t first = pending < size_ - start ? pending : size_ - start;
  drain_(context_, data_ + start, first);
  if (pending > first) drain_(context_, data_, pending - first);
  drained_ = written_;
}

bool LzWindow::Write(const std::uint8_t* bytes, std::size_t count) {
  while (count != 0) {
    const std::size_t piece = count < size_ - slot_ ? count : size_ - slot_;
    if (!MakeRoom(slot_ + piece)) return false;
    FlushBeforeOverwriting(piece);
    std::memcpy(data_ + slot_, bytes, piece);
    bytes += piece;
    count -= piece;
    written_ += piece;
    slot_ += piece;
    if (slot_ == size_) slot_ = 0;
  }
  return true;
}

// Copies piece by piece so that neither the source nor the destination runs
// across the window's end. With the source behind the destination the piece
// is an ordinary back-reference copy. With the source ahead of it (the source
// lies before the wrap), every source byte is read before this piece could
// reach it, since the copy runs forward; a block move gives the same bytes.
bool LzWindow::Repeat(std::size_t distance, std::size_t count) {
  while (count != 0) {
    const std::size_t from = slot_ >= distance ? slot_ - distance : slot_ + size_ - distance;
    std::size_t piece = count < size_ - slot_ ? count : size_ - slot_;
    if (piece > size_ - from) piece = size_ - from;
    if (!MakeRoom(slot_ + piece)) return false;
    FlushBeforeOverwriting(piece);
    if (from < slot_) {
      CopyBackReference(data_ + slot_, distance, piece);
    } else if (from > slot_) {
      std::memmove(data_ + slot_, data_ + from, piece);
    }  // from == slot_: a distance of the whole window leaves each byte as it is
    count -= piece;
    written_ += piece;
    slot_ += piece;
    if (slot_ == size_) slot_ = 0;
  }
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
    // A run of literals goes across in one copy, up to the next marker.
    const void* found = std::memchr(p, marker_, static_cast<std::size_t>(end - p));
    const std::uint8_t* const runEnd = found ? static_cast<const std::uint8_t*>(found) : end;
    if (runEnd != p) {
      EmitLiterals(p, static_cast<std::size_t>(runEnd - p));
      p = runEnd;
      if (p == end || ended_) break;
    }

    ++p;  // past the marker
    if (p == end) {
      symbol_ = Symbol::AfterMarker;
      break;
    }
    if (*p == 0x00) {
      EmitLiterals(&marker_, 1);
      ++p;
      continue;
    }
    std::uint32_t referenceLength = 0;
    std::uint32_t distance = 0;
    const std::size_t lengthSize = ReadLzVarInt(p, end, referenceLength);
    const std::size_t distanceSize = lengthSize == 0 ? 0 : ReadLzVarInt(p + lengthSize, end, distance);
    if (distanceSize == 0) {
      // The piece ends inside this symbol: the slow path takes the rest.
      symbol_ = Symbol::AfterMarker;
      p = ResumeSymbol(p, end);
      break;
    }
    p += lengthSize + distanceSize;
    EmitBackReference(referenceLength, distance);
  }
  return !ended_;
}

}  // namespace firmware
