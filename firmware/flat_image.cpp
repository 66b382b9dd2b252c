#include "firmware/flat_image.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace firmware {

namespace {

std::string PlaceText(const LoadPlace& place) {
  char text[48];
  switch (place.Of) {
    case LoadPlace::Kind::Line:
      std::snprintf(text, sizeof text, "line %" PRIu64, place.Number);
      return text;
    case LoadPlace::Kind::Segment:
      std::snprintf(text, sizeof text, "segment %" PRIu64, place.Number);
      return text;
    case LoadPlace::Kind::Section:
      std::snprintf(text, sizeof text, "section %" PRIu64, place.Number);
      return text;
    case LoadPlace::Kind::None:
      break;
  }
  return "";
}

std::string Hex(std::uint64_t value, int digits = 1) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

}  // namespace

std::string DescribeLoadFailure(const LoadFailure& failure) {
  const std::string at = failure.Place.Of == LoadPlace::Kind::None ? "" : PlaceText(failure.Place) + ": ";
  switch (failure.Error) {
    case LoadError::None:
      return "";
    case LoadError::ReadFailed:
      return std::strerror(failure.SystemError != 0 ? failure.SystemError : EIO);
    case LoadError::NoMemory:
      return "not enough memory for the image's data";
    case LoadError::NotThisFormat:
      return failure.Reason;
    case LoadError::BadRecord:
      return at + failure.Reason;
    case LoadError::BadChecksum:
      return at + "checksum " + Hex(failure.Found, 2) + ", the record's bytes need " + Hex(failure.Expected, 2);
    case LoadError::UnknownRecord:
      return at + "record type " + std::to_string(failure.Found) + " does not exist";
    case LoadError::MissingEnd:
      return "no end record: the file is cut short";
    case LoadError::WrongCount:
      return at + "the record count says " + std::to_string(failure.Found) + ", but " +
             std::to_string(failure.Expected) + " data records come before it";
    case LoadError::AddressPastEnd:
      return at + "data past the highest address the format has";
    case LoadError::SpanTooLarge:
      return at + "the data spans 2 GiB or more (up to " + Hex(failure.Address) + ")";
    case LoadError::BelowBase:
      return at + "data at " + Hex(failure.Address) + ", below the base address " + Hex(failure.Expected);
    case LoadError::Overlap:
      return at + "different data at " + Hex(failure.Address) + " than " + PlaceText(failure.Other) + " holds";
    case LoadError::BadElf:
      return at + failure.Reason;
    case LoadError::PastFileEnd:
      return at + failure.Reason;
    case LoadError::NoLoadableData:
      return "no loadable segment holds any bytes of the file";
  }
  return "";
}

void FlatImage::CopyOut(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
  const std::uint64_t first = start_ + offset;
  const std::uint64_t end = first + count;
  // The first piece that ends behind `first`.
  auto piece = std::partition_point(pieces_.begin(), pieces_.end(),
                                    [&](const FlatPiece& p) { return p.Address + p.Length <= first; });
  std::uint64_t at = first;
  while (at < end) {
    if (piece == pieces_.end() || piece->Address >= end) {
      std::memset(into + (at - first), fill_, end - at);
      return;
    }
    if (piece->Address > at) {
      std::memset(into + (at - first), fill_, piece->Address - at);
      at = piece->Address;
    }
    const std::uint64_t pieceEnd = std::min(end, piece->Address + piece->Length);
    std::memcpy(into + (at - first), piece->Bytes + (at - piece->Address), pieceEnd - at);
    at = pieceEnd;
    ++piece;
  }
}

FlatImageBuilder::FlatImageBuilder(const FlatImageOptions& options) : options_(options) {}

bool FlatImageBuilder::Fail(LoadError error) {
  failure_.Error = error;
  return false;
}

bool FlatImageBuilder::CheckSpan(std::uint64_t address, std::uint64_t count, LoadPlace place) {
  if (count == 0) return true;
  if (address > UINT64_MAX - count) {
    failure_.Place = place;
    return Fail(LoadError::AddressPastEnd);
  }
  const std::uint64_t end = address + count;
  const std::uint64_t lowest = std::min(lowest_, options_.Base ? std::min(*options_.Base, address) : address);
  const std::uint64_t highestEnd = std::max(highestEnd_, end);
  // Also bounds the data held: repeated records can never hold more than a
  // 2 GiB image's worth.
  if (highestEnd - lowest > kLargestFlatImage || data_.Size() + count > kLargestFlatImage) {
    failure_.Place = place;
    failure_.Address = highestEnd - 1;
    return Fail(LoadError::SpanTooLarge);
  }
  return true;
}

