// The lines that the checker prints of what it read: the version-info
// block's listing and the debug lines of the sums.
#pragma once

#include <cstdint>
#include <cstdio>

#include "firmware/integrity_sums.h"

namespace fwcheck {

// Prints the block's fields: five lines for the SUM method, seven for CRC.
// Reads only the block's extent for the method; changes nothing.
void ShowVersionInfo(std::FILE* out, const std::uint8_t* block, bool crcMode);

// Prints the debug line "#calculated crc_value: ..." of the check data's CRC
// and returns it.
std::uint32_t CalcCRC32(std::FILE* out, const firmware::Crc32Sum& sum);

// The checksum of the check data (0 when the image matches), after its two
// debug lines.
std::uint16_t CalcChecksum16(std::FILE* out, const firmware::WordIndexSum& sum);

}  // namespace fwcheck
