#include "firmware/firmware_container.h"

#include <cstring>
#include <span>
#include <utility>

#include "common/byte_order.h"
#include "firmware/lz_decoder.h"

namespace firmware {
namespace {

// The farthest byte that decides the form: "DRAM" at 1216..1219.
constexpr std::size_t kHeadLength = 1024 + kBinInfoTagOffset + 4;

using Bytes = std::span<const std::uint8_t>;

// A field that the file is too short to hold makes its test fail rather than
// reading past the file's bytes. `head` holds the whole file when it is
// shorter than kHeadLength, so its length stands for the file's here.
bool HasBytesAt(Bytes head, std::size_t offset, const char (&text)[5]) {
  return offset + 4 <= head.size() && std::memcmp(head.data() + offset, text, 4) == 0;
}

UnpackResult Fail(SurveyFailure failure) {
  UnpackResult result;
  result.Failure = failure;
  return result;
}

UnpackResult Fail(SurveyError error) { return Fail(SurveyFailure{error}); }

// A reader that ran out of bytes either met the end of the file, which
// `atEnd` names, or an error of its own, which takes precedence.
UnpackResult FailReading(const FirmwareReader& reader, SurveyFailure atEnd) {
  if (reader.Error() != InputError::None) return Fail(InputFailure(reader.Error()));
  return Fail(atEnd);
}

UnpackResult FailStreamPastEnd(const FirmwareReader& reader, std::uint64_t streamAt, std::uint32_t streamSize) {
  SurveyFailure failure{SurveyError::StreamPastFileEnd};
  failure.FileOffset = streamAt;
  failure.ByteCount = streamSize;
  return FailReading(reader, failure);
}

// The file could not be read from `offset` after bytes behind or beyond it:
// `error` is the system's reason.
UnpackResult FailReadAgain(std::uint64_t offset, int error) {
  SurveyFailure failure{SurveyError::RewindFailed};
  failure.FileOffset = offset;
  failure.SystemError = error;
  return Fail(failure);
}

struct BfcHeader {
  std::uint64_t At = 0;  // file offset
  std::uint32_t TotalSize = 0;
  std::uint32_t StreamSize = 0;
  std::uint64_t StreamAt() const { return At + kBfcHeaderSize; }
};

// The caller has seen "BCL1" as the first bytes of `bytes`, which the reader
// has not consumed yet.
std::optional<BfcHeader> ReadBfcHeader(FirmwareReader& reader, Bytes bytes, UnpackResult& failed) {
  BfcHeader header;
  header.At = reader.Offset();
  if (bytes.size() < kBfcHeaderSize) {
    SurveyFailure failure{SurveyError::BfcHeaderCutOff};
    failure.FileOffset = header.At;
    failed = Fail(failure);
    return std::nullopt;
  }
  header.TotalSize = fwcommon::GetBE32(bytes.data() + 8);
  header.StreamSize = fwcommon::GetBE32(bytes.data() + 12);
  reader.Consume(kBfcHeaderSize);
  return header;
}

// Whether the stream lies inside the file, when the file's length is known in
// advance: decided before anything is expanded. Without a known length, the
// reading finds out.
bool StreamPastKnownEnd(const FirmwareReader& reader, const BfcHeader& header) {
  const std::optional<std::uint64_t> length = reader.KnownLength();
  return length && header.StreamAt() + header.StreamSize > *length;
}

// A failure found from the header alone still waits for the stream's bytes
// when the file's length is not known, so that a stream cut short is
// reported first, as it is for a file of known length.
UnpackResult FailAfterStream(FirmwareReader& reader, const BfcHeader& header, SurveyFailure failure) {
  if (!reader.KnownLength() && !reader.Skip(header.StreamSize)) {
    return FailStreamPastEnd(reader, header.StreamAt(), header.StreamSize);
  }
  return Fail(failure);
}

// The failures that the header shows before its stream is read, in the order
// in which a file of known length reports them: a stream past the file's
// end, then an image size of 2 GiB or more (refused before anything is
// allocated for the image).
std::optional<UnpackResult> FailByHeader(FirmwareReader& reader, const BfcHeader& header) {
  if (StreamPastKnownEnd(reader, header)) return FailStreamPastEnd(reader, header.StreamAt(), header.StreamSize);
  if (header.TotalSize < kMaxImageBytes) return std::nullopt;
  SurveyFailure failure{SurveyError::ImageTooLarge};
  failure.FileOffset = header.At;
  failure.TotalSize = header.TotalSize;
  return FailAfterStream(reader, header, failure);
}

// The window that the stored output needs: as long as the longest
// back-reference, so that a stream whose references reach a few MiB back
// costs a few MiB, but no shorter than a floor that keeps the drain's calls
// few. A stream that stores less needs no more than that.
std::size_t WindowSize(std::size_t longestDistance, std::size_t storeLimit) {
  constexpr std::size_t kShortestWindow = 1024 * 1024;
  const std::size_t size = longestDistance > kShortestWindow ? longestDistance : kShortestWindow;
  return size < storeLimit ? size : storeLimit;
}

void DrainToSink(void* sink, const std::uint8_t* bytes, std::size_t count) {
  static_cast<PlainImageSink*>(sink)->Take(bytes, count);
}

// The window could not grow: for lack of memory, or past the budget.
UnpackResult FailForMemory(const LzWindow& window, const fwcommon::MemoryBudget& budget) {
  if (window.OverBudget()) return Fail(OverBudgetFailure(MemoryUse::Image, window.BudgetNeed(), budget.Limit()));
  return Fail(NoMemoryFailure(MemoryUse::Image, window.WantedBytes()));
}

// Decodes the stream from the reader's position, piece by piece as it is
// read, and hands the output to the sink (through the window) until the sink
// is satisfied; then only the count goes on, if it matters. Once decoding has
// ended, the rest of a stream of known extent is left unread; otherwise it is
// read to learn whether it is all there.
std::optional<UnpackResult> DecodeStream(FirmwareReader& reader, const BfcHeader& header, LzStreamDecoder& decoder,
                                         LzWindow* window, PlainImageSink* sink, bool countMatters,
                                         const fwcommon::MemoryBudget& budget) {
  std::uint64_t remaining = header.StreamSize;
  bool done = false;
  while (remaining != 0) {
    if (done && reader.KnownLength()) break;
    const Bytes piece = reader.Next(remaining);
    if (piece.empty()) return FailStreamPastEnd(reader, header.StreamAt(), header.StreamSize);
    remaining -= piece.size();
    if (done) continue;
    decoder.Feed(piece.data(), piece.size());
    if (decoder.OutOfMemory()) return FailForMemory(*window, budget);
    if (window != nullptr) window->Flush();
    if (sink != nullptr && sink->Satisfied()) {
      if (!countMatters) done = true;
      decoder.StopStoring();
    }
    done = done || decoder.Ended();
  }
  if (window != nullptr) window->Flush();
  return std::nullopt;
}

// Expands the stream behind the header into the sink, storing at most
// `storeLimit` bytes and counting up to `countLimit` when `countMatters`;
// `produced` gets the count. The window, or the output kept, is held within
// `budget`.
// Where the file can be read again, a first pass only counts and measures the
// longest back-reference, and the second expands through a window of that
// length; from a pipe the one pass keeps all it stores, as any offset may
// come.
std::optional<UnpackResult> ExpandStream(FirmwareReader& reader, const BfcHeader& header, std::size_t storeLimit,
                                         std::uint64_t countLimit, bool countMatters, PlainImageSink& sink,
                                         fwcommon::MemoryBudget& budget, std::uint64_t& produced) {
  std::size_t windowSize = storeLimit;
  const bool twoPasses = reader.KnownLength().has_value() && storeLimit != 0 && !sink.Satisfied();
  if (twoPasses) {
    LzStreamDecoder measure(nullptr, storeLimit, countLimit);
    if (std::optional<UnpackResult> broken = DecodeStream(reader, header, measure, nullptr, nullptr, true, budget)) {
      return broken;
    }
    produced = measure.Produced();
    windowSize = WindowSize(measure.LongestStoredDistance(), storeLimit);
    if (const int error = reader.MoveTo(header.StreamAt()); error != 0) return FailReadAgain(header.StreamAt(), error);
  }
  LzWindow window(windowSize, DrainToSink, &sink, budget);
  LzStreamDecoder decoder(storeLimit == 0 || sink.Satisfied() ? nullptr : &window, storeLimit, countLimit);
  if (std::optional<UnpackResult> broken =
          DecodeStream(reader, header, decoder, &window, &sink, countMatters && !twoPasses, budget)) {
    return broken;
  }
  if (!twoPasses) produced = decoder.Produced();
  return std::nullopt;
}

UnpackResult Succeed(bool compressed, std::uint64_t size) {
  UnpackResult result;
  result.Image = UnpackedImage{compressed, size};
  return result;
}

// A plain file is its own image, delivered as it is read, from where the
// sink needs it.
UnpackResult DeliverPlainImage(FirmwareReader& reader, PlainImageSink& sink) {
  std::uint64_t from = 0;
  const fwcommon::PositionedReader* const file = reader.AtOffsets();
  if (file != nullptr && reader.KnownLength()) {
    from = sink.NeededFrom(*file, *reader.KnownLength());
    if (from != 0) {
      if (const int error = reader.MoveTo(from); error != 0) return FailReadAgain(from, error);
    }
  }
  while (!sink.Satisfied()) {
    const Bytes piece = reader.Next();
    if (piece.empty()) break;
    sink.Take(piece.data(), piece.size());
  }
  if (reader.Error() != InputError::None) return Fail(InputFailure(reader.Error()));
  return Succeed(false, reader.Offset());
}

// The stream holds the whole image. Its count is not judged: the image is
// whatever the header says it is, and what the stream does not produce
// counts as zero.
UnpackResult UnpackWhollyCompressed(FirmwareReader& reader, Bytes head, PlainImageSink& sink,
                                    fwcommon::MemoryBudget& budget) {
  UnpackResult failed;
  const std::optional<BfcHeader> header = ReadBfcHeader(reader, head, failed);
  if (!header) return failed;
  if (std::optional<UnpackResult> refused = FailByHeader(reader, *header)) return std::move(*refused);

  std::uint64_t produced = 0;
  if (std::optional<UnpackResult> broken =
          ExpandStream(reader, *header, header->TotalSize, header->TotalSize, false, sink, budget, produced)) {
    return std::move(*broken);
  }
  return Succeed(true, header->TotalSize);
}

// The stored first part goes to the sink as it is read, and the stream
// expands behind it.
UnpackResult UnpackPartiallyCompressed(FirmwareReader& reader, Bytes head, PlainImageSink& sink,
                                       fwcommon::MemoryBudget& budget) {
  // Offsets 780..791 are always file offsets, whatever the bin-info base is.
  if (head.size() < kPartialLoadInfoEnd) return Fail(SurveyError::NoBfcTag);
  const std::uint32_t firstPartLength = fwcommon::GetLE32(head.data() + kFirstPartLengthAt);
  const std::uint32_t secondPartAddress = fwcommon::GetLE32(head.data() + kSecondPartAddressAt);
  const std::uint32_t secondPartSize = fwcommon::GetLE32(head.data() + kSecondPartSizeAt);
  const std::optional<std::uint64_t> length = reader.KnownLength();
  if (length && std::uint64_t{firstPartLength} + 4 > *length) return Fail(SurveyError::NoBfcTag);

  for (std::uint64_t left = firstPartLength; left != 0;) {
    const Bytes piece = reader.Next(left);
    if (piece.empty()) return FailReading(reader, SurveyFailure{SurveyError::NoBfcTag});
    sink.Take(piece.data(), piece.size());
    left -= piece.size();
  }
  const Bytes bfc = reader.Peek(kBfcHeaderSize);
  if (!HasBytesAt(bfc, 0, "BCL1")) return FailReading(reader, SurveyFailure{SurveyError::NoBfcTag});
  UnpackResult failed;
  const std::optional<BfcHeader> header = ReadBfcHeader(reader, bfc, failed);
  if (!header) return failed;
  if (std::optional<UnpackResult> refused = FailByHeader(reader, *header)) return std::move(*refused);

  // Check 1 needs nothing of the stream, so a mismatch is reported without
  // expanding it.
  const std::uint32_t partsEnd = secondPartAddress - kImageBaseAddress + secondPartSize;
  if (partsEnd != header->TotalSize) {
    return FailAfterStream(reader, *header,
                           SurveyFailure{SurveyError::PartialLoadInfoMismatch, header->TotalSize, partsEnd});
  }

  // Only the image is stored: TotalSize bytes, the first part included. The
  // count goes on as far as an area of twice TotalSize behind the start
  // would have held, the room the firmware's own unpacker gives a stream, so
  // that check 2 reports the same count of a stream that runs over.
  const std::uint64_t totalSize = header->TotalSize;
  const std::size_t storeLimit =
      firstPartLength < totalSize ? static_cast<std::size_t>(totalSize - firstPartLength) : 0;
  const std::uint64_t countLimit = firstPartLength <= 2 * totalSize ? 2 * totalSize - firstPartLength : 0;
  std::uint64_t produced = 0;
  if (std::optional<UnpackResult> broken =
          ExpandStream(reader, *header, storeLimit, countLimit, true, sink, budget, produced)) {
    return std::move(*broken);
  }

  // Compared in full width so that a count beyond 4 GiB cannot wrap into a match.
  const std::uint64_t decodedEnd = firstPartLength + produced;
  if (decodedEnd != totalSize) {
    return Fail(SurveyFailure{SurveyError::DecodeShortfall, header->TotalSize,
                              static_cast<std::uint32_t>(decodedEnd)});
  }
  return Succeed(true, totalSize);
}

}  // namespace

std::optional<std::size_t> FindBinInfoBase(Bytes head) {
  if (HasBytesAt(head, kBinInfoTagOffset, "DRAM")) return 0;
  if (HasBytesAt(head, 1024 + kBinInfoTagOffset, "DRAM")) return 1024;
  if (HasBytesAt(head, 0, "_DSP")) return 1024;
  return std::nullopt;
}

bool IsCompressedContainer(Bytes head) {
  if (HasBytesAt(head, 0, "BCL1")) return true;
  const std::optional<std::size_t> base = FindBinInfoBase(head);
  return base && *base + kFlagsOffset + 4 <= head.size() &&
         (fwcommon::GetLE32(head.data() + *base + kFlagsOffset) & 1u) != 0;
}

UnpackResult UnpackImage(FirmwareReader& reader, PlainImageSink& sink, fwcommon::MemoryBudget& budget) {
  const Bytes head = reader.Peek(kHeadLength);
  if (reader.Error() != InputError::None) return Fail(InputFailure(reader.Error()));
  if (HasBytesAt(head, 0, "BCL1")) return UnpackWhollyCompressed(reader, head, sink, budget);

  const std::optional<std::size_t> base = FindBinInfoBase(head);
  if (!base || *base + kFlagsOffset + 4 > head.size()) return Fail(SurveyError::NoBinInfoTag);
  const std::uint32_t flags = fwcommon::GetLE32(head.data() + *base + kFlagsOffset);
  if ((flags & 1u) == 0) return DeliverPlainImage(reader, sink);
  return UnpackPartiallyCompressed(reader, head, sink, budget);
}

}  // namespace firmware
