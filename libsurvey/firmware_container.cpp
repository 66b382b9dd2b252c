#include "libsurvey/firmware_container.h"

#include <cinttypes>
#include <cstring>
#include <limits>
#include <utility>

#include "common/byte_order.h"
#include "libsurvey/lz_decoder.h"

namespace libsurvey {
namespace {

constexpr std::size_t kBfcHeaderSize = 16;
constexpr std::size_t kFlagsOffset = 120;
constexpr std::size_t kBinInfoTagOffset = 192;
constexpr std::size_t kFirstPartLengthAt = 780;
constexpr std::size_t kSecondPartAddressAt = 784;
constexpr std::size_t kSecondPartSizeAt = 788;
constexpr std::uint32_t kImageBaseAddress = 0x80000000u;

// Larger decode buffers than this cannot be addressed safely in this process.
constexpr std::uint64_t kMaxDecodeBuffer =
    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 2;

struct FileBytes {
  const std::uint8_t* Data;
  std::size_t Length;
};

// A field that the file is too short to hold makes its test fail rather than
// reading past the file's bytes.
bool HasBytesAt(FileBytes file, std::uint64_t offset, const char (&text)[5]) {
  return offset <= file.Length && file.Length - offset >= 4 &&
         std::memcmp(file.Data + offset, text, 4) == 0;
}

bool FitsAt(FileBytes file, std::uint64_t offset, std::uint64_t count) {
  return offset <= file.Length && file.Length - offset >= count;
}

std::optional<std::size_t> FindBinInfoBase(FileBytes file) {
  if (HasBytesAt(file, kBinInfoTagOffset, "DRAM")) return 0;
  if (HasBytesAt(file, 1024 + kBinInfoTagOffset, "DRAM")) return 1024;
  if (HasBytesAt(file, 0, "_DSP")) return 1024;
  return std::nullopt;
}

UnpackResult Fail(UnpackFailure failure) {
  UnpackResult result;
  result.Failure = failure;
  return result;
}

UnpackResult Succeed(fwcommon::ByteBuffer data, std::size_t size, bool compressed) {
  PlainImage image;
  image.Data = std::move(data);
  image.Size = size;
  image.SearchLimit = size > kBeginTagLength ? size - kBeginTagLength : 0;
  image.Compressed = compressed;
  UnpackResult result;
  result.Image = std::move(image);
  return result;
}

struct BfcHeader {
  std::uint32_t TotalSize = 0;
  std::uint32_t StreamSize = 0;
  const std::uint8_t* Stream = nullptr;
};

// The caller has seen "BCL1" at `offset`; the rest of the header and the
// stream it announces must lie inside the file as well.
std::optional<BfcHeader> ReadBfcHeader(FileBytes file, std::size_t offset, UnpackFailure& failure) {
  if (!FitsAt(file, offset, kBfcHeaderSize)) {
    failure.Error = UnpackError::BfcHeaderCutOff;
    failure.FileOffset = offset;
    return std::nullopt;
  }
  BfcHeader header;
  header.TotalSize = fwcommon::GetBE32(file.Data + offset + 8);
  header.StreamSize = fwcommon::GetBE32(file.Data + offset + 12);
  if (!FitsAt(file, offset + kBfcHeaderSize, header.StreamSize)) {
    failure.Error = UnpackError::StreamPastFileEnd;
    failure.FileOffset = offset + kBfcHeaderSize;
    failure.ByteCount = header.StreamSize;
    return std::nullopt;
  }
  header.Stream = file.Data + offset + kBfcHeaderSize;
  return header;
}

// Twice the image size, as the firmware's own unpacker reserves; zero-filled so
// that bytes the stream does not produce read the same on every run, and
// lazily so that memory is only spent where the stream writes.
fwcommon::ByteBuffer AllocateDecodeBuffer(std::uint32_t totalSize, UnpackFailure& failure) {
  const std::uint64_t size = 2 * static_cast<std::uint64_t>(totalSize);
  fwcommon::ByteBuffer buffer;
  if (size <= kMaxDecodeBuffer && size <= std::numeric_limits<std::size_t>::max()) {
    buffer = fwcommon::AllocateZeroedBytes(static_cast<std::size_t>(size));
  }
  if (!buffer) {
    failure.Error = UnpackError::DecodeBufferTooLarge;
    failure.TotalSize = totalSize;
    failure.ByteCount = size;
  }
  return buffer;
}

UnpackResult UnpackWhollyCompressed(fwcommon::ByteBuffer fileData, FileBytes file) {
  UnpackFailure failure;
  const std::optional<BfcHeader> header = ReadBfcHeader(file, 0, failure);
  if (!header) return Fail(failure);
  fwcommon::ByteBuffer decoded = AllocateDecodeBuffer(header->TotalSize, failure);
  if (!decoded) return Fail(failure);
  // The count is not judged: the image is whatever the header says it is.
  DecodeLzStream(header->Stream, header->StreamSize, decoded.get(),
                 2 * static_cast<std::size_t>(header->TotalSize));
  fileData.reset();
  return Succeed(std::move(decoded), header->TotalSize, true);
}

UnpackResult UnpackPartiallyCompressed(FileBytes file) {
  UnpackFailure failure;
  // Offsets 780..791 are always file offsets, whatever the bin-info base is.
  if (!FitsAt(file, kFirstPartLengthAt, 12)) return Fail({UnpackError::NoBfcTag});
  const std::uint32_t firstPartLength = fwcommon::GetLE32(file.Data + kFirstPartLengthAt);
  const std::uint32_t secondPartAddress = fwcommon::GetLE32(file.Data + kSecondPartAddressAt);
  const std::uint32_t secondPartSize = fwcommon::GetLE32(file.Data + kSecondPartSizeAt);

  if (!HasBytesAt(file, firstPartLength, "BCL1")) return Fail({UnpackError::NoBfcTag});
  const std::optional<BfcHeader> header = ReadBfcHeader(file, firstPartLength, failure);
  if (!header) return Fail(failure);
  fwcommon::ByteBuffer decoded = AllocateDecodeBuffer(header->TotalSize, failure);
  if (!decoded) return Fail(failure);

  // A first part longer than the whole decode buffer leaves no room to expand
  // into; nothing is produced and check 2 reports the mismatch.
  const std::size_t bufferSize = 2 * static_cast<std::size_t>(header->TotalSize);
  std::size_t produced = 0;
  if (firstPartLength <= bufferSize) {
    std::memcpy(decoded.get(), file.Data, firstPartLength);
    produced = DecodeLzStream(header->Stream, header->StreamSize, decoded.get() + firstPartLength,
                              bufferSize - firstPartLength);
  }

  const std::uint32_t partsEnd = secondPartAddress - kImageBaseAddress + secondPartSize;
  if (partsEnd != header->TotalSize) {
    return Fail({UnpackError::PartialLoadInfoMismatch, header->TotalSize, partsEnd});
  }
  // Compared in full width so that output beyond 4 GiB cannot wrap into a match.
  const std::uint64_t decodedEnd = static_cast<std::uint64_t>(firstPartLength) + produced;
  if (decodedEnd != header->TotalSize) {
    return Fail({UnpackError::DecodeShortfall, header->TotalSize,
                 static_cast<std::uint32_t>(decodedEnd)});
  }
  return Succeed(std::move(decoded), header->TotalSize, true);
}

}  // namespace

UnpackResult UnpackImage(fwcommon::ByteBuffer fileData, std::size_t fileLength) {
  const FileBytes file{fileData.get(), fileLength};
  if (HasBytesAt(file, 0, "BCL1")) return UnpackWhollyCompressed(std::move(fileData), file);

  const std::optional<std::size_t> base = FindBinInfoBase(file);
  if (!base || !FitsAt(file, *base + kFlagsOffset, 4)) return Fail({UnpackError::NoBinInfoTag});
  const std::uint32_t flags = fwcommon::GetLE32(file.Data + *base + kFlagsOffset);
  if ((flags & 1u) == 0) return Succeed(std::move(fileData), fileLength, false);
  return UnpackPartiallyCompressed(file);
}

void PrintUnpackFailure(const UnpackFailure& failure, std::FILE* out) {
  // The sizes are shown as signed 32-bit numbers, as the firmware tools always have.
  const auto asSigned = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
  switch (failure.Error) {
    case UnpackError::None:
      break;
    case UnpackError::NoBinInfoTag:
      std::fprintf(out, "cannot find bin info tag.\r\n");
      break;
    case UnpackError::NoBfcTag:
      std::fprintf(out, "cannot find the BFC tag.\r\n");
      break;
    case UnpackError::PartialLoadInfoMismatch:
      std::fprintf(out, "error of partial loading info, ideal total:%" PRId32
                        " vs. part[1]+size[1]=%" PRId32 " \r\n",
                   asSigned(failure.TotalSize), asSigned(failure.Found));
      std::fprintf(out, "might your lds section exceed 2 sections");
      break;
    case UnpackError::DecodeShortfall:
      std::fprintf(out, "fail to decode, ideal total:%" PRId32 " vs. decoded:%" PRId32 " \r\n",
                   asSigned(failure.TotalSize), asSigned(failure.Found));
      break;
    case UnpackError::BfcHeaderCutOff:
      std::fprintf(out, "the BFC header at file offset %" PRIu64 " is cut off by the end of the file.\r\n",
                   failure.FileOffset);
      break;
    case UnpackError::StreamPastFileEnd:
      std::fprintf(out, "the compressed stream at file offset %" PRIu64 " (%" PRIu64
                        " bytes) runs past the end of the file.\r\n",
                   failure.FileOffset, failure.ByteCount);
      break;
    case UnpackError::DecodeBufferTooLarge:
      std::fprintf(out, "cannot allocate %" PRIu64 " bytes to unpack an image of %" PRIu32
                        " bytes.\r\n",
                   failure.ByteCount, failure.TotalSize);
      break;
  }
}

}  // namespace libsurvey
