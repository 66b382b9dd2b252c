// The two integrity methods of a firmware image: CRC-32 with a separate
// length check, and the 16-bit index-weighted checksum. Both run over the
// check data: the image from its first byte, optionally followed by an extra
// string zero-filled to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fwcheck {

using Crc32Table = std::uint32_t[256];

// Writes `pseudo` zero-filled to a multiple of 4 behind the first
// `imageLength` bytes of `buffer` and returns the new check length. The buffer
// must hold imageLength + PseudoAreaSize(strlen(pseudo)) bytes. An empty
// string writes nothing and returns imageLength.
std::size_t AppendPseudoString(std::uint8_t* buffer, std::size_t imageLength, const char* pseudo);

// The room the extra string takes behind the image: its length rounded up to 4.
constexpr std::size_t PseudoAreaSize(std::size_t pseudoLength) {
  return (pseudoLength + 3) & ~std::size_t{3};
}

// True when LENGTH_CHECK XOR BINARY_TAG of the block equals the image length.
bool VerifyLengthCheck(const std::uint8_t* block, std::uint32_t imageLength);

// The byte-at-a-time CRC-32 table of the reflected polynomial 0xEDB88320.
void MakeCRC32Table(Crc32Table table);

// CRC-32 (ISO-HDLC / IEEE 802.3, as zlib and PNG use it) of `length` bytes.
std::uint32_t UpdateCRC32(const std::uint8_t* data, std::size_t length);

// UpdateCRC32, then the debug line "#calculated crc_value: ...".
std::uint32_t CalcCRC32(std::FILE* out, const std::uint8_t* data, std::size_t length);

// The 32-bit sum (wrapping) of every little-endian 16-bit word plus its index.
std::uint32_t SumWordsWithIndex(const std::uint8_t* data, std::size_t length);

// SumWordsWithIndex, its two's complement cut to 16 bits, and their two debug
// lines. 0 means the image matches.
std::uint16_t CalcChecksum16(std::FILE* out, const std::uint8_t* data, std::size_t length);

// The two fast forms behind UpdateCRC32, both continuing a raw register (no
// initial or final inversion); open to the tests so that each is proved
// against the standard CRC on every machine that can run it.
namespace detail {
std::uint32_t Crc32BySlicing(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
bool CarrylessFoldAvailable();
std::uint32_t Crc32ByFolding(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
}  // namespace detail

}  // namespace fwcheck
