#include "fwseal/pack_file.h"

#include <cinttypes>
#include <cstring>
#include <vector>

#include "common/byte_buffer.h"
#include "common/concurrent_work.h"
#include "common/growable_buffer.h"
#include "common/memory_budget.h"
#include "common/printed_text.h"
#include "common/system_file.h"
#include "firmware/container_pack.h"
#include "fwseal/output_file.h"

namespace fwseal {
namespace {

using fwcommon::SystemFile;
using fwcommon::SystemStatus;

// Writes the container into the new file, or, for a stream, into memory
// until it is whole: a stream takes its bytes in order, the header comes
// last, and nothing may reach the stream before the container has been
// found to give the image back. Keeps the first failure.
class OutputSink final : public firmware::ContainerSink {
 public:
  explicit OutputSink(OutputFile& out) : out_(out) {}

  bool WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override {
    if (!out_.IsStream()) {
      status_ = out_.WriteAt(offset, bytes, count);
      return status_.Ok();
    }
    const auto end = static_cast<std::size_t>(offset + count);
    if (!held_.Reserve(end)) {
      noMemory_ = true;
      return false;
    }
    std::memcpy(held_.Data() + offset, bytes, count);
    if (end > held_.Size()) held_.SetSize(end);
    return true;
  }

  // The container held for a stream, written to it at last.
  SystemStatus WriteHeld() {
    if (out_.IsStream()) status_ = out_.WriteAt(0, held_.Data(), held_.Size());
    return status_;
  }

  SystemStatus Status() const { return status_; }
  bool NoMemory() const { return noMemory_; }

