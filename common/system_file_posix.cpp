// The file services on POSIX systems: flock, pread and pwrite, ftruncate,
// fsync, rename.
#include "common/system_file.h"

#include "common/system_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace fwcommon {
namespace {

SystemStatus Errno() { return {errno}; }

SystemStatus FlockRetrying(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return Errno();
  }
  return {};
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder that holds `path`, as a path.
std::string FolderOf(const char* path) {
  const std::string text(path);
  const std::size_t slash = text.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : text.substr(0, slash);
}

}  // namespace

std::string DescribeSystemStatus(SystemStatus status) { return DescribeSystemError({status.Code}); }

SystemStatus TryLockExclusive(NativeFile file) { return FlockRetrying(file, LOCK_EX | LOCK_NB); }

SystemStatus Unlock(NativeFile file) { return FlockRetrying(file, LOCK_UN); }

bool IsLockHeldElsewhere(SystemStatus status) { return status.Code == EWOULDBLOCK || status.Code == EAGAIN; }

SystemStatus FileLength(NativeFile file, std::uint64_t& length) {
  struct stat info {};
  if (fstat(file, &info) != 0) return Errno();
  length = static_cast<std::uint64_t>(info.st_size);
  return {};
}

SystemStatus ReadAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t length,
                    std::size_t& got) {
  got = 0;
  ssize_t n;
  do n = pread(file, data, length, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  if (n < 0) return Errno();
  got = static_cast<std::size_t>(n);
  return {};
}

SystemStatus WriteAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = pwrite(file, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno();
    if (n == 0) return {EIO};
    data += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

SystemStatus SetFileLength(NativeFile file, std::uint64_t length) {
  int rc;
  do rc = ftruncate(file, static_cast<off_t>(length));
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? SystemStatus{} : Errno();
}

SystemStatus FlushFile(NativeFile file) {
  int rc;
  do rc = fsync(file);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? SystemStatus{} : Errno();
}

namespace detail {
std::uint64_t ProcessNumber() { return static_cast<std::uint64_t>(getpid()); }
bool NameWasTaken(SystemStatus status) { return status.Code == EEXIST; }
}  // namespace detail

SystemFile::~SystemFile() {
  if (native_ >= 0) close(native_);
}

SystemFile::SystemFile(SystemFile&& other) noexcept : native_(other.native_) { other.native_ = -1; }

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) close(native_);
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

bool SystemFile::IsOpen() const { return native_ >= 0; }

// O_NONBLOCK: a named pipe opens without waiting for a writer, and is then
// refused as no regular file.
SystemFile::Opening SystemFile::Open(const char* path, FileAccess access) {
  Opening opening;
  const int flags = (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = OpenRetrying(path, flags);
  if (fd < 0) {
    opening.Status = Errno();
    opening.NotRegularFile = errno == EISDIR;
    return opening;
  }
  SystemFile file(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    opening.Status = Errno();
    return opening;
  }
  if (!S_ISREG(info.st_mode)) {
    opening.NotRegularFile = true;
    return opening;
  }
  // A file without any write bit is meant to stay as it is; root, whose
  // open succeeds regardless, must respect that too.
  if (access == FileAccess::ReadWrite && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    opening.Status = {EACCES};
    return opening;
  }
  const int fdFlags = fcntl(fd, F_GETFL);
  if (fdFlags < 0 || fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0) {
    opening.Status = Errno();
    return opening;
  }
  opening.File = std::move(file);
  return opening;
}

SystemFile::Opening SystemFile::CreateNew(const char* path) {
  Opening opening;
  const int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    opening.Status = Errno();
    return opening;
  }
  opening.File = SystemFile(fd);
  return opening;
}

// On Linux the descriptor is gone even when close reports EINTR; a retry
// could close a descriptor that another open has since been given.
SystemStatus SystemFile::Close() {
  if (native_ < 0) return {};
  const int fd = native_;
  native_ = -1;
  return close(fd) == 0 ? SystemStatus{} : Errno();
}

// The folder is flushed too, so that the rename itself outlasts a crash; it
// is done by then whatever that flush reports, so its failure goes unsaid.
SystemStatus ReplaceByRenaming(const char* from, const char* to) {
  if (rename(from, to) != 0) return Errno();
  const int folder = OpenRetrying(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    FlushFile(folder);
    close(folder);
  }
  return {};
}

SystemStatus RemoveFile(const char* path) { return unlink(path) == 0 ? SystemStatus{} : Errno(); }

}  // namespace fwcommon
