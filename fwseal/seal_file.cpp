#include "fwseal/seal_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/byte_buffer.h"
#include "common/byte_order.h"
#include "common/parallel_reading.h"
#include "common/printed_text.h"
#include "common/streamed_reading.h"
#include "firmware/check_data.h"
#include "firmware/version_info.h"
#include "fwseal/output_file.h"

namespace fwseal {
namespace {

using fwcommon::SystemFile;
using fwcommon::SystemStatus;

// The reading layer's form of a system status: a Windows code on Windows, an
// errno number elsewhere.
fwcommon::SystemError AsSystemError(SystemStatus status) {
#ifdef _WIN32
  return {status.Code, true};
#else
  return {status.Code};
#endif
}

// The image read at offsets through the handle that holds its lock (on
// Windows another handle may not read a range that this one has locked), by
// as many threads as read it. The system's reason for a failed read is kept.
class LockedFileAtOffsets final : public fwcommon::PositionedReader {
 public:
  explicit LockedFileAtOffsets(const SystemFile& file) : file_(file) {}

  fwcommon::PieceRead ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    std::size_t got = 0;
    const SystemStatus status = file_.ReadAt(offset, into, count, got);
    if (status.Ok()) return {got, {}};
    failure_.store(status.Code);
    return {0, AsSystemError(status)};
  }
  SystemStatus Failure() const { return {failure_.load()}; }

 private:
  const SystemFile& file_;
  mutable std::atomic<int> failure_{0};
};

// The same file front to back from an offset, by one thread.
class SequentialReader final : public fwcommon::ByteReader {
 public:
  SequentialReader(const LockedFileAtOffsets& file, std::uint64_t offset) : file_(file), offset_(offset) {}

  std::size_t Read(std::uint8_t* into, std::size_t capacity) override {
    if (failure_) return 0;
    const fwcommon::PieceRead got = file_.ReadAt(offset_, into, capacity);
    failure_ = got.Error;
    offset_ += got.Count;
    return got.Count;
  }
  fwcommon::SystemError Failure() const override { return failure_; }

 private:
  const LockedFileAtOffsets& file_;
  std::uint64_t offset_;
  fwcommon::SystemError failure_;
};

// Hands each piece on to the sealer after writing it, at its own offset, to
// the new file. A failure to write is kept, and told once the reading ends.
class CopyingSink final : public fwcommon::ChunkSink {
 public:
  CopyingSink(OutputFile& copy, std::uint64_t offset, fwcommon::ChunkSink& next)
      : copy_(copy), offset_(offset), next_(next) {}

  void Consume(const std::uint8_t* data, std::size_t length) override {
    if (status_.Ok()) status_ = copy_.WriteAt(offset_, data, length);
    offset_ += length;
    next_.Consume(data, length);
  }
  SystemStatus Status() const { return status_; }

 private:
  OutputFile& copy_;
  std::uint64_t offset_;
  fwcommon::ChunkSink& next_;
  SystemStatus status_;
};

// The image as read, and as a seal leaves it.
struct ReadImage {
  std::uint64_t Length = 0;
  std::array<std::uint8_t, firmware::kImageHeadSize> StoredHead{};
  firmware::SealedHead Sealed;
};

Failure ShortRead(const std::string& path, std::uint64_t length) {
  return {fwcommon::Printed("%s: it ended before its %" PRIu64 " bytes were read", path.c_str(), length)};
}

// The first `length` bytes of the file.
fwcommon::ReadOutcome ReadHead(SequentialReader& reader, std::uint8_t* head, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const std::size_t got = reader.Read(head + done, length - done);
    if (got == 0) break;
    done += got;
  }
  if (reader.Failure()) return fwcommon::ReadOutcome::Failed;
  return done == length ? fwcommon::ReadOutcome::Complete : fwcommon::ReadOutcome::Short;
}

Outcome ReadFailure(const std::string& path, fwcommon::ReadOutcome outcome, const LockedFileAtOffsets& file,
                    std::uint64_t length) {
  if (outcome == fwcommon::ReadOutcome::Failed) return SystemFailure(path, file.Failure());
  if (outcome == fwcommon::ReadOutcome::Short) return ShortRead(path, length);
  return std::nullopt;
}

