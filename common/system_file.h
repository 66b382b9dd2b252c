// Files changed in place or written anew, on POSIX systems and on Windows:
// exclusive locks that never wait, positioned reads and writes, a change of
// length and a flush to disk on an open file; what an output path names
// (a file, a stream, something never written); a new file put in place of
// another by renaming it, and the temporary files of runs that were killed
// cleared away.
//
// The services on an open file take the platform's own handle, so that a
// program with file objects of its own (markarc's archives) uses them as
// they are; SystemFile owns such a handle for a program that has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fwcommon {

// What a system call reported: zero for success, else errno (POSIX) or
// GetLastError() (Windows).
struct SystemStatus {
  int Code = 0;
  bool Ok() const { return Code == 0; }
};

// The system's own words for a failure, such as "Permission denied". On
// Windows the failures a user meets most are told in the C runtime's words,
// the very words of the POSIX build.
std::string DescribeSystemStatus(SystemStatus status);

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;    // a file descriptor
#endif

// An exclusive lock on the whole file, taken only if no other process holds
// a lock on it now; never waits.
SystemStatus TryLockExclusive(NativeFile file);
SystemStatus Unlock(NativeFile file);
// True when `status`, from TryLockExclusive, means that another process
// holds a lock on the file, so that a later try may succeed.
bool IsLockHeldElsewhere(SystemStatus status);

SystemStatus FileLength(NativeFile file, std::uint64_t& length);
// Up to `length` bytes from `offset`; `got` is 0 at the end of the file.
SystemStatus ReadAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t length,
                    std::size_t& got);
// All `length` bytes at `offset`, or a failure (some may have been written).
SystemStatus WriteAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t length);
// Cuts the file to `length` bytes, or extends it with zero bytes.
SystemStatus SetFileLength(NativeFile file, std::uint64_t length);
// Brings the file's written bytes to disk.
SystemStatus FlushFile(NativeFile file);

enum class FileAccess { Read, ReadWrite };

// An open regular file, closed (and so unlocked) when destroyed.
class SystemFile {
 public:
  struct Opening;

  SystemFile() = default;
  ~SystemFile();
  SystemFile(SystemFile&& other) noexcept;
  SystemFile& operator=(SystemFile&& other) noexcept;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  // Opens an existing regular file by path; never creates or truncates it.
  // A file that carries no write permission at all is refused for writing,
  // even where the user could override that (root, an administrator).
  static Opening Open(const char* path, FileAccess access);
  // Creates `path`, which must not exist yet, for reading and writing.
  static Opening CreateNew(const char* path);

  // Takes over a handle opened by the platform's own call.
  static SystemFile Own(NativeFile native) { return SystemFile(native); }

  bool IsOpen() const;
  NativeFile Native() const { return native_; }

  SystemStatus TryLockExclusive() { return fwcommon::TryLockExclusive(native_); }
  SystemStatus Unlock() { return fwcommon::Unlock(native_); }
  SystemStatus Length(std::uint64_t& length) const { return FileLength(native_, length); }
  SystemStatus ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length, std::size_t& got) const {
    return fwcommon::ReadAt(native_, offset, data, length, got);
  }
  SystemStatus WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
    return fwcommon::WriteAt(native_, offset, data, length);
  }
  SystemStatus SetLength(std::uint64_t length) { return SetFileLength(native_, length); }
  SystemStatus Flush() { return FlushFile(native_); }
  // All `length` bytes where the file stands, as a stream is written.
  SystemStatus Append(const std::uint8_t* data, std::size_t length);
  // Gives this file the owner (where the system lets this process) and the
  // permissions of `model`: a new file that takes the place of `model`.
  SystemStatus TakeOwnerAndModeOf(const SystemFile& model);
  // Closes the file and reports how that went: a failing close can mean that
  // written bytes never arrived.
  SystemStatus Close();

 private:
  explicit SystemFile(NativeFile native) : native_(native) {}

#ifdef _WIN32
  NativeFile native_ = reinterpret_cast<NativeFile>(-1);  // INVALID_HANDLE_VALUE
#else
  NativeFile native_ = -1;
#endif
};

struct SystemFile::Opening {
  SystemFile File;              // open exactly when Status is Ok and NotRegularFile false
  SystemStatus Status;
  bool NotRegularFile = false;  // a folder, a pipe, a device: opened by no one here
};

// Puts the file `from` in the place of `to`, which it replaces if it exists,
// by renaming: a reader of `to` sees the old file or the new one, never a
// mix. Both must be in the same folder.
SystemStatus ReplaceByRenaming(const char* from, const char* to);
SystemStatus RemoveFile(const char* path);

// What an output path names, and so how a tool may write it.
enum class OutputKind {
  File,         // a regular file, or nothing yet: replaced by renaming a new file over it
  Stream,       // a character device or a FIFO (on Windows a device such as NUL or a pipe): written directly
  Folder,
  BlockDevice,  // a disk or a volume, which a tool that writes files never writes
  Other,        // a socket; on Windows a reparse point that is no symbolic link
};

// Where the bytes of an output go. Symbolic links are followed to the file
// they lead to, a relative target counted from its link's folder; a link
// that leads nowhere yet leads to the file it names, which is then made.
struct OutputPlace {
  OutputKind Kind = OutputKind::File;
  std::string Path;     // File: the file at the end of the links
  SystemFile Stream;    // Stream: open for writing (a FIFO once a reader has come)
  SystemStatus Status;  // why the path could not be looked at or opened; Kind is then meaningless
};
OutputPlace FindOutputPlace(const std::string& path);

// A new file that takes the place of `path` once it is whole: written in
// the same folder and renamed over `path`. On Linux it has no name at all
// until then (O_TMPFILE) where the file system allows it; else, and on
// Windows, it is named `path`.tmp-PID-N. Either way it is held (a lock on
// Linux, a handle that shares no deletion on Windows) for as long as its
// writer lives, so that RemoveStaleTemporaries tells it from one whose
// writer has gone. Destroyed before PutInPlace, it is removed.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Clears the folder of stale temporary files first.
  SystemStatus Create(const std::string& path);
  SystemFile& File() { return file_; }
  bool Named() const { return !temporary_.empty(); }
  // Brings the file to disk, gives it its temporary name if it has none,
  // renames it over `path` and closes it.
  SystemStatus PutInPlace();

 private:
  SystemStatus CreateNamed();
#ifndef _WIN32
  SystemStatus GiveName();  // an unnamed file's temporary name, just before the rename
#endif

  std::string path_;
  std::string temporary_;
  SystemFile file_;
};

// Removes from `folder` every temporary file of ReplacementFile (a name
// that ends in ".tmp-" and two numbers joined by '-') whose writer is gone:
// one that is not held. A file held by a live writer is kept, whatever
// process number its name carries. Best effort: what cannot be looked at is
// left alone.
void RemoveStaleTemporaries(const std::string& folder);

// A name that a ReplacementFile of some run may have had: a name of the
// folder, without the folder.
bool IsTemporaryName(const std::string& name);

// The folder that holds `path`, as a path ("." for a bare name).
std::string FolderOf(const std::string& path);

namespace detail {
std::uint64_t ProcessNumber();
// CreateNew failed because a file of that name exists.
bool NameWasTaken(SystemStatus status);
// `path`.tmp-PID-N.
std::string TemporaryName(const std::string& path, unsigned attempt);
}  // namespace detail

}  // namespace fwcommon
