#include "fwseal/load_file_seal.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

#include "common/byte_source.h"
#include "common/system_error.h"
#include "common/system_file.h"
#include "firmware/check_data.h"
#include "firmware/elf_image.h"
#include "firmware/firmware_container.h"
#include "firmware/intel_hex.h"
#include "firmware/motorola_srecord.h"
#include "firmware/unpacked_image.h"
#include "fwseal/output_file.h"
#include "fwseal/seal_file.h"

namespace fwseal {
namespace {

using firmware::LoadFileFormat;
using fwcommon::SystemFile;
using fwcommon::SystemStatus;

// A load file's flat image, held whole, and where an ELF file's runs lie.
struct FlatInput {
  firmware::FlatImage Image;
  std::vector<std::uint8_t> Bytes;
  std::vector<firmware::ElfPlacement> Placements;
};

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

Failure LoadFailed(const std::string& path, const firmware::LoadFailure& failure) {
  return {path + ": " + firmware::DescribeLoadFailure(failure)};
}

Outcome OpenSource(const std::string& path, fwcommon::FileSource& source) {
  if (source.Open()) return std::nullopt;
  return Failure{path + ": " + fwcommon::DescribeSystemError(source.Failure())};
}

// The first bytes of the file, for the tests of its content.
Outcome ReadHead(const std::string& path, std::vector<std::uint8_t>& head) {
  fwcommon::FileSource source(path.c_str());
  if (Outcome failed = OpenSource(path, source)) return failed;
  head.resize(std::max(firmware::kFormatHeadSize, firmware::kPartialLoadInfoEnd + 1024));
  std::size_t have = 0;
  while (have < head.size()) {
    bool failed = false;
    const std::size_t got = source.Read(head.data() + have, head.size() - have, failed);
    if (failed) return Failure{path + ": " + fwcommon::DescribeSystemError(source.Failure())};
    if (got == 0) break;
    have += got;
  }
  head.resize(have);
  return std::nullopt;
}

// A raw image as the flat image at the base address (0 unless --base gives one).
bool ReadRawImage(fwcommon::ByteSource& source, const firmware::FlatImageOptions& options, FlatInput& in,
                  firmware::LoadFailure& failure) {
  firmware::FlatImageBuilder builder(options);
  std::vector<std::uint8_t> piece(1 << 20);
  std::uint64_t at = options.Base.value_or(0);
  for (;;) {
    bool failed = false;
    const std::size_t got = source.Read(piece.data(), piece.size(), failed);
    if (failed) {
      failure.Error = firmware::LoadError::ReadFailed;
      failure.SystemError = errno;
      return false;
    }
    if (got == 0) break;
    if (!builder.Add(at, piece.data(), got, {})) {
      failure = builder.Failure();
      return false;
    }
    at += got;
  }
  if (!builder.Finish(in.Image)) {
    failure = builder.Failure();
    return false;
  }
  return true;
}

Outcome ReadFlatInput(const std::string& path, const ImageForm& form, FlatInput& in) {
  fwcommon::FileSource source(path.c_str());
  if (Outcome failed = OpenSource(path, source)) return failed;
  if (form.Unpack) {
    bool compressed = false;
    firmware::SurveyFailure failure;
    fwcommon::MemoryBudget budget(form.MaxMemory);
    if (!firmware::UnpackToMemory(source, in.Bytes, compressed, failure, budget)) {
      return Failure{path + ": --unpack: " + firmware::DescribeUnpackFailure(failure)};
    }
    return std::nullopt;
  }
  firmware::LoadFailure failure;
  bool read = false;
  if (form.Input == LoadFileFormat::Binary) {
    read = ReadRawImage(source, form.Flat, in, failure);
  } else if (form.Input == LoadFileFormat::Elf) {
    std::vector<std::uint8_t> head;
    if (Outcome failed = ReadHead(path, head)) return failed;
    if (!firmware::LooksLikeElf(head)) return Failure{path + ": not an ELF file: no ELF header at its start"};
    read = firmware::ReadElf(source, form.Flat, in.Image, failure, &in.Placements);
  } else {
    read = firmware::ReadLoadFile(source, form.Input, form.Flat, in.Image, failure);
  }
  if (!read) {
    if (failure.Error == firmware::LoadError::ReadFailed && failure.SystemError == 0) {
      return Failure{path + ": " + fwcommon::DescribeSystemError(source.Failure())};
    }
    return LoadFailed(path, failure);
  }
  in.Bytes.resize(static_cast<std::size_t>(in.Image.Length()));
  in.Image.CopyOut(0, in.Bytes.data(), in.Bytes.size());
  return std::nullopt;
}

// The flat image sealed: `storedHead` keeps its head as it was, `sealed` the
// new head, and `in.Bytes` becomes the sealed image, padding included.
Outcome SealFlatImage(const firmware::SealRequest& request, const std::string& path, FlatInput& in,
                      std::array<std::uint8_t, firmware::kImageHeadSize>& storedHead, firmware::SealedHead& sealed) {
  const std::uint64_t length = in.Bytes.size();
  if (Outcome refused = RefusedLength(request, path, length, true)) return refused;
  const std::size_t headLength = firmware::SealHeadLength(request);
  std::copy_n(in.Bytes.begin(), headLength, storedHead.begin());
  firmware::ImageSealer sealer(request, std::span(in.Bytes).first(headLength), length);
  sealer.Consume(in.Bytes.data() + headLength, in.Bytes.size() - headLength);
  sealed = sealer.Finish();
  std::copy_n(sealed.Bytes.begin(), sealed.Size, in.Bytes.begin());
  in.Bytes.resize(sealed.Length, 0);
  return std::nullopt;
}

// Writes what it is given, in order, to a new file.
class OutputSink final : public fwcommon::ChunkSink {
 public:
  explicit OutputSink(OutputFile& out) : out_(out) {}
  void Consume(const std::uint8_t* data, std::size_t length) override {
    if (status_.Ok()) status_ = out_.File().WriteAt(offset_, data, length);
    offset_ += length;
  }
  SystemStatus Status() const { return status_; }

