#include "markarc/placeholder_scan.h"

#include <algorithm>
#include <cstring>

#include "firmware/revision_placeholder.h"

namespace markarc {

using firmware::FindRevisionPlaceholder;
using firmware::kBytesAfterComma;
using firmware::kCommaIndex;

namespace {

// A window is searched for commas in [kCommaIndex, filled - kBytesAfterComma).
// The next window starts this many bytes before the end of the last one, so
// that its first candidate is the one right after the last candidate of the
// window before, with its ten bytes of build time in front of it: every
// ',' is a candidate in exactly one window, the windows go forwards, and so
// the first match is the one the search over the whole archive finds.
constexpr std::size_t kWindowOverlap = kCommaIndex + kBytesAfterComma;

}  // namespace

PlaceholderSearch::PlaceholderSearch(std::size_t windowSize)
    : window_(std::max(windowSize, kWindowOverlap + 1)) {}

// Only the runs of data are read, never the holes between them. Every byte
// of the pattern differs from zero, so no placeholder has a byte in a hole:
// each lies whole within one run, and runs that touch are taken as one,
// should the system report a run in pieces. A run is read on into the hole
// behind it by the bytes a ',' needs behind it, which the hole gives as
// zeros, so that a placeholder near a run's end counts exactly when the
// archive goes on for those bytes. Runs are searched in order, so the first
// match is the one the search over the whole archive finds.
SystemStatus PlaceholderSearch::Find(ArchiveFile& archive, std::optional<std::uint64_t>& commaAt) {
  commaAt.reset();
  DataExtent run;
  SystemStatus status = archive.NextDataExtent(0, run);
  while (status.Ok() && run.End > run.Start) {
    DataExtent next;
    for (;;) {
      status = archive.NextDataExtent(run.End, next);
      if (!status.Ok()) return status;
      if (next.End == next.Start || next.Start > run.End) break;
      run.End = next.End;
    }
    bool atEnd = false;
    const std::uint64_t readTo = run.End + std::min<std::uint64_t>(kBytesAfterComma, UINT64_MAX - run.End);
    status = FindWithin(archive, run.Start, readTo, commaAt, atEnd);
    if (commaAt || atEnd) break;
    run = next;
  }
  return status;
}

SystemStatus PlaceholderSearch::FindWithin(ArchiveFile& archive, std::uint64_t from, std::uint64_t to,
                                           std::optional<std::uint64_t>& commaAt, bool& atEnd) {
  std::uint64_t windowStart = from;  // file offset of window_[0]
  std::size_t filled = 0;
  for (;;) {
    // The end is where a read delivers nothing, not the length the file had
    // when it was opened.
    while (!atEnd && filled < window_.size() && windowStart + filled < to) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(window_.size() - filled, to - windowStart - filled));
      std::size_t got = 0;
      const SystemStatus status = archive.ReadAt(windowStart + filled, window_.data() + filled, wanted, got);
      if (!status.Ok()) return status;
      atEnd = got == 0;
      filled += got;
    }
    if (const auto comma = FindRevisionPlaceholder(window_.data(), filled)) {
      commaAt = windowStart + *comma;
      return {};
    }
    if (atEnd || windowStart + filled >= to) return {};
    std::memmove(window_.data(), window_.data() + filled - kWindowOverlap, kWindowOverlap);
    windowStart += filled - kWindowOverlap;
    filled = kWindowOverlap;
  }
}

}  // namespace markarc
