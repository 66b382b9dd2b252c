// Stamping a revision number into the library version records of the static
// libraries (".a" archives): each archive is patched in place, four bytes of
// it, under a lock, and the stamps are brought to disk a batch at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "markarc/file_system.h"
#include "markarc/placeholder_scan.h"

namespace markarc {

// The run state shared by the dialogue and the walk: one instance per run.
struct StampRun {
  std::int32_t Revision = 0;       // set by the dialogue, only read by the walk
  std::int32_t FilesChanged = 0;   // archives stamped, their stamp known to be on disk
  std::uint32_t ModifyFailed = 0;  // 1 once an archive with a placeholder could not be stamped
  std::int32_t FoldersUnlisted = 0;   // folders that could not be listed, or not wholly
  std::int64_t FoldersWalked = 0;     // folders listed so far, the start included
  std::int64_t ArchivesExamined = 0;  // archives opened and searched so far
  // Only when the placeholders are listed rather than stamped:
  std::int64_t PlaceholdersFound = 0;   // archives that hold a placeholder
  std::int32_t ArchivesUnsearched = 0;  // archives that could not be opened or read
};

// What the walk does with each archive: stamp it, or only tell whether it
// holds a placeholder (opened for reading alone, never locked nor written).
enum class WalkAction { Stamp, ListPlaceholders };

// What the walk tells its caller while it goes. Every call comes after the
// run state has been brought up to date.
class StampEvents {
 public:
  virtual ~StampEvents() = default;

  // An archive that holds a placeholder, or may hold one, was not stamped;
  // it is as it was. `reason` says why: the system's failure, or what it
  // does not tell (the lock held too long, an archive too large, one
  // changed while it was stamped).
  virtual void CannotModify(const std::string& archivePath, const std::string& reason) = 0;

  // A folder whose entries could not be listed, or not all of them.
  virtual void CannotList(const std::string& folderPath, const std::string& reason) = 0;

  // An archive whose stamp is on disk.
  virtual void Stamped(const std::string& archivePath) { static_cast<void>(archivePath); }

  // Listing only: an archive that holds a placeholder.
  virtual void HoldsPlaceholder(const std::string& archivePath) { static_cast<void>(archivePath); }

  // Listing only: an archive that could not be opened or read, so whether it
  // holds a placeholder is not known; `reason` as for CannotModify.
  virtual void CannotSearch(const std::string& archivePath, const std::string& reason) {
    static_cast<void>(archivePath);
    static_cast<void>(reason);
  }

  // Another process has held the archive's lock for a while; the run waits on.
  virtual void WaitingForLock(const std::string& archivePath) { static_cast<void>(archivePath); }

  // Another folder or archive has been dealt with.
  virtual void Progress(const StampRun& run) { static_cast<void>(run); }
};

// How long the run waits for an archive's lock while another process holds
// it: it says so once the wait passes Notice, and gives the archive up once
// it passes Limit.
struct LockWait {
  std::chrono::milliseconds Notice{1000};
  std::chrono::milliseconds Limit{10000};
};

// Archives of this length or more are refused, as the other tools refuse
// images: no library comes near it, and a sparse file of any length costs
// nothing to make.
inline constexpr std::uint64_t kLargestArchive = (std::uint64_t{1} << 31) - 1;

// Stamps archives one by one as the walk meets them. An archive is opened
// for reading and writing (never truncated) and locked; it is searched
// under the lock, its placeholder's four bytes are written with one
// positioned write, and its length is checked again; then the lock is let
// go. The written archives stay open until a batch of them has been brought
// to disk together; only then are they counted. An archive met again under
// another name brings the batch to disk first.
//
// A failure at any step leaves the archive as it was and names it. When the
// flush or the close of a written archive fails, or its length changed
// while it was stamped, its placeholder is written back (if the archive
// still holds this run's stamp) before it is named.
class ArchiveStamper {
 public:
  // At most `archivesPerFlush` written archives wait, open, for their flush.
  // With WalkAction::ListPlaceholders nothing is ever written: StampArchive
  // only searches the archive and reports what it found.
  ArchiveStamper(StampRun& run, StampEvents& events, FileSystem& fileSystem,
                 std::size_t archivesPerFlush, WalkAction action = WalkAction::Stamp,
                 LockWait lockWait = {});
  // Brings whatever is still waiting to disk, as Finish() does.
  ~ArchiveStamper();
  ArchiveStamper(const ArchiveStamper&) = delete;
  ArchiveStamper& operator=(const ArchiveStamper&) = delete;

  // Stamps the archive `name` in `folder`; `path` is how the user knows it.
  void StampArchive(const std::shared_ptr<Folder>& folder, std::string_view name,
                    const std::string& path);

  // Brings the stamps written so far to disk and closes their archives.
  // Called when the walk is out of handles and at the end.
  void FlushPending();

  // The end of the run: every stamp is on disk, or its archive has been named.
  void Finish() { FlushPending(); }

 private:
  struct PendingStamp {
    std::unique_ptr<ArchiveFile> File;
    std::shared_ptr<Folder> Parent;  // to reopen the archive should its stamp go back
    std::string Name;
    std::string Path;
    FileIdentity Identity;
    std::uint64_t Offset = 0;
  };

  Opened<ArchiveFile> OpenArchive(Folder& folder, std::string_view name, ArchiveAccess access);
  void ListArchive(Folder& folder, std::string_view name, const std::string& path);
  SystemStatus Lock(ArchiveFile& archive, const std::string& path, std::string& reason);
  void Fail(const std::string& path, const std::string& reason = std::string());
  void PutPlaceholderBack(const PendingStamp& stamp);
  void TakeStampBack(ArchiveFile& archive, std::uint64_t offset);

  StampRun& run_;
  StampEvents& events_;
  FileSystem& fileSystem_;
  const std::size_t archivesPerFlush_;
  const WalkAction action_;
  const LockWait lockWait_;
  std::array<std::uint8_t, 4> stampBytes_{};
  PlaceholderSearch search_;
  std::vector<PendingStamp> pending_;
  // The archives that pending_ holds: one met again under another name (a
  // hard link) must not be searched while its stamp may still be taken back.
  std::unordered_set<FileIdentity, FileIdentityHash> pendingFiles_;
  std::vector<SystemStatus> flushResults_;
};

}  // namespace markarc