 private:
  OutputFile& out_;
  std::uint64_t offset_ = 0;
  SystemStatus status_;
};

Outcome WriteNewFile(const std::string& output, LoadFileFormat format, const FlatInput& in) {
  if (format == LoadFileFormat::Elf) {
    return Failure{output + ": fwseal writes no ELF files; name a raw binary, HEX or S-record output"};
  }
  OutputFile out(output);
  if (Outcome failed = out.Create()) return failed;
  OutputSink sink(out);
  firmware::LoadFailure failure;
  const firmware::TextLayout layout;
  const std::uint64_t start = in.Image.StartAddress();
  bool written = true;
  switch (format) {
    case LoadFileFormat::Binary:
      sink.Consume(in.Bytes.data(), in.Bytes.size());
      break;
    case LoadFileFormat::IntelHex:
      written = firmware::WriteIntelHex(in.Bytes, start, in.Image.EntryAddress(), layout, sink, failure);
      break;
    case LoadFileFormat::SRecord:
      written = firmware::WriteSRecord(in.Bytes, start, in.Image.EntryAddress(), layout, sink, failure);
      break;
    case LoadFileFormat::Elf:
      break;
  }
  if (!written) {
    return Failure{output + ": the image reaches past 4 GiB (from " + Hex(start) + "), which " +
                   std::string(firmware::FormatTitle(format)) + " cannot address"};
  }
  if (!sink.Status().Ok()) return out.WriteFailure(sink.Status());
  return out.Commit();
}

// A HEX or S-record file written again over itself, through a new file.
// The original is closed before the new file is renamed over it: Windows
// renames nothing over a file that is open.
Outcome RewriteTextFile(const std::string& path, const ImageForm& form, const FlatInput& in) {
  OutputFile out(path);
  {
    fwcommon::FileSource original(path.c_str());
    if (Outcome failed = OpenSource(path, original)) return failed;
    if (Outcome failed = out.Create()) return failed;
    OutputSink sink(out);
    firmware::LoadFailure failure;
    const bool rewritten =
        form.Input == LoadFileFormat::IntelHex
            ? firmware::RewriteIntelHex(original, in.Bytes, in.Image.StartAddress(), in.Image.Pieces(), sink, failure)
            : firmware::RewriteSRecord(original, in.Bytes, in.Image.StartAddress(), in.Image.Pieces(), sink, failure);
    if (!rewritten) return LoadFailed(path, failure);
    if (!sink.Status().Ok()) return out.WriteFailure(sink.Status());
  }
  return out.Commit();
}

// The bytes of an ELF file that a seal changes, at their file offsets, and
// the bytes that they replace.
struct FileWrite {
  std::uint64_t Offset;
  std::uint8_t Byte;
  std::uint8_t Old = 0;
};

// The file offsets of the image bytes [first, end), in every run that holds
// them; false, with the first byte no run holds, where one is missing.
bool PlaceInFile(const FlatInput& in, std::uint64_t first, std::uint64_t end, std::vector<FileWrite>& writes,
                 std::uint64_t& missing) {
  for (std::uint64_t at = first; at < end; ++at) {
    const std::uint64_t address = in.Image.StartAddress() + at;
    bool held = false;
    for (const firmware::ElfPlacement& place : in.Placements) {
      if (address < place.Address || address - place.Address >= place.Length) continue;
      writes.push_back({place.FileOffset + (address - place.Address), in.Bytes[at]});
      held = true;
    }
    if (!held) {
      missing = at;
      return false;
    }
  }
  return true;
}

// The bytes that the seal replaces, as the file holds them under the lock,
// so that a seal that fails part-way can put them back.
Outcome ReadReplacedBytes(const std::string& path, const SystemFile& file, std::vector<FileWrite>& writes) {
  for (FileWrite& write : writes) {
    std::size_t got = 0;
    if (const SystemStatus status = file.ReadAt(write.Offset, &write.Old, 1, got); !status.Ok()) {
      return SystemFailure(path, status);
    }
    if (got != 1) return Failure{path + ": it changed length while it was being sealed"};
  }
  return std::nullopt;
}

// Every byte that the seal may have written gets its old value back. Best
// effort, as for a raw image: what cannot be put back is beyond help here,
// and the failure that called for it is the one to tell.
void PutBackReplacedBytes(SystemFile& file, const std::vector<FileWrite>& writes) {
  for (const FileWrite& write : writes) file.WriteAt(write.Offset, &write.Old, 1);
  file.Flush();
}

Outcome SealElfInPlace(const std::string& path, const FlatInput& in,
                       const std::array<std::uint8_t, firmware::kImageHeadSize>& storedHead,
                       const firmware::SealedHead& sealed, std::uint64_t length) {
  std::size_t first = 0;
  std::size_t end = sealed.Size;
  while (first < end && storedHead[first] == sealed.Bytes[first]) ++first;
  while (end > first && storedHead[end - 1] == sealed.Bytes[end - 1]) --end;
  std::vector<FileWrite> writes;
  std::uint64_t missing = 0;
  if (!PlaceInFile(in, first, end, writes, missing) || !PlaceInFile(in, length, sealed.Length, writes, missing)) {
    return Failure{path + ": the seal writes image offset " + std::to_string(missing) + " (address " +
                   Hex(in.Image.StartAddress() + missing) +
                   "), which no segment of the ELF file holds; write the sealed image to a new file with -o "
                   "(such as -o firmware.hex)"};
  }
  if (writes.empty()) return std::nullopt;
  SystemFile::Opening opened = SystemFile::Open(path.c_str(), fwcommon::FileAccess::ReadWrite);
  if (opened.NotRegularFile) return Failure{path + ": not a regular file"};
  if (!opened.Status.Ok()) return SystemFailure(path, opened.Status);
  SystemFile& file = opened.File;
  if (const SystemStatus status = file.TryLockExclusive(); !status.Ok()) {
    if (fwcommon::IsLockHeldElsewhere(status)) return Failure{path + ": another program holds a lock on it"};
    return SystemFailure(path, status);
  }
  if (Outcome failed = ReadReplacedBytes(path, file, writes)) return failed;
  for (const FileWrite& write : writes) {
    if (const SystemStatus status = file.WriteAt(write.Offset, &write.Byte, 1); !status.Ok()) {
      PutBackReplacedBytes(file, writes);
      return SystemFailure(path, status);
    }
  }
  if (const SystemStatus status = file.Flush(); !status.Ok()) {
    PutBackReplacedBytes(file, writes);
    return SystemFailure(path, status);
  }
  file.Unlock();
  if (const SystemStatus status = file.Close(); !status.Ok()) return SystemFailure(path, status);
  return std::nullopt;
}

}  // namespace

bool NeedsFlatImage(const ImageForm& form, bool writesOutput) {
  return form.Input != LoadFileFormat::Binary || (writesOutput && form.Output != LoadFileFormat::Binary);
}

Outcome RefuseWrongInput(const std::string& path, const ImageForm& form, bool checking) {
  if (form.Input != LoadFileFormat::Binary || form.InputChosen) return std::nullopt;
  std::vector<std::uint8_t> head;
  if (ReadHead(path, head)) return std::nullopt;  // the reading that follows tells why
  if (const std::optional<LoadFileFormat> format = firmware::FormatByContent(head)) {
    return Failure{path + ": it is an " + std::string(firmware::FormatTitle(*format)) +
                   " file by its content, but its name makes it a raw binary; --input-format=" +
                   std::string(firmware::FormatOptionName(*format)) + " reads it as " +
                   std::string(firmware::FormatTitle(*format)) + ", --input-format=binary as raw bytes"};
  }
  if (form.Unpack || !firmware::IsCompressedContainer(head)) return std::nullopt;
  // The fields a check would list of a container are those of its stored
  // bytes, which no seal writes; what ships is the image inside it.
  if (checking) {
    return Failure{path + ": it is a compressed container, not a plain image; --check --unpack checks the plain "
                          "image inside it"};
  }
  return Failure{path + ": it is a compressed container, not a plain image; seal and pack the plain image "
                        "before packing it"};
}

Outcome BlockOffsetOfSymbol(const std::string& path, const ImageForm& form, std::size_t& offset) {
  if (form.Input != LoadFileFormat::Elf) {
    return Failure{path + ": --block-symbol takes the block from an ELF file's symbols; this is " +
                   (form.Input == LoadFileFormat::Binary ? std::string("a raw binary")
                                                         : std::string(firmware::FormatTitle(form.Input)))};
  }
  FlatInput in;
  if (Outcome failed = ReadFlatInput(path, form, in)) return failed;
  fwcommon::FileSource source(path.c_str());
  if (Outcome failed = OpenSource(path, source)) return failed;
  firmware::LoadFailure failure;
  const std::optional<std::uint64_t> address = firmware::FindElfSymbol(source, *form.BlockSymbol, failure);
  if (failure.Error != firmware::LoadError::None) return LoadFailed(path, failure);
  const std::string name = "symbol '" + *form.BlockSymbol + "'";
  if (!address) return Failure{path + ": no " + name + " in its symbol table"};
  const std::uint64_t start = in.Image.StartAddress();
  if (*address < start || *address - start >= in.Image.Length()) {
    return Failure{path + ": " + name + " at " + Hex(*address) + " lies outside the image (" + Hex(start) + " to " +
                   Hex(start + in.Image.Length()) + ")"};
  }
  if (*address - start > firmware::kLargestBlockOffset) {
    return Failure{path + ": " + name + " lies " + std::to_string(*address - start) +
                   " bytes into the image; the block's offset must be 0 to 255"};
  }
  offset = static_cast<std::size_t>(*address - start);
  return std::nullopt;
}

Outcome SealLoadFile(const firmware::SealRequest& request, const std::string& path, const ImageForm& form,
                     const std::optional<std::string>& output) {
  FlatInput in;
  if (Outcome failed = ReadFlatInput(path, form, in)) return failed;
  const std::uint64_t length = in.Bytes.size();
  std::array<std::uint8_t, firmware::kImageHeadSize> storedHead{};
  firmware::SealedHead sealed;
  if (Outcome failed = SealFlatImage(request, path, in, storedHead, sealed)) return failed;
  if (output) return WriteNewFile(*output, form.Output, in);
  if (form.Input == LoadFileFormat::Elf) return SealElfInPlace(path, in, storedHead, sealed, length);
  return RewriteTextFile(path, form, in);
}

Outcome CheckLoadFileSeal(const firmware::SealRequest& request, const std::string& path, const ImageForm& form,
                          bool exactModel, std::vector<FieldDifference>& differences) {
  FlatInput in;
  if (Outcome failed = ReadFlatInput(path, form, in)) return failed;
  const std::uint64_t length = in.Bytes.size();
  std::array<std::uint8_t, firmware::kImageHeadSize> storedHead{};
  firmware::SealedHead sealed;
  // By the exact rule the model name is tested, not written.
  firmware::SealRequest computed = request;
  if (exactModel) computed.ModelName.reset();
  if (Outcome failed = SealFlatImage(computed, path, in, storedHead, sealed)) return failed;
  differences = SealDifferences(request, storedHead.data(), sealed, length, exactModel);
  return std::nullopt;
}

Outcome PackLoadFile(PackForm packForm, const std::string& path, const ImageForm& form, const std::string& output,
                     std::size_t firstPartLength, std::uint64_t maxMemory,
                     const fwcommon::ParallelReadPolicy& parallel) {
  FlatInput in;
  if (Outcome failed = ReadFlatInput(path, form, in)) return failed;
  return PackImage(packForm, in.Bytes, path, output, firstPartLength, maxMemory, parallel);
}

}  // namespace fwseal