 private:
  OutputFile& out_;
  fwcommon::GrowableBuffer held_;
  SystemStatus status_;
  bool noMemory_ = false;
};

// What reading one range of the image came to.
struct RangeRead {
  SystemStatus Status;
  bool Short = false;  // the file ended inside the range
};

RangeRead ReadRange(const SystemFile& file, fwcommon::ByteRange range, std::uint8_t* into) {
  for (std::uint64_t done = range.Begin; done < range.End;) {
    std::size_t got = 0;
    const auto wanted = static_cast<std::size_t>(range.End - done);
    if (const SystemStatus status = file.ReadAt(done, into + done, wanted, got); !status.Ok()) return {status};
    if (got == 0) return {{}, true};
    done += got;
  }
  return {};
}

// A large image is read in ranges side by side, each by a thread of its own,
// as fwcheck reads one: the system's copy into fresh memory, and the first
// touch of its pages, are most of reading it.
Outcome ReadWholeImage(const std::string& path, const fwcommon::ParallelReadPolicy& parallel,
                       fwcommon::ByteBuffer& image, std::size_t& length) {
  SystemFile::Opening opened = SystemFile::Open(path.c_str(), fwcommon::FileAccess::Read);
  if (opened.NotRegularFile) return Failure{path + ": not a regular file"};
  if (!opened.Status.Ok()) return SystemFailure(path, opened.Status);
  std::uint64_t fileLength = 0;
  if (const SystemStatus status = opened.File.Length(fileLength); !status.Ok()) return SystemFailure(path, status);
  if (fileLength > firmware::kLongestPackedFile) {
    return Failure{path + ": " + std::to_string(fileLength) + " bytes, an image must be smaller than 2 GiB"};
  }
  length = static_cast<std::size_t>(fileLength);
  image = fwcommon::AllocateBytes(length);
  if (!image) {
    return Failure{fwcommon::Printed("%s: not enough memory to hold its %" PRIu64 " bytes", path.c_str(),
                                     static_cast<std::uint64_t>(length))};
  }
  const std::vector<fwcommon::ByteRange> ranges = fwcommon::SplitIntoRanges(length, parallel);
  std::vector<RangeRead> reads(ranges.size());
  fwcommon::RunConcurrently(ranges.size(), [&](std::size_t i) { reads[i] = ReadRange(opened.File, ranges[i], image.get()); });
  for (const RangeRead& read : reads) {
    if (!read.Status.Ok()) return SystemFailure(path, read.Status);
  }
  for (const RangeRead& read : reads) {
    if (read.Short) {
      return Failure{fwcommon::Printed("%s: it ended before its %" PRIu64 " bytes were read", path.c_str(),
                                       static_cast<std::uint64_t>(length))};
    }
  }
  return std::nullopt;
}

// Turns the plan's refusal into the user's message, or nothing when the plan can be carried out.
// The switch has no default, and its last case breaks to the return at the end, so that path has a
// message too.
Outcome RefusedPartialImage(const firmware::PartialPlan& plan, const std::string& path, std::size_t length,
                            std::size_t firstPartLength) {
  const std::string first = std::to_string(firstPartLength);
  switch (plan.Refusal) {
    case firmware::PartialRefusal::None:
      return std::nullopt;
    case firmware::PartialRefusal::StartsWithBfcTag:
      return Failure{path + ": it begins with \"BCL1\", and would be read as wholly compressed"};
    case firmware::PartialRefusal::NoBinInfo:
      return Failure{path + ": no bin-info area: neither \"DRAM\" at 192 or 1216 nor \"_DSP\" at 0"};
    case firmware::PartialRefusal::FirstPartTooShort:
      return Failure{"a first part of " + first + " bytes is too short for " + path + ": it must hold at least " +
                     std::to_string(plan.ShortestFirstPart) +
                     " (the partial loading information at 780 to 791, and the bin-info flags and tag)"};
    case firmware::PartialRefusal::FirstPartPastEnd:
      break;
  }
  return Failure{"a first part of " + first + " bytes is longer than " + path + ", which has " +
                 std::to_string(length)};
}

}  // namespace

Outcome PackFile(PackForm form, const std::string& path, const std::string& output, std::size_t firstPartLength,
                 std::uint64_t maxMemory, const fwcommon::ParallelReadPolicy& parallel) {
  fwcommon::ByteBuffer buffer;
  std::size_t length = 0;
  if (Outcome failed = ReadWholeImage(path, parallel, buffer, length)) return failed;
  return PackImage(form, std::span<std::uint8_t>(buffer.get(), length), path, output, firstPartLength, maxMemory,
                   parallel);
}

Outcome PackImage(PackForm form, std::span<std::uint8_t> image, const std::string& path, const std::string& output,
                  std::size_t firstPartLength, std::uint64_t maxMemory, const fwcommon::ParallelReadPolicy& parallel) {
  const std::size_t length = image.size();
  std::size_t stored = 0;
  if (form == PackForm::Partial) {
    const firmware::PartialPlan plan = firmware::PlanPartialImage(image, firstPartLength);
    if (Outcome refused = RefusedPartialImage(plan, path, length, firstPartLength)) return refused;
    firmware::MarkPartiallyCompressed(image, firstPartLength, plan);
    stored = firstPartLength;
  }
  OutputFile out(output);
  if (Outcome failed = out.Create()) return failed;
  OutputSink sink(out);
  fwcommon::MemoryBudget budget(maxMemory);
  const firmware::PackResult packed = firmware::WriteContainer(image, stored, sink, budget, parallel.MaxWorkers);
  switch (packed.Outcome) {
    case firmware::PackOutcome::Done:
      if (const SystemStatus status = sink.WriteHeld(); !status.Ok()) return out.WriteFailure(status);
      return out.Commit();
    case firmware::PackOutcome::NoMemory:
      return Failure{fwcommon::Printed("%s: not enough memory to pack it", path.c_str())};
    case firmware::PackOutcome::OverBudget:
      return Failure{fwcommon::Printed(
          "%s: %s; nothing was written", path.c_str(),
          fwcommon::DescribeBudgetExceeded("checking the packed stream", packed.BudgetNeed, maxMemory).c_str())};
    case firmware::PackOutcome::WriteFailed:
      if (sink.NoMemory()) return Failure{fwcommon::Printed("%s: not enough memory to pack it", path.c_str())};
      return out.WriteFailure(sink.Status());
    case firmware::PackOutcome::TooLarge:
      return Failure{output + ": it would be 2 GiB or more, which libsurvey refuses; nothing was written"};
    case firmware::PackOutcome::DecodeMismatch:
      break;
  }
  return Failure{"internal error: the packed stream of " + path +
                 " does not unpack to the image again; nothing was written"};
}

}  // namespace fwseal