// Where the bytes behind the head go: the sealer, or a part of it that a
// range is read into; for a new file, through a copy at their offsets.
class RestSinks {
 public:
  RestSinks(firmware::ImageSealer& sealer, OutputFile* copy) : sealer_(sealer), copy_(copy) {}

  fwcommon::ChunkSink* For(std::uint64_t offset, bool first) {
    fwcommon::ChunkSink* sink = &sealer_;
    if (!first) {
      parts_.push_back(sealer_.MakePart(static_cast<std::size_t>(offset)));
      sink = parts_.back().get();
    }
    if (copy_ != nullptr) {
      copies_.push_back(std::make_unique<CopyingSink>(*copy_, offset, *sink));
      sink = copies_.back().get();
    }
    return sink;
  }

  // Once every range has arrived whole: the parts join the sealer in order.
  void JoinParts() {
    for (const std::unique_ptr<fwcommon::PartedSink>& part : parts_) sealer_.Append(*part);
  }

  SystemStatus CopyFailure() const {
    for (const std::unique_ptr<CopyingSink>& copy : copies_) {
      if (!copy->Status().Ok()) return copy->Status();
    }
    return {};
  }

 private:
  firmware::ImageSealer& sealer_;
  OutputFile* copy_;
  std::vector<std::unique_ptr<fwcommon::PartedSink>> parts_;
  std::vector<std::unique_ptr<CopyingSink>> copies_;
};

// The image behind its head: where the policy splits it into ranges, each
// range read on a thread of its own into a part of the sealer, as fwcheck
// reads an image; else, or where the ranges' buffers cannot be had, in one
// pass through one buffer.
fwcommon::ReadOutcome ReadRest(const LockedFileAtOffsets& file, std::size_t headLength, std::uint64_t length,
                              const fwcommon::ParallelReadPolicy& parallel, RestSinks& sinks) {
  std::vector<fwcommon::ByteRange> ranges = fwcommon::SplitIntoRanges(length, parallel);
  if (ranges.size() > 1) {
    ranges.front().Begin = headLength;  // the head went to the sealer first
    std::vector<fwcommon::ChunkSink*> rangeSinks;
    for (const fwcommon::ByteRange& range : ranges) rangeSinks.push_back(sinks.For(range.Begin, rangeSinks.empty()));
    if (const std::optional<fwcommon::ReadResult> result =
            fwcommon::StreamImageRanges(file, ranges, rangeSinks, fwcommon::kReadBufferSize)) {
      if (result->Outcome == fwcommon::ReadOutcome::Complete) sinks.JoinParts();
      return result->Outcome;
    }
  }
  const fwcommon::ByteBuffer buffer = fwcommon::AllocateBytes(fwcommon::kReadBufferSize);
  if (!buffer) return fwcommon::ReadOutcome::Failed;
  SequentialReader reader(file, headLength);
  return fwcommon::StreamThroughBuffer(reader, static_cast<std::size_t>(length - headLength), buffer.get(),
                                      fwcommon::kReadBufferSize, *sinks.For(headLength, true))
      .Outcome;
}

// Reads the whole image once and seals it in memory: the head first, then
// the rest, each piece summed as it arrives. `copy`, when given, gets every
// byte behind the head at its own offset as it passes.
Outcome ReadAndSeal(const firmware::SealRequest& request, const std::string& path, const SystemFile& file,
                    OutputFile* copy, const fwcommon::ParallelReadPolicy& parallel, ReadImage& image) {
  if (const SystemStatus status = file.Length(image.Length); !status.Ok()) return SystemFailure(path, status);
  if (Outcome refused = RefusedLength(request, path, image.Length)) return refused;

  const std::size_t headLength = firmware::SealHeadLength(request);
  const LockedFileAtOffsets atOffsets(file);
  SequentialReader headReader(atOffsets, 0);
  if (Outcome failed =
          ReadFailure(path, ReadHead(headReader, image.StoredHead.data(), headLength), atOffsets, image.Length)) {
    return failed;
  }
  firmware::ImageSealer sealer(request, std::span(image.StoredHead).first(headLength), image.Length);
  RestSinks sinks(sealer, copy);
  const fwcommon::ReadOutcome outcome = ReadRest(atOffsets, headLength, image.Length, parallel, sinks);
  if (outcome == fwcommon::ReadOutcome::Failed && atOffsets.Failure().Ok()) {
    return Failure{fwcommon::Printed("%s: not enough memory to read it", path.c_str())};
  }
  if (Outcome failed = ReadFailure(path, outcome, atOffsets, image.Length)) return failed;
  if (const SystemStatus status = sinks.CopyFailure(); !status.Ok()) return copy->WriteFailure(status);
  image.Sealed = sealer.Finish();
  return std::nullopt;
}

