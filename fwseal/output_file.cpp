#include "fwseal/output_file.h"

#include <utility>

namespace fwseal {

namespace {

// A block device is a disk or a partition: a firmware image written over it
// by a mistyped path would be a disaster, and a tool that wants one there is
// dd, not a tool that writes files.
Outcome RefusedKind(const std::string& path, fwcommon::OutputKind kind) {
  switch (kind) {
    case fwcommon::OutputKind::File:
    case fwcommon::OutputKind::Stream:
      return std::nullopt;
    case fwcommon::OutputKind::Folder:
      return Failure{path + ": a folder, not a file"};
    case fwcommon::OutputKind::BlockDevice:
      return Failure{path + ": a block device, which fwseal never writes"};
    case fwcommon::OutputKind::Other:
      break;
  }
  return Failure{path + ": neither a regular file, a FIFO nor a character device"};
}

}  // namespace

Outcome OutputFile::Create() {
  fwcommon::OutputPlace place = fwcommon::FindOutputPlace(path_);
  if (!place.Status.Ok()) return SystemFailure(path_, place.Status);
  if (Outcome refused = RefusedKind(path_, place.Kind)) return refused;
  if (place.Kind == fwcommon::OutputKind::Stream) {
    stream_ = std::move(place.Stream);
    return std::nullopt;
  }
  if (const fwcommon::SystemStatus status = replacement_.Create(place.Path); !status.Ok()) {
    return SystemFailure(path_, status);
  }
  return std::nullopt;
}

fwcommon::SystemStatus OutputFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  if (!IsStream()) return File().WriteAt(offset, data, length);
  return stream_.Append(data, length);
}

// A failing close can mean that written bytes never arrived, as on a network
// file system that writes back when the file is closed.
Outcome OutputFile::Commit() {
  if (IsStream()) {
    if (const fwcommon::SystemStatus status = stream_.Close(); !status.Ok()) return SystemFailure(path_, status);
    return std::nullopt;
  }
  if (const fwcommon::SystemStatus status = replacement_.PutInPlace(); !status.Ok()) {
    return SystemFailure(path_, status);
  }
  return std::nullopt;
}

}  // namespace fwseal
