// The file and folder services the stamper needs, behind one small interface
// with a POSIX and a Win32 implementation: folders opened by handle and
// listed with their entries' kinds, archives opened for stamping in place
// with a lock, positioned reads and writes, flushing to disk, and a lock on
// the start folder that keeps a second run out.
//
// Folders are reached through the handle of the folder above them, never by
// a path, so the length of a path never matters; paths exist only as text
// for the user to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/system_file.h"

namespace markarc {

// What a system call reported, and the system's own words for it.
using fwcommon::DescribeSystemStatus;
using fwcommon::SystemStatus;

// Which file or folder a handle reaches, whatever name led there: device and
// inode number, or volume serial number and file id. A Windows file id has
// 128 bits, since ReFS does not keep the 64-bit file index unique.
struct FileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;      // the inode number; the low half of a Windows file id
  std::uint64_t IndexHigh = 0;  // the high half of a Windows file id; zero elsewhere
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>((id.Index * kMix ^ id.IndexHigh) * kMix ^ id.Volume);
  }
};

enum class EntryKind {
  Folder,       // a real folder, never a link or junction to one
  RegularFile,  // a plain file, never a link to one
  Other,        // links, junctions, mount points, pipes, devices, sockets: never walked into nor stamped
};

struct FolderEntry {
  // The name as the folder's Open calls take it back: its bytes on POSIX
  // systems; on Windows the UTF-16 name in WTF-8, which is its UTF-8 where
  // it has one and also carries a lone surrogate exactly.
  std::string Name;
  EntryKind Kind = EntryKind::Other;
};

// `name`, an entry's Name, as messages show it: on Windows each lone
// surrogate becomes U+FFFD, so that messages stay UTF-8; elsewhere the name.
std::string ShownName(std::string_view name);

// Why an open did not succeed; the walk treats the first three differently.
enum class OpenFailure {
  None,
  NotThere,     // gone, or no longer of the kind the listing showed (a link now, a pipe)
  Refused,      // no right to open it so
  Failed,       // the system could not: out of handles, an I/O error, a name too long
  ForeignLink,  // the start path leads through a symbolic link of another user
};

// A symbolic link on the start path that belongs to neither root nor the
// user running the program.
struct ForeignLink {
  std::string Path;         // the link, as reached from the path typed
  std::uint64_t Owner = 0;  // its owner's user id
};

template <class T>
struct Opened {
  std::unique_ptr<T> Object;  // set exactly when Failure is None
  OpenFailure Failure = OpenFailure::None;
  SystemStatus Status;
  ForeignLink Link{};  // with OpenFailure::ForeignLink: the link not followed
};

// A run of an archive's bytes that may hold anything but zeros; the bytes
// between such runs are holes, which read as zeros.
struct DataExtent {
  std::uint64_t Start = 0;
  std::uint64_t End = 0;  // equal to Start: no data at or after the offset asked for
};

enum class ArchiveAccess { ReadOnly, ReadWrite };

// An archive opened by name in its folder. Destroying it closes it (and so
// releases its lock) without a report; Close() reports.
class ArchiveFile {
 public:
  virtual ~ArchiveFile() = default;

  virtual FileIdentity Identity() const = 0;
  // The platform's handle (a file descriptor, a HANDLE), for flushing many at once.
  virtual std::intptr_t NativeHandle() const = 0;

  // An exclusive lock on the whole archive, taken only if no other process
  // holds a lock on it now (FileSystem::IsLockHeldElsewhere tells that
  // failure apart); never waits. Runs that stamp the same archive take turns
  // at it.
  virtual SystemStatus TryLockExclusive() = 0;

  // Lets the lock go while the archive stays open.
  virtual SystemStatus Unlock() = 0;

  // The archive's length now.
  virtual SystemStatus Length(std::uint64_t& length) = 0;

  // The length the archive had when it was opened, where the open looked at
  // it; else its length now.
  virtual SystemStatus LengthAtOpen(std::uint64_t& length) { return Length(length); }

  // The first run of data at or after `from`. Where the system cannot tell
  // holes from data, or the archive had none when it was opened, the whole
  // rest of the archive is one run.
  virtual SystemStatus NextDataExtent(std::uint64_t from, DataExtent& extent) {
    extent = {from, UINT64_MAX};
    return {};
  }

  // Up to `length` bytes from `offset`; `got` is 0 at the end of the file.
  virtual SystemStatus ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                              std::size_t& got) = 0;

  // All `length` bytes at `offset`, or a failure (some may have been written).
  virtual SystemStatus WriteAt(std::uint64_t offset, const std::uint8_t* data,
                               std::size_t length) = 0;

  virtual SystemStatus Close() = 0;
};

enum class RunLockResult {
  Locked,         // held until the folder is closed
  // Held until the folder is closed, but against runs of this login session
  // only: the system refused this process a lock that every session sees
  // (Windows); the status says why.
  LockedForThisSessionOnly,
  HeldElsewhere,  // another run holds it
  Failed,         // the system could not lock; see the status
};

// A folder opened as a handle.
class Folder {
 public:
  virtual ~Folder() = default;

  virtual FileIdentity Identity() const = 0;

  // Every entry but "." and "..", in the order the system delivers them. A
  // listing that breaks off part-way reports the failure and keeps what it
  // delivered before.
  virtual SystemStatus List(std::vector<FolderEntry>& entries) = 0;

  // Opens `name`, an entry of this folder, without following a link.
  virtual Opened<Folder> OpenSubfolder(std::string_view name) = 0;

  // Opens `name`, an entry of this folder, without following a link, and
  // only if it is a plain file. Opening for writing never truncates, and is
  // refused when the archive carries no write permission at all, even where
  // an administrator could override that.
  virtual Opened<ArchiveFile> OpenArchive(std::string_view name, ArchiveAccess access) = 0;

  // Keeps a second run on this folder out for as long as this handle stays
  // open, whichever user or login session started it. Does not wait.
  virtual RunLockResult LockAgainstOtherRuns(SystemStatus& status) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The folder the user named, as typed. On POSIX systems a symbolic link
  // on the way is followed only where it belongs to root or to the user
  // running the program: the link named, a link among the folders above it
  // and a link that a link's target leads through alike. Any other gives
  // OpenFailure::ForeignLink, and nothing is opened. (Windows follows links
  // as it resolves the path.)
  virtual Opened<Folder> OpenStartFolder(const std::string& path) = 0;

  // Brings the written bytes of every archive in `archives` to disk.
  // results[i] tells whether archives[i] is known to be there.
  virtual void FlushToDisk(std::span<ArchiveFile* const> archives,
                           std::vector<SystemStatus>& results) = 0;

  // How many handles the process may hold open at once.
  virtual std::size_t HandleLimit() const = 0;

  // True when `status` means the process ran out of handles, so that closing
  // some of them lets the open succeed.
  virtual bool IsOutOfHandles(SystemStatus status) const = 0;

  // True when `status`, from ArchiveFile::TryLockExclusive, means that
  // another process holds a lock on the archive, so that a later try may
  // succeed.
  virtual bool IsLockHeldElsewhere(SystemStatus status) const = 0;
};

// The file system of the machine the program runs on.
FileSystem& SystemFileSystem();

}  // namespace markarc
