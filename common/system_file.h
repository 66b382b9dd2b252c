// Files changed in place or written anew, on POSIX systems and on Windows:
// exclusive locks that never wait, positioned reads and writes, a change of
// length and a flush to disk on an open file; a new file put in place of
// another by renaming it.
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
  // Creates a new file beside `path`, in the same folder, named `path` with
  // ".tmp-" and a number of this process's own behind it; `name` gets its name.
  static Opening CreateBeside(const std::string& path, std::string& name);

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

namespace detail {
std::uint64_t ProcessNumber();
// CreateNew failed because a file of that name exists.
bool NameWasTaken(SystemStatus status);
}  // namespace detail

}  // namespace fwcommon
