// Sealing an image file: in place, into a new file, or only checking
// whether it is sealed. The image is read once, with the sums taken as it
// passes (firmware/image_seal.h): front to back through one reused buffer,
// or, where `parallel` splits a large image into ranges, each range by a
// thread of its own, as fwcheck reads it.
#pragma once

#include <string>
#include <vector>

#include "common/parallel_reading.h"
#include "firmware/image_seal.h"
#include "fwseal/failure.h"

namespace fwseal {

// Why an image of `length` bytes cannot be sealed as `request` asks; nothing
// when it can. `ofFlatImage` names the length as a load file's flat image's.
Outcome RefusedLength(const firmware::SealRequest& request, const std::string& path, std::uint64_t length,
                      bool ofFlatImage = false);

// In place, with the care of a change that must not be half made: the file
// is locked (exclusively, without waiting) and read and sealed in memory.
// An image that needs no padding then has the changed bytes of its head
// written with one positioned write, and is flushed to disk; should
// anything fail on the way, the head's bytes are written back. An image
// that must grow to be padded is copied to a new file that is renamed over
// it (fwseal/output_file.h), whose owner and permissions are the old
// file's: the file is then another file.
Outcome SealInPlace(const firmware::SealRequest& request, const std::string& path,
                    const fwcommon::ParallelReadPolicy& parallel);

// Into `output` (fwseal/output_file.h); `path` is only read.
Outcome SealInto(const firmware::SealRequest& request, const std::string& path, const std::string& output,
                 const fwcommon::ParallelReadPolicy& parallel);

// A field whose stored value differs from the value a seal would write.
struct FieldDifference {
  std::string Name;
  std::string Stored;
  std::string Computed;
};

// The fields that differ between the image's stored head and its sealed
// head, with the length first where the seal pads the image; by the exact
// rule (`exactModel`), the model name is tested against the one asked for
// rather than written.
std::vector<FieldDifference> SealDifferences(const firmware::SealRequest& request, const std::uint8_t* storedHead,
                                             const firmware::SealedHead& sealed, std::uint64_t length,
                                             bool exactModel = false);

// Reads the image as a seal would and tells each field that a seal would
// change; none when the image is sealed. The length of a file that a seal
// would pad is one of them, as "File size". With `exactModel`, the model
// name that the request gives counts as stored where fwcheck's exact rule
// finds it there, whatever the field's padding.
Outcome CheckSeal(const firmware::SealRequest& request, const std::string& path, bool exactModel,
                  const fwcommon::ParallelReadPolicy& parallel, std::vector<FieldDifference>& differences);

}  // namespace fwseal