// The bytes that sealing in place changes, in an image that needs no
// padding: the run of the head from its first changed byte to its last.
// Undo() puts them back.
class InPlaceChange {
 public:
  InPlaceChange(SystemFile& file, const ReadImage& image) : file_(file), image_(image) {
    const auto& stored = image.StoredHead;
    const auto& sealed = image.Sealed.Bytes;
    end_ = image.Sealed.Size;
    while (first_ < end_ && stored[first_] == sealed[first_]) ++first_;
    while (end_ > first_ && stored[end_ - 1] == sealed[end_ - 1]) --end_;
  }

  bool Changes() const { return first_ != end_; }

  SystemStatus Write() { return file_.WriteAt(first_, image_.Sealed.Bytes.data() + first_, end_ - first_); }

  // Best effort: what cannot be put back is beyond help here, and the
  // failure that called for the undo is the one to tell.
  void Undo() {
    file_.WriteAt(first_, image_.StoredHead.data() + first_, end_ - first_);
    file_.Flush();
  }

 private:
  SystemFile& file_;
  const ReadImage& image_;
  std::size_t first_ = 0;
  std::size_t end_ = 0;
};

// The new file's bytes that the reading did not copy: the zero padding
// behind the image and the sealed head, the head last.
Outcome WriteSealedEnds(OutputFile& out, const ReadImage& image) {
  static constexpr std::uint8_t kZeros[3] = {};
  const auto padding = static_cast<std::size_t>(image.Sealed.Length - image.Length);
  if (const SystemStatus status = out.File().WriteAt(image.Length, kZeros, padding); !status.Ok()) {
    return out.WriteFailure(status);
  }
  if (const SystemStatus status = out.File().WriteAt(0, image.Sealed.Bytes.data(), image.Sealed.Size);
      !status.Ok()) {
    return out.WriteFailure(status);
  }
  return std::nullopt;
}

// A stream takes the image in order: the sealed head first, which only a
// whole reading gives. So the image is read twice: once for its seal, and
// once more, by one thread, as it goes out behind the head. The second
// reading seals it again, so that an image changed in between is told.
Outcome SealIntoStream(const firmware::SealRequest& request, const std::string& path, const SystemFile& file,
                       OutputFile& out, const fwcommon::ParallelReadPolicy& parallel) {
  ReadImage image;
  if (Outcome failed = ReadAndSeal(request, path, file, nullptr, parallel, image)) return failed;
  if (const SystemStatus status = out.WriteAt(0, image.Sealed.Bytes.data(), image.Sealed.Size); !status.Ok()) {
    return out.WriteFailure(status);
  }
  ReadImage again;
  if (Outcome failed = ReadAndSeal(request, path, file, &out, fwcommon::ParallelReadPolicy{}, again)) return failed;
  if (again.Length != image.Length || again.Sealed.Bytes != image.Sealed.Bytes) {
    return Failure{path + ": it changed while it was being sealed"};
  }
  static constexpr std::uint8_t kZeros[3] = {};
  const auto padding = static_cast<std::size_t>(image.Sealed.Length - image.Length);
  if (const SystemStatus status = out.WriteAt(image.Length, kZeros, padding); !status.Ok()) {
    return out.WriteFailure(status);
  }
  return out.Commit();
}

Outcome OpenImage(const std::string& path, fwcommon::FileAccess access, SystemFile& file) {
  SystemFile::Opening opened = SystemFile::Open(path.c_str(), access);
  if (opened.NotRegularFile) return Failure{path + ": not a regular file"};
  if (!opened.Status.Ok()) return SystemFailure(path, opened.Status);
  file = std::move(opened.File);
  return std::nullopt;
}

