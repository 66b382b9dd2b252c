#include "libsurvey/lz_decoder.h"

#include <cstring>

namespace libsurvey {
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

std::size_t DecodeLzStream(const std::uint8_t* stream, std::size_t streamLength,
                           std::uint8_t* output, std::size_t capacity) {
  LzStreamDecoder decoder(output, capacity);
  decoder.Feed(stream, streamLength);
  return static_cast<std::size_t>(decoder.Produced());
}

LzStreamDecoder::LzStreamDecoder(std::uint8_t* output, std::size_t capacity)
    : out_(output), room_(capacity), storeLimit_(capacity), countLimit_(capacity) {}

LzStreamDecoder::LzStreamDecoder(GrowableBuffer& image, std::size_t storeLimit, std::uint64_t countLimit)
    : image_(&image),
      base_(image.Size()),
      out_(image.Data() == nullptr ? nullptr : image.Data() + image.Size()),
      room_(image.Capacity() - image.Size()),
      storeLimit_(storeLimit),
      countLimit_(countLimit < storeLimit ? storeLimit : countLimit) {}

std::size_t LzStreamDecoder::Stored() const {
  return produced_ < storeLimit_ ? static_cast<std::size_t>(produced_) : storeLimit_;
}

bool LzStreamDecoder::MakeRoom(std::size_t stored) {
  if (stored <= room_) return true;
  if (image_ == nullptr || !image_->Reserve(base_ + stored, base_ + storeLimit_)) {
    outOfMemory_ = true;
    wantedBytes_ = base_ + stored;
    ended_ = true;
    return false;
  }
  out_ = image_->Data() + base_;
  room_ = image_->Capacity() - base_;
  return true;
}

// While everything produced is stored, the store part is the whole of it; the
// count goes on alone once the store limit is passed. Reaching the count
// limit ends decoding: no later symbol could change the count any more.
void LzStreamDecoder::EmitLiterals(const std::uint8_t* bytes, std::size_t count) {
  if (produced_ < storeLimit_) {
    const auto at = static_cast<std::size_t>(produced_);
    const std::size_t store = count < storeLimit_ - at ? count : storeLimit_ - at;
    if (!MakeRoom(at + store)) return;
    std::memcpy(out_ + at, bytes, store);
  }
  if (count >= countLimit_ - produced_) {
    produced_ = countLimit_;
    ended_ = true;
    return;
  }
  produced_ += count;
}

void LzStreamDecoder::EmitBackReference(std::uint32_t length, std::uint32_t distance) {
  if (length == 0) return;
  if (distance == 0 || distance > produced_) {
    ended_ = true;
    return;
  }
  if (produced_ < storeLimit_) {
    const auto at = static_cast<std::size_t>(produced_);
    const std::size_t store = length < storeLimit_ - at ? length : storeLimit_ - at;
    if (!MakeRoom(at + store)) return;
    CopyBackReference(out_ + at, distance, store);
  }
  if (length >= countLimit_ - produced_) {
    produced_ = countLimit_;
    ended_ = true;
    return;
  }
  produced_ += length;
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
  if (image_ != nullptr) image_->SetSize(base_ + Stored());
  return !ended_;
}

}  // namespace libsurvey
