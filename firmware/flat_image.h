// The flat image that every load file becomes: the bytes from the lowest
// address to the end of the highest one, with the gaps between the file's
// data filled with one byte, as `objcopy -O binary --gap-fill` makes it.
//
// The image is held as the data the file carries, in the order it came, and
// an index of where each run of it lies; the gaps cost nothing. So a file of
// a few bytes that names two addresses 2 GiB apart never makes anyone reserve
// the fill between them, and memory stays within the data plus the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "common/growable_buffer.h"

namespace firmware {

// A flat image of this many bytes or more is refused: every offset of an
// image then fits in 31 bits, as for a raw image.
inline constexpr std::uint64_t kLargestFlatImage = (std::uint64_t{1} << 31) - 1;

// Where data came from in a load file: a line of a HEX or S-record file
// (from 1), or a segment of an ELF file, or a section that lies in none
// (from 0, as readelf numbers them).
struct LoadPlace {
  enum class Kind : std::uint8_t { None, Line, Segment, Section };
  Kind Of = Kind::None;
  std::uint64_t Number = 0;
};

// How a file becomes the flat image.
struct FlatImageOptions {
  std::uint8_t Fill = 0x00;
  // Unset: the image starts at its lowest address.
  std::optional<std::uint64_t> Base;
};

enum class LoadError {
  None,
  ReadFailed,      // the system reported an error (SystemError)
  NoMemory,        // the data could not be held
  NotThisFormat,   // the content is not of the format asked for
  BadRecord,       // a line that is not a record (Reason)
  BadChecksum,     // Expected: what the record's bytes need; Found: its checksum
  UnknownRecord,   // a record type the format does not have (Found)
  MissingEnd,      // no end-of-file or termination record
  WrongCount,      // an S5/S6 count (Found) that is not the records' count (Expected)
  AddressPastEnd,  // data beyond the format's highest address
  SpanTooLarge,    // 2 GiB or more from the first address to the end of the last
  BelowBase,       // data below the chosen base address (Address)
  Overlap,         // different bytes at one address (Address) from Place and Other
  BadElf,          // a header field that no ELF file has (Reason)
  PastFileEnd,     // a segment or table that ends beyond the file (Place)
  NoLoadableData,  // an ELF file without loadable bytes
};

struct LoadFailure {
  LoadError Error = LoadError::None;
  LoadPlace Place;
  LoadPlace Other;  // the earlier place of an overlap
  std::uint64_t Address = 0;
  std::uint64_t Expected = 0;
  std::uint64_t Found = 0;
  const char* Reason = "";
  int SystemError = 0;
};

// What the failure says, in one line without a line end, such as
// "line 7: checksum 0x3C, the record's bytes need 0x3D".
std::string DescribeLoadFailure(const LoadFailure& failure);

// One run of the image's data, at its address, with no other run over it.
struct FlatPiece {
  std::uint64_t Address = 0;
  const std::uint8_t* Bytes = nullptr;
  std::size_t Length = 0;
};

// The flat image: its first address, its length, the fill of its gaps and
// the runs of data in address order.
class FlatImage {
 public:
  std::uint64_t StartAddress() const { return start_; }
  std::uint64_t Length() const { return length_; }
  std::uint8_t Fill() const { return fill_; }
  std::span<const FlatPiece> Pieces() const { return pieces_; }
  // The start address that the file names (an ELF entry, a HEX start
  // address record, an S7/S8/S9 address), if it names one.
  std::optional<std::uint64_t> EntryAddress() const { return entry_; }

  // Copies `count` bytes from `offset` on (within Length()) into `into`.
  void CopyOut(std::uint64_t offset, std::uint8_t* into, std::size_t count) const;

 private:
  friend class FlatImageBuilder;
  std::uint64_t start_ = 0;
  std::uint64_t length_ = 0;
  std::uint8_t fill_ = 0;
  std::optional<std::uint64_t> entry_;
  std::vector<FlatPiece> pieces_;
  fwcommon::GrowableBuffer data_;
};

// The data of a load file as its reader finds it, in any order; Finish makes
// the flat image of it.
class FlatImageBuilder {
 public:
  explicit FlatImageBuilder(const FlatImageOptions& options);

  // Data at `address` from `place`. False, with the failure set, when it
  // cannot be held or would make the image 2 GiB or more.
  bool Add(std::uint64_t address, const std::uint8_t* bytes, std::size_t count, LoadPlace place);
  // Whether `count` bytes at `address` would keep the image below 2 GiB;
  // false with the failure set when not. Add checks it too; a reader calls
  // it first where the file names its data's extent before holding it.
  bool CheckSpan(std::uint64_t address, std::uint64_t count, LoadPlace place);
  void SetEntry(std::uint64_t address) { entry_ = address; }
  const LoadFailure& Failure() const { return failure_; }

  // The image; on failure (overlapping data with different bytes, an address
  // below the base) false and Failure() says why. An overlap names the first
  // and the last place of each run involved in Place/Other only as far as
  // the index knows them; the reader may name the exact places.
  bool Finish(FlatImage& image);

  // For an overlap, the first and last place of the later and the earlier run.
  LoadPlace OverlapLaterLast() const { return laterLast_; }
  LoadPlace OverlapEarlierLast() const { return earlierLast_; }

 private:
  struct Run {
    std::uint64_t Address;
    std::size_t Offset;  // into data_
    std::size_t Length;
    LoadPlace First;
    LoadPlace Last;
    std::size_t Order;
  };
  bool Fail(LoadError error);

  FlatImageOptions options_;
  fwcommon::GrowableBuffer data_;
  std::vector<Run> runs_;
  std::uint64_t lowest_ = UINT64_MAX;
  std::uint64_t highestEnd_ = 0;
  std::optional<std::uint64_t> entry_;
  LoadFailure failure_;
  LoadPlace laterLast_;
  LoadPlace earlierLast_;
};

// The flat image read front to back as a byte source, the gaps produced as
// they are read: what the checks and the survey take from a load file.
class FlatImageSource final : public fwcommon::ByteSource {
 public:
  explicit FlatImageSource(const FlatImage& image) : image_(image) {}
  std::size_t Read(std::uint8_t* into, std::size_t capacity, bool& failed) override;
  std::optional<std::uint64_t> KnownLength() const override { return image_.Length(); }
  int MoveTo(std::uint64_t offset) override;

 private:
  const FlatImage& image_;
  std::uint64_t position_ = 0;
};

}  // namespace firmware
