// Motorola S-record: records of the form "S<type><count><address><data><sum>",
// one a line. S1, S2 and S3 hold data at a 16-, 24- or 32-bit address; S0 is
// a header, S5 and S6 count the data records before them (16 and 24 bits),
// S7, S8 and S9 end the file and name its start address. The count covers
// the address, the data and the sum, which is the ones' complement of the
// low byte of the sum of the count, address and data bytes; every record's
// is checked, and so is every S5/S6 count. Lines may end in LF or CR LF;
// blank lines are skipped; what follows the end record is not read.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_source.h"
#include "common/chunk_sink.h"
#include "firmware/flat_image.h"
#include "firmware/load_file_text.h"

namespace firmware {

// Reads an S-record file from its first byte into `image`.
bool ReadSRecord(fwcommon::ByteSource& source, const FlatImageOptions& options, FlatImage& image,
                 LoadFailure& failure);

// Writes `bytes` at `start` as an S-record file: an empty S0 header, data
// records of layout.RecordLength bytes (S1, S2 or S3 as layout.AddressBytes
// says, or by the highest address), the S5 or S6 count where it fits, and
// the S9, S8 or S7 end record that matches, with `entry` or 0. False
// (AddressPastEnd) when the bytes reach past 4 GiB.
bool WriteSRecord(std::span<const std::uint8_t> bytes, std::uint64_t start, std::optional<std::uint64_t> entry,
                  const TextLayout& layout, fwcommon::ChunkSink& out, LoadFailure& failure);

// Writes the S-record file `original` again with the bytes of `image`, as
// RewriteIntelHex does for HEX: unchanged records keep their bytes, changed
// ones keep their address width, length and line end, and the addresses
// that no record held follow before the end record, in the file's address
// width where it reaches them.
bool RewriteSRecord(fwcommon::ByteSource& original, std::span<const std::uint8_t> image, std::uint64_t start,
                    std::span<const FlatPiece> covered, fwcommon::ChunkSink& out, LoadFailure& failure);

// True when `head` (a file's first bytes) begins with a whole S-record
// whose checksum holds.
bool LooksLikeSRecord(std::span<const std::uint8_t> head);

}  // namespace firmware
