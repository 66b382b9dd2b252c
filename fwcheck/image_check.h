// The checker's command line and check sequence: argument checks, reading the
// image while its sum is taken, listing its block, length and model-name
// tests, and the verdict of the chosen integrity method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/chunk_sink.h"
#include "common/parallel_reading.h"
#include "common/streamed_reading.h"

namespace fwcheck {

using fwcommon::kReadBufferSize;

// Runs one check with the program's command line and returns the exit status:
// 0 when the image matches, -1 for every other outcome. The image is read in
// pieces of at most `bufferSize` bytes, by as many threads as `parallel`
// gives it; the outcome never depends on either.
//
// The command line follows the common convention (common/command_line.h):
// -h/--help prints the usage and the options, --version the version line,
// both with status 0, wherever they stand; "--" ends the options, so that an
// image or extra string that begins with '-' can be named; a negative offset
// such as -1 is an operand. The operands are the legacy ones, in their order.
// A mistake in the options prints two lines on `err`, status -1.
int RunImageCheck(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                  std::size_t bufferSize = kReadBufferSize,
                  const fwcommon::ParallelReadPolicy& parallel = {});

// Parses a decimal text, or a hexadecimal one after "0x"/"0X". Returns 0 and
// stores the value on success; returns -1 and leaves `value` untouched when a
// character is not a digit of the base or the value does not fit in 32 bits.
int StringToNumber(const char* text, std::uint32_t& value);

// Lower-cases ASCII letters in place; every other byte stays.
void ToLowerString(char* text);

// The length of the file in bytes, or -1 (after "Can't open '%s' !\n" when the
// file cannot be opened; without a message when its end cannot be found).
std::int64_t GetFileLength(std::FILE* out, const char* path);

// Hands exactly the first `length` bytes of the file to `sink` as they are
// read (see ReadImageFile). Returns 0 on success, 1 otherwise, with the
// messages of each step: "Reading ..." before the first byte is read, then
// "File size = ..." only once the whole length has arrived, or "File reading
// error!" when it did not, in any of the threads that read it.
int LoadFileData(std::FILE* out, const char* path, std::size_t length, fwcommon::PartedSink& sink,
                 std::size_t bufferSize = kReadBufferSize, const fwcommon::ParallelReadPolicy& parallel = {});

// 0 when the stored 8-byte ModelName matches the given name, -1 otherwise.
// A blank in the stored name ends the comparison as a match; a NUL in the
// stored name where the given name ends matches too. The given name is never
// read beyond its terminating NUL.
int CompareModelName(const std::uint8_t* storedName, const char* givenName);

}  // namespace fwcheck
