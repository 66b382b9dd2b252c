#include "markarc/archive_stamping.h"

#include "common/byte_order.h"

namespace markarc {
namespace {

constexpr std::array<std::uint8_t, 4> kPlaceholder = {',', 'R', 'E', 'V'};

}  // namespace

ArchiveStamper::ArchiveStamper(StampRun& run, StampEvents& events, FileSystem& fileSystem,
                               std::size_t archivesPerFlush, WalkAction action)
    : run_(run),
      events_(events),
      fileSystem_(fileSystem),
      archivesPerFlush_(archivesPerFlush == 0 ? 1 : archivesPerFlush),
      action_(action) {
  fwcommon::PutLE32(stampBytes_.data(), static_cast<std::uint32_t>(run.Revision));
}

ArchiveStamper::~ArchiveStamper() { FlushPending(); }

void ArchiveStamper::Fail(const std::string& path) {
  run_.ModifyFailed = 1;
  events_.CannotModify(path);
}

Opened<ArchiveFile> ArchiveStamper::OpenArchive(Folder& folder, std::string_view name,
                                                ArchiveAccess access) {
  Opened<ArchiveFile> opened = folder.OpenArchive(name, access);
  // The archives waiting for their flush hold handles; letting them go makes room.
  if (opened.Failure == OpenFailure::Failed && fileSystem_.IsOutOfHandles(opened.Status) &&
      !pending_.empty()) {
    FlushPending();
    opened = folder.OpenArchive(name, access);
  }
  return opened;
}

// Read-only and without a lock: a listing changes nothing, so it needs no
// turn at an archive; the start folder's lock keeps other runs out meanwhile.
void ArchiveStamper::ListArchive(Folder& folder, std::string_view name, const std::string& path) {
  Opened<ArchiveFile> opened = OpenArchive(folder, name, ArchiveAccess::ReadOnly);
  switch (opened.Failure) {
    case OpenFailure::None:
      break;
    case OpenFailure::NotThere:
    case OpenFailure::Refused:
      return;  // as a stamping run passes it over
    case OpenFailure::Failed:
      ++run_.ArchivesUnsearched;
      events_.CannotSearch(path);
      return;
  }
  ++run_.ArchivesExamined;
  std::optional<std::uint64_t> comma;
  if (!search_.Find(*opened.Object, comma).Ok()) {
    ++run_.ArchivesUnsearched;
    events_.CannotSearch(path);
    return;
  }
  if (!comma) return;
  ++run_.PlaceholdersFound;
  events_.HoldsPlaceholder(path);
}

void ArchiveStamper::StampArchive(const std::shared_ptr<Folder>& folder, std::string_view name,
                                  const std::string& path) {
  if (action_ == WalkAction::ListPlaceholders) {
    ListArchive(*folder, name, path);
    return;
  }
  Opened<ArchiveFile> opened = OpenArchive(*folder, name, ArchiveAccess::ReadWrite);
  bool writable = true;
  if (opened.Failure == OpenFailure::Refused) {
    // Still read it: only an archive that holds a placeholder is worth a word.
    opened = OpenArchive(*folder, name, ArchiveAccess::ReadOnly);
    writable = false;
  }
  switch (opened.Failure) {
    case OpenFailure::None:
      break;
    case OpenFailure::NotThere:
    case OpenFailure::Refused:
      // Gone since the listing, or not ours to read: passed over as if it were not there.
      return;
    case OpenFailure::Failed:
      Fail(path);
      return;
  }
  ++run_.ArchivesExamined;
  ArchiveFile& archive = *opened.Object;
  if (writable && pendingFiles_.count(archive.Identity()) != 0) FlushPending();
  // Searched under the lock, so that two runs cannot both find the same
  // placeholder and stamp it one after the other.
  if (writable && !archive.LockExclusive().Ok()) {
    Fail(path);
    return;
  }
  std::optional<std::uint64_t> comma;
  if (!search_.Find(archive, comma).Ok()) {
    Fail(path);
    return;
  }
  if (!comma) return;
  if (!writable) {
    Fail(path);
    return;
  }
  if (!archive.WriteAt(*comma, stampBytes_.data(), stampBytes_.size()).Ok()) {
    // Whatever part of the four bytes got written goes back.
    archive.WriteAt(*comma, kPlaceholder.data(), kPlaceholder.size());
    Fail(path);
    return;
  }
  const FileIdentity identity = archive.Identity();
  pendingFiles_.insert(identity);
  pending_.push_back({std::move(opened.Object), folder, std::string(name), path, identity, *comma});
  if (pending_.size() >= archivesPerFlush_) FlushPending();
}

void ArchiveStamper::FlushPending() {
  if (pending_.empty()) return;
  std::vector<ArchiveFile*> files;
  files.reserve(pending_.size());
  for (const PendingStamp& stamp : pending_) files.push_back(stamp.File.get());
  fileSystem_.FlushToDisk(files, flushResults_);
  // Handed over, so that a failure met on the way cannot flush these twice.
  std::vector<PendingStamp> flushed;
  flushed.swap(pending_);
  pendingFiles_.clear();
  for (std::size_t i = 0; i < flushed.size(); ++i) {
    PendingStamp& stamp = flushed[i];
    const bool onDisk = flushResults_[i].Ok();
    // A failing close can mean that the bytes never made it, as on a
    // network file system that writes back when the file is closed.
    const bool closed = stamp.File->Close().Ok();
    stamp.File.reset();
    if (onDisk && closed) {
      ++run_.FilesChanged;
      events_.Stamped(stamp.Path);
    } else {
      PutPlaceholderBack(stamp);
      Fail(stamp.Path);
    }
  }
}

// The archive's handle is closed by now, so it is opened again by name and
// must still be the same file; the placeholder goes back only over this
// run's own stamp, never over what another run may have written since.
// Nothing more can be done where this fails too: the archive is named either way.
void ArchiveStamper::PutPlaceholderBack(const PendingStamp& stamp) {
  Opened<ArchiveFile> opened = stamp.Parent->OpenArchive(stamp.Name, ArchiveAccess::ReadWrite);
  if (opened.Failure != OpenFailure::None) return;
  ArchiveFile& archive = *opened.Object;
  if (!(archive.Identity() == stamp.Identity) || !archive.LockExclusive().Ok()) return;
  std::array<std::uint8_t, 4> current{};
  std::size_t got = 0;
  if (!archive.ReadAt(stamp.Offset, current.data(), current.size(), got).Ok() ||
      got != current.size() || current != stampBytes_) {
    return;
  }
  if (!archive.WriteAt(stamp.Offset, kPlaceholder.data(), kPlaceholder.size()).Ok()) return;
  ArchiveFile* const one[] = {&archive};
  std::vector<SystemStatus> result;
  fileSystem_.FlushToDisk(one, result);
  archive.Close();
}

}  // namespace markarc
