#include "markarc/archive_stamping.h"

#include <algorithm>
#include <thread>

#include "firmware/version_record.h"

namespace markarc {
namespace {

using firmware::kRevisionPlaceholder;

// Tries of a held lock start close together, for a holder that lets go at
// once, and grow apart, so that a long wait costs little.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{100};

std::string DurationText(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

// Whether an archive of `length` bytes may be worked on; if not, the reason.
bool LengthWithinLimit(std::uint64_t length, std::string& reason) {
  if (length <= kLargestArchive) return true;
  reason = std::to_string(length) + " bytes, an archive must be smaller than 2 GiB";
  return false;
}

// `status` as the reason for a line that names the archive, when it failed.
bool Succeeded(SystemStatus status, std::string& reason) {
  if (status.Ok()) return true;
  reason = DescribeSystemStatus(status);
  return false;
}

}  // namespace

ArchiveStamper::ArchiveStamper(StampRun& run, StampEvents& events, FileSystem& fileSystem,
                               std::size_t archivesPerFlush, WalkAction action, LockWait lockWait)
    : run_(run),
      events_(events),
      fileSystem_(fileSystem),
      archivesPerFlush_(archivesPerFlush == 0 ? 1 : archivesPerFlush),
      action_(action),
      lockWait_(lockWait) {
  firmware::PutLibRevision(stampBytes_.data(), run.Revision);
}

ArchiveStamper::~ArchiveStamper() { FlushPending(); }

void ArchiveStamper::Fail(const std::string& path, const std::string& reason) {
  run_.ModifyFailed = 1;
  events_.CannotModify(path, reason);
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

// Never blocks: a process that holds a lock, shared or not, on an archive
// that any user may read would otherwise stall the run for as long as it
// likes. So the lock is tried again and again, and given up after a while.
SystemStatus ArchiveStamper::Lock(ArchiveFile& archive, const std::string& path, std::string& reason) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause = kFirstPause;
  bool told = false;
  for (;;) {
    const SystemStatus status = archive.TryLockExclusive();
    if (status.Ok() || !fileSystem_.IsLockHeldElsewhere(status)) return status;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= lockWait_.Limit) {
      reason = "another process held it locked for " + DurationText(lockWait_.Limit);
      return status;
    }
    if (!told && waited >= lockWait_.Notice) {
      events_.WaitingForLock(path);
      told = true;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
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
    case OpenFailure::ForeignLink:
      return;  // as a stamping run passes it over
    case OpenFailure::Failed:
      ++run_.ArchivesUnsearched;
      events_.CannotSearch(path, DescribeSystemStatus(opened.Status));
      return;
  }
  ++run_.ArchivesExamined;
  std::uint64_t length = 0;
  std::string reason;
  std::optional<std::uint64_t> comma;
  // The length the open saw: a listing holds no lock, so a second look would tell no more.
  if (!Succeeded(opened.Object->LengthAtOpen(length), reason) || !LengthWithinLimit(length, reason) ||
      !Succeeded(search_.Find(*opened.Object, comma), reason)) {
    ++run_.ArchivesUnsearched;
    events_.CannotSearch(path, reason);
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
  SystemStatus refused;
  if (opened.Failure == OpenFailure::Refused) {
    // Still read it: only an archive that holds a placeholder is worth a word.
    refused = opened.Status;
    opened = OpenArchive(*folder, name, ArchiveAccess::ReadOnly);
    writable = false;
  }
  switch (opened.Failure) {
    case OpenFailure::None:
      break;
    case OpenFailure::NotThere:
    case OpenFailure::Refused:
    case OpenFailure::ForeignLink:
      // Gone since the listing, or not ours to read: passed over as if it were not there.
      return;
    case OpenFailure::Failed:
      Fail(path, DescribeSystemStatus(opened.Status));
      return;
  }
  ++run_.ArchivesExamined;
  ArchiveFile& archive = *opened.Object;
  // Met again under another name while its stamp waits for the flush: the
  // search would find that stamp and pass the archive over, and should the
  // flush then fail, the stamp would go back with no name left to make it.
  if (writable && pendingFiles_.contains(archive.Identity())) FlushPending();
  std::string reason;
  // Searched under the lock, so that two runs cannot both find the same
  // placeholder and stamp it one after the other.
  if (writable) {
    const SystemStatus locked = Lock(archive, path, reason);
    if (!locked.Ok()) {
      Fail(path, reason.empty() ? DescribeSystemStatus(locked) : reason);
      return;
    }
  }
  std::uint64_t length = 0;
  std::optional<std::uint64_t> comma;
  if (!Succeeded(archive.Length(length), reason) || !LengthWithinLimit(length, reason) ||
      !Succeeded(search_.Find(archive, comma), reason)) {
    Fail(path, reason);
    return;
  }
  if (!comma) return;
  if (!writable) {
    Fail(path, "cannot be opened for writing: " + DescribeSystemStatus(refused));
    return;
  }
  if (!Succeeded(archive.WriteAt(*comma, stampBytes_.data(), stampBytes_.size()), reason)) {
    // Whatever part of the four bytes got written goes back.
    archive.WriteAt(*comma, kRevisionPlaceholder, sizeof kRevisionPlaceholder);
    Fail(path, reason);
    return;
  }
  // A process that pays no heed to the lock cut the archive short or added
  // to it meanwhile: the stamp may have landed in bytes that are no longer
  // the ones searched, or beyond the new end, where the write filled the gap
  // with zeros. It goes back, and the archive is named. Those zeros stay, as
  // does the length: nothing tells them from bytes the other process wrote.
  std::uint64_t lengthAfter = 0;
  if (!archive.Length(lengthAfter).Ok() || lengthAfter != length) {
    TakeStampBack(archive, *comma);
    Fail(path, "it changed length while it was being stamped");
    return;
  }
  // The flush needs the handle, not the lock: held until then, it would
  // keep other readers out for a whole batch where locks are mandatory
  // (Windows, CIFS). A failure to let go early costs only that; the close
  // lets go in any case.
  archive.Unlock();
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
    const SystemStatus onDisk = flushResults_[i];
    // A failing close can mean that the bytes never made it, as on a
    // network file system that writes back when the file is closed.
    const SystemStatus closed = stamp.File->Close();
    stamp.File.reset();
    if (onDisk.Ok() && closed.Ok()) {
      ++run_.FilesChanged;
      events_.Stamped(stamp.Path);
    } else {
      PutPlaceholderBack(stamp);
      Fail(stamp.Path, DescribeSystemStatus(onDisk.Ok() ? closed : onDisk));
    }
  }
}

// The placeholder goes back only over this run's own stamp, never over what
// another run may have written since; the bytes there were the placeholder
// when the stamp was written, so nothing of anyone else's is lost.
void ArchiveStamper::TakeStampBack(ArchiveFile& archive, std::uint64_t offset) {
  std::array<std::uint8_t, 4> current{};
  std::size_t got = 0;
  if (!archive.ReadAt(offset, current.data(), current.size(), got).Ok() || got != current.size() ||
      current != stampBytes_) {
    return;
  }
  archive.WriteAt(offset, kRevisionPlaceholder, sizeof kRevisionPlaceholder);
}

// The archive's handle is closed by now, so it is opened again by name and
// must still be the same file. Its lock was let go after the stamp, so it is
// taken again, with the same bounded wait: where locks are mandatory a write
// is refused while another process holds one, and the lock keeps the check
// for this run's stamp and the write together, out of the way of another
// run's search. Nothing more can be done where this fails too: the archive
// is named either way.
void ArchiveStamper::PutPlaceholderBack(const PendingStamp& stamp) {
  Opened<ArchiveFile> opened = stamp.Parent->OpenArchive(stamp.Name, ArchiveAccess::ReadWrite);
  if (opened.Failure != OpenFailure::None) return;
  ArchiveFile& archive = *opened.Object;
  std::string reason;
  if (!(archive.Identity() == stamp.Identity) || !Lock(archive, stamp.Path, reason).Ok()) return;
  TakeStampBack(archive, stamp.Offset);
  ArchiveFile* const one[] = {&archive};
  std::vector<SystemStatus> result;
  fileSystem_.FlushToDisk(one, result);
  archive.Close();
}

}  // namespace markarc
