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
#include "common/system_error.h"
#include "fwcheck/check_report.h"

namespace fwcheck {

using fwcommon::kReadBufferSize;

// Runs one check with the program's command line and returns the exit status:
// 0 when the image matches, -1 for every other outcome. The image is read in
// pieces of at most `bufferSize` bytes, by as many threads as `parallel`
// gives it; the outcome never depends on either.
//
// The command line follows the common convention (common/command_line.h),
// with its options before the first operand only: -h/--help prints the usage
// and the options, --version the version line, both with status 0; "--" ends
// the options. Every word from the method on is one of the legacy operands,
// in their order, whatever it looks like, and a sixth and later word is
// ignored, as the legacy command line has it; where such a word is one of
// fwcheck's own options, a line on `err` says how it was taken. A mistake in
// the options prints two lines on `err`, status -1.
//
// --format=text (the default) prints the legacy lines on `out`;
// --format=json prints the JSON report instead, and nothing else, whatever
// the outcome. Every run that ends without a match, but for a mistake in the
// options, also prints "fwcheck: REASON" on `err`.
int RunImageCheck(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                  std::size_t bufferSize = kReadBufferSize,
                  const fwcommon::ParallelReadPolicy& parallel = {});

// Lower-cases ASCII letters in place; every other byte stays.
void ToLowerString(char* text);

// The length of a file in bytes, or -1 with the system's reason, where the
// file could not be opened or its end could not be found.
struct FileLength {
  std::int64_t Bytes = -1;
  bool OpenFailed = false;
  fwcommon::SystemError Error;
};
FileLength GetFileLength(const char* path);

// What reading an image came to: the system's reason why it could not be
// opened, or how its reading ended.
struct ImageLoad {
  fwcommon::SystemError OpenError;
  fwcommon::ReadResult Read;
};

// Hands exactly the first `length` bytes of the file to `sink` as they are
// read (see ReadImageFile), in any of the threads that read it.
ImageLoad LoadFileData(const char* path, std::size_t length, fwcommon::PartedSink& sink,
                       std::size_t bufferSize = kReadBufferSize, const fwcommon::ParallelReadPolicy& parallel = {});

// 0 when the stored 8-byte ModelName matches the given name, -1 otherwise.
// A blank in the stored name ends the comparison as a match; a NUL in the
// stored name where the given name ends matches too. The given name is never
// read beyond its terminating NUL.
int CompareModelName(const std::uint8_t* storedName, const char* givenName);

// The whole check of one image: its length, one reading while its sum is
// taken, the length and model-name tests and the verdict of the method. Prints
// nothing: the report tells every step's outcome.
CheckReport CheckImage(const CheckRequest& request, std::size_t bufferSize = kReadBufferSize,
                       const fwcommon::ParallelReadPolicy& parallel = {});

}  // namespace fwcheck
