// Small firmware files that ask for much: headers claiming huge images,
// streams that expand without end, sections made of nothing but the
// shortest records. Tests run libsurvey on them under a memory limit, and
// the benchmark writes them out to be measured by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/temp_dir.h"

namespace fwtest {

// A wholly compressed file: a "BCL1" header with `totalSize`, then `stream`.
Bytes StreamClaimingImageOf(std::uint32_t totalSize, const Bytes& stream);

// 18 bytes: a "BCL1" header with `totalSize` and a stream of one literal.
Bytes OneLiteralClaimingImageOf(std::uint32_t totalSize);

// 32 bytes: a header with `totalSize` and a stream of one literal followed by
// two back-references of length 0xFFFFFFFF at distance 1.
Bytes BackReferencesOf4GiB(std::uint32_t totalSize);

// Begin tag, the record "a#_" and its NUL, a back-reference that repeats the
// record over `repeatedBytes` bytes, end tag: about 100 bytes that expand to
// a section of repeatedBytes / 4 records, padded to 128 bytes.
Bytes RecordRepeatedByBackReference(std::uint32_t repeatedBytes);

// A wholly compressed file of about 200 bytes whose image of nearly 2 GiB
// must be held `distance` bytes deep: `distance` bytes of 'a', a
// back-reference that repeats them from `distance` back up to 4 KiB short of
// 2 GiB, then a version section of one record.
Bytes BackReferenceFrom(std::uint32_t distance);

// A wholly compressed file of 72 bytes that expands to nearly 2 GiB of 'a' by
// back-references 1 byte back, then a version section of one record: read
// from a file it needs a small window, from a pipe all it expands to.
Bytes OneByteRepeatedTo2GiB();

// A plain image of `size` bytes whose version section is nothing but "a#_"
// records: the bin-info area at 0, then begin tag, records, end tag.
Bytes PlainImageOfShortRecords(std::size_t size);
// How many records PlainImageOfShortRecords(size) holds.
std::size_t ShortRecordsInPlainImageOf(std::size_t size);

// A wholly compressed file whose stream is `literalCount` literals, none of
// them the marker: the file is as large as the image it expands to.
Bytes LiteralsOnlyStream(std::size_t literalCount);

}  // namespace fwtest