bool FlatImageBuilder::Add(std::uint64_t address, const std::uint8_t* bytes, std::size_t count, LoadPlace place) {
  if (count == 0) return true;
  if (!CheckSpan(address, count, place)) return false;
  const std::size_t offset = data_.Size();
  if (!data_.Append(bytes, count)) return Fail(LoadError::NoMemory);
  lowest_ = std::min(lowest_, address);
  highestEnd_ = std::max(highestEnd_, address + count);
  // Consecutive records of consecutive addresses, the common case, make one run.
  if (!runs_.empty()) {
    Run& last = runs_.back();
    if (last.Address + last.Length == address && last.Offset + last.Length == offset &&
        last.First.Of == place.Of) {
      last.Length += count;
      last.Last = place;
      return true;
    }
  }
  runs_.push_back(Run{address, offset, count, place, place, runs_.size()});
  return true;
}

bool FlatImageBuilder::Finish(FlatImage& image) {
  if (options_.Base && lowest_ < *options_.Base && !runs_.empty()) {
    const auto below = std::min_element(runs_.begin(), runs_.end(),
                                        [](const Run& a, const Run& b) { return a.Address < b.Address; });
    failure_.Place = below->First;
    failure_.Address = below->Address;
    failure_.Expected = *options_.Base;
    return Fail(LoadError::BelowBase);
  }
  data_.ShrinkToFit();
  // Earlier data first at one address, so that the later run is the one
  // that overlaps.
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
    return a.Address != b.Address ? a.Address < b.Address : a.Order < b.Order;
  });
  std::vector<FlatPiece> pieces;
  std::vector<const Run*> owners;  // the run of each piece
  pieces.reserve(runs_.size());
  owners.reserve(runs_.size());
  const std::uint8_t* data = data_.Data();
  for (const Run& run : runs_) {
    const std::uint64_t runEnd = run.Address + run.Length;
    std::uint64_t coveredEnd = pieces.empty() ? 0 : pieces.back().Address + pieces.back().Length;
    if (!pieces.empty() && run.Address < coveredEnd) {
      // The pieces before that end behind this run's start hold bytes it must agree with.
      std::size_t index = pieces.size();
      while (index > 0 && pieces[index - 1].Address + pieces[index - 1].Length > run.Address) --index;
      for (; index < pieces.size(); ++index) {
        const FlatPiece& held = pieces[index];
        const std::uint64_t from = std::max(held.Address, run.Address);
        const std::uint64_t to = std::min(held.Address + held.Length, runEnd);
        if (from >= to) continue;
        const std::uint8_t* ours = data + run.Offset + (from - run.Address);
        const std::uint8_t* theirs = held.Bytes + (from - held.Address);
        if (std::memcmp(ours, theirs, to - from) == 0) continue;
        std::uint64_t at = 0;
        while (ours[at] == theirs[at]) ++at;
        const Run& earlier = *owners[index];
        failure_.Address = from + at;
        // The later run in file order is the one reported where it stands.
        const bool runIsLater = run.Order > earlier.Order;
        failure_.Place = runIsLater ? run.First : earlier.First;
        failure_.Other = runIsLater ? earlier.First : run.First;
        laterLast_ = runIsLater ? run.Last : earlier.Last;
        earlierLast_ = runIsLater ? earlier.Last : run.Last;
        return Fail(LoadError::Overlap);
      }
      if (runEnd <= coveredEnd) continue;
      pieces.push_back(FlatPiece{coveredEnd, data + run.Offset + (coveredEnd - run.Address),
                                 static_cast<std::size_t>(runEnd - coveredEnd)});
      owners.push_back(&run);
      continue;
    }
    // A run that only continues the one before makes it longer.
    if (!pieces.empty() && coveredEnd == run.Address &&
        pieces.back().Bytes + pieces.back().Length == data + run.Offset) {
      pieces.back().Length += run.Length;
      continue;
    }
    pieces.push_back(FlatPiece{run.Address, data + run.Offset, run.Length});
    owners.push_back(&run);
  }
  image.start_ = options_.Base ? *options_.Base : (runs_.empty() ? 0 : lowest_);
  image.length_ = runs_.empty() ? 0 : highestEnd_ - image.start_;
  image.fill_ = options_.Fill;
  image.entry_ = entry_;
  image.pieces_ = std::move(pieces);
  image.data_ = std::move(data_);
  runs_.clear();
  return true;
}

std::size_t FlatImageSource::Read(std::uint8_t* into, std::size_t capacity, bool&) {
  const std::uint64_t left = image_.Length() - position_;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
  image_.CopyOut(position_, into, count);
  position_ += count;
  return count;
}

int FlatImageSource::MoveTo(std::uint64_t offset) {
  if (offset > image_.Length()) return EINVAL;
  position_ = offset;
  return 0;
}

}  // namespace firmware