// An image whose seal pads it grows, and a growth in place is no change made
// whole or not at all: a kill between the padding and the head would leave
// the old image followed by zero bytes. So it is copied, as it is read, to
// a new file beside it that takes its owner and permissions and is renamed
// over it, under the image's lock until just before the rename; a run
// killed at any moment leaves the old image or the sealed one. The path is the file's, through
// its links: a link stays a link.
Outcome SealByReplacing(const firmware::SealRequest& request, const std::string& path, SystemFile& file,
                        const fwcommon::ParallelReadPolicy& parallel) {
  OutputFile out(path);
  // The file itself may be writable where its folder takes no new file:
  // the message says why a folder matters to a seal in place.
  if (Outcome failed = out.Create()) {
    return Failure{failed->Message + " (a seal that pads the image writes it anew in its folder; -o writes it elsewhere)"};
  }
  if (out.IsStream()) return Failure{path + ": it changed while it was being sealed"};
  ReadImage image;
  if (Outcome failed = ReadAndSeal(request, path, file, &out, parallel, image)) return failed;
  if (Outcome failed = WriteSealedEnds(out, image)) return failed;
  std::uint64_t lengthAfter = 0;
  if (!file.Length(lengthAfter).Ok() || lengthAfter != image.Length) {
    return Failure{path + ": it changed length while it was being sealed"};
  }
  if (const SystemStatus status = out.File().TakeOwnerAndModeOf(file); !status.Ok()) {
    return out.WriteFailure(status);
  }
  // Windows replaces no file that is open; the lock goes with the handle.
  if (const SystemStatus status = file.Close(); !status.Ok()) return SystemFailure(path, status);
  return out.Commit();
}

// A text as a C string literal would show it: up to its first NUL, quoted,
// with every byte that is not printable ASCII escaped.
std::string TextFieldShown(const std::uint8_t* field) {
  std::string shown = "\"";
  for (std::size_t i = 0; i < firmware::kTextFieldSize && field[i] != 0; ++i) {
    const std::uint8_t byte = field[i];
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
      shown += escaped;
    }
  }
  return shown + '"';
}

// As fwcheck lists the field, with every digit of its width.
std::string FieldShown(const firmware::BlockField& field, const std::uint8_t* block) {
  const std::uint8_t* at = block + field.Offset;
  if (field.IsText) return TextFieldShown(at);
  char number[16];
  if (field.Width == 2) {
    std::snprintf(number, sizeof number, "0x%04X", static_cast<unsigned>(fwcommon::GetLE16(at)));
  } else {
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(fwcommon::GetLE32(at)));
  }
  return number;
}

}  // namespace

Outcome RefusedLength(const firmware::SealRequest& request, const std::string& path, std::uint64_t length,
                      bool ofFlatImage) {
  switch (firmware::CheckImageLength(request, length)) {
    case firmware::SealRefusal::None:
      return std::nullopt;
    case firmware::SealRefusal::ImageTooLarge:
      return Failure{path + ": " + std::to_string(length) + " bytes, an image must be smaller than 2 GiB"};
    case firmware::SealRefusal::BlockPastEnd:
      break;
  }
  const std::string bytes = std::to_string(length) + " bytes";
  return Failure{path + ": " + (ofFlatImage ? "its flat image of " + bytes + " is" : bytes + ",") +
                 " too short for the version info block at offset " + std::to_string(request.BlockOffset) +
                 ", which needs " + std::to_string(firmware::SealHeadLength(request)) + " bytes"};
}

