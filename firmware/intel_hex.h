// Intel HEX: records of the form ":LLAAAATT<data>CC", one a line. Type 00
// holds data at the 16-bit offset AAAA from the current base, 01 ends the
// file, 02 sets the base to a segment (times 16) and 04 to the upper 16 bits
// of a 32-bit address, 03 and 05 name the start address. CC makes the sum of
// all the record's bytes 0 modulo 256; every record's is checked. Lines may
// end in LF or CR LF; blank lines are skipped; what follows the end record
// is not read. An address past 4 GiB is an error.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_source.h"
#include "common/chunk_sink.h"
#include "firmware/flat_image.h"
#include "firmware/load_file_text.h"

namespace firmware {

// Reads a HEX file from its first byte into `image`.
bool ReadIntelHex(fwcommon::ByteSource& source, const FlatImageOptions& options, FlatImage& image,
                  LoadFailure& failure);

// Writes `bytes` at `start` as a HEX file: data records of
// layout.RecordLength bytes that never cross a 64 KiB boundary, an extended
// linear address record wherever the upper 16 bits change, a start linear
// address record for `entry`, and the end record. False (AddressPastEnd)
// when the bytes reach past 4 GiB.
bool WriteIntelHex(std::span<const std::uint8_t> bytes, std::uint64_t start, std::optional<std::uint64_t> entry,
                   const TextLayout& layout, fwcommon::ChunkSink& out, LoadFailure& failure);

// Writes the HEX file `original` again with the bytes of `image` (which
// starts at `start` and holds every byte the file held, and may be longer):
// each record whose data is unchanged keeps its bytes, a changed one is
// written again at its address with its length and line end, and the
// addresses of `image` that no record held (`covered` lists those that
// some did) follow as records of the file's longest record length, before
// the end record.
bool RewriteIntelHex(fwcommon::ByteSource& original, std::span<const std::uint8_t> image, std::uint64_t start,
                     std::span<const FlatPiece> covered, fwcommon::ChunkSink& out, LoadFailure& failure);

// True when `head` (a file's first bytes) begins with a whole HEX record
// whose checksum holds.
bool LooksLikeIntelHex(std::span<const std::uint8_t> head);

}  // namespace firmware