Outcome SealInPlace(const firmware::SealRequest& request, const std::string& path,
                    const fwcommon::ParallelReadPolicy& parallel) {
  SystemFile file;
  if (Outcome failed = OpenImage(path, fwcommon::FileAccess::ReadWrite, file)) return failed;
  // Read under the lock, so that two runs cannot both seal the same bytes.
  if (const SystemStatus status = file.TryLockExclusive(); !status.Ok()) {
    if (fwcommon::IsLockHeldElsewhere(status)) return Failure{path + ": another program holds a lock on it"};
    return SystemFailure(path, status);
  }
  std::uint64_t length = 0;
  if (const SystemStatus status = file.Length(length); !status.Ok()) return SystemFailure(path, status);
  if (length % 4 != 0) return SealByReplacing(request, path, file, parallel);
  ReadImage image;
  if (Outcome failed = ReadAndSeal(request, path, file, nullptr, parallel, image)) return failed;
  InPlaceChange change(file, image);
  if (!change.Changes()) return std::nullopt;
  if (const SystemStatus status = change.Write(); !status.Ok()) {
    change.Undo();
    return SystemFailure(path, status);
  }
  // A program that pays no heed to the lock changed the length meanwhile:
  // what was written may no longer stand where it belongs.
  std::uint64_t lengthAfter = 0;
  if (!file.Length(lengthAfter).Ok() || lengthAfter != image.Sealed.Length) {
    change.Undo();
    return Failure{path + ": it changed length while it was being sealed"};
  }
  if (const SystemStatus status = file.Flush(); !status.Ok()) {
    change.Undo();
    return SystemFailure(path, status);
  }
  file.Unlock();
  // A failing close can mean that the bytes never arrived.
  if (const SystemStatus status = file.Close(); !status.Ok()) return SystemFailure(path, status);
  return std::nullopt;
}

Outcome SealInto(const firmware::SealRequest& request, const std::string& path, const std::string& output,
                 const fwcommon::ParallelReadPolicy& parallel) {
  SystemFile file;
  if (Outcome failed = OpenImage(path, fwcommon::FileAccess::Read, file)) return failed;
  OutputFile out(output);
  if (Outcome failed = out.Create()) return failed;
  if (out.IsStream()) return SealIntoStream(request, path, file, out, parallel);
  ReadImage image;
  if (Outcome failed = ReadAndSeal(request, path, file, &out, parallel, image)) return failed;
  if (Outcome failed = WriteSealedEnds(out, image)) return failed;
  return out.Commit();
}

Outcome CheckSeal(const firmware::SealRequest& request, const std::string& path, bool exactModel,
                  const fwcommon::ParallelReadPolicy& parallel, std::vector<FieldDifference>& differences) {
  SystemFile file;
  if (Outcome failed = OpenImage(path, fwcommon::FileAccess::Read, file)) return failed;
  // By the exact rule the model name is tested, not written: the seal is
  // computed over the field as it stands, whatever its padding.
  firmware::SealRequest sealed = request;
  if (exactModel) sealed.ModelName.reset();
  ReadImage image;
  if (Outcome failed = ReadAndSeal(sealed, path, file, nullptr, parallel, image)) return failed;
  differences = SealDifferences(request, image.StoredHead.data(), image.Sealed, image.Length, exactModel);
  return std::nullopt;
}

std::vector<FieldDifference> SealDifferences(const firmware::SealRequest& request, const std::uint8_t* storedHead,
                                             const firmware::SealedHead& sealedHead, std::uint64_t length,
                                             bool exactModel) {
  std::vector<FieldDifference> differences;
  if (sealedHead.Length != length) {
    differences.push_back({"File size", std::to_string(length), std::to_string(sealedHead.Length)});
  }
  const std::uint8_t* stored = storedHead + request.BlockOffset;
  const std::uint8_t* computed = sealedHead.Bytes.data() + request.BlockOffset;
  for (const firmware::BlockField& field : firmware::SealedFields(request.Method)) {
    if (exactModel && request.ModelName && field.Offset == firmware::kModelNameOffset) {
      if (firmware::IsExactlyTheModelName(stored + field.Offset, *request.ModelName)) continue;
      std::array<std::uint8_t, firmware::kTextFieldSize> given{};
      std::copy_n(request.ModelName->begin(), std::min(request.ModelName->size(), given.size()), given.begin());
      differences.push_back({std::string(field.Name), FieldShown(field, stored), TextFieldShown(given.data())});
      continue;
    }
    if (std::equal(stored + field.Offset, stored + field.Offset + field.Width, computed + field.Offset)) continue;
    differences.push_back({std::string(field.Name), FieldShown(field, stored), FieldShown(field, computed)});
  }
  return differences;
}

}  // namespace fwseal
