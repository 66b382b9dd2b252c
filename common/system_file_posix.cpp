// The file services on POSIX systems: flock, pread and pwrite, ftruncate,
// fsync, rename; on Linux O_TMPFILE and linkat for a new file that has no
// name until it is whole.
#include "common/system_file.h"

#include "common/system_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// The folder is flushed too, so that a rename or a new name outlasts a
// crash; it is done by then whatever that flush reports, so its failure goes
// unsaid.
void FlushFolderOf(const std::string& path) {
  const int folder = OpenRetrying(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    FlushFile(folder);
    close(folder);
  }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name that `path`, a symbolic link, leads to, as a path: a relative
// target counts from the link's folder.
SystemStatus LinkTarget(const std::string& path, std::string& target) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return Errno();
    if (static_cast<std::size_t>(n) < text.size()) {
      target.assign(text.data(), static_cast<std::size_t>(n));
      break;
    }
    if (text.size() > PATH_MAX) return {ENAMETOOLONG};
    text.resize(text.size() * 2);
  }
  if (target.empty() || target.front() == '/') return {};
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
  return {};
}

// Follows the links that `path` names, one by one, to a name that is no
// link: a file, or nothing yet.
SystemStatus FollowLinks(const std::string& path, std::string& end) {
  end = path;
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat info {};
    if (lstat(end.c_str(), &info) != 0) return errno == ENOENT ? SystemStatus{} : Errno();
    if (!S_ISLNK(info.st_mode)) return {};
    std::string target;
    if (const SystemStatus status = LinkTarget(end, target); !status.Ok()) return status;
    end = std::move(target);
  }
  return {ELOOP};
}

OutputKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return OutputKind::File;
  if (S_ISCHR(mode) || S_ISFIFO(mode)) return OutputKind::Stream;
  if (S_ISDIR(mode)) return OutputKind::Folder;
  if (S_ISBLK(mode)) return OutputKind::BlockDevice;
  return OutputKind::Other;
}

// A stream is opened without O_NONBLOCK: a FIFO waits for its reader, as it
// does for any writer. What it is is asked again of the open file, since
// the path may have changed since it was looked at.
void OpenStream(const std::string& path, OutputPlace& place) {
  const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    place.Status = Errno();
    return;
  }
  SystemFile stream = SystemFile::Own(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    place.Status = Errno();
    return;
  }
  place.Kind = KindOf(info.st_mode);
  if (place.Kind == OutputKind::File) place.Kind = OutputKind::Other;  // no regular file is written through
  if (place.Kind == OutputKind::Stream) place.Stream = std::move(stream);
}

// The file system refused an unnamed file (O_TMPFILE): an old kernel, or a
// file system without it.
bool UnnamedFileRefused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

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

SystemStatus SystemFile::Append(const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(native_, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno();
    if (n == 0) return {EIO};
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

// The owner first: a change of owner clears the set-user-ID bits, which the
// mode then gives back. Only root may give a file away, so a refusal of
// that is no failure; the group alone may still be the model's.
SystemStatus SystemFile::TakeOwnerAndModeOf(const SystemFile& model) {
  struct stat info {};
  if (fstat(model.native_, &info) != 0) return Errno();
  if (fchown(native_, info.st_uid, info.st_gid) != 0) {
    if (errno != EPERM) return Errno();
    if (fchown(native_, static_cast<uid_t>(-1), info.st_gid) != 0 && errno != EPERM) return Errno();
  }
  if (fchmod(native_, info.st_mode & 07777) != 0) return Errno();
  return {};
}

// On Linux the descriptor is gone even when close reports EINTR; a retry
// could close a descriptor that another open has since been given.
SystemStatus SystemFile::Close() {
  if (native_ < 0) return {};
  const int fd = native_;
  native_ = -1;
  return close(fd) == 0 ? SystemStatus{} : Errno();
}

SystemStatus ReplaceByRenaming(const char* from, const char* to) {
  if (rename(from, to) != 0) return Errno();
  FlushFolderOf(to);
  return {};
}

SystemStatus RemoveFile(const char* path) { return unlink(path) == 0 ? SystemStatus{} : Errno(); }

// The path is looked at through its links first, as the open will see it:
// a link to a device or a FIFO (/dev/stdout among them, whose links in /proc
// name no path) is written through. Only a regular file is followed link by
// link, to the name that a new file is renamed to, and that name must lead
// to the very file the path leads to.
OutputPlace FindOutputPlace(const std::string& path) {
  OutputPlace place;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      place.Status = Errno();
      return place;
    }
    place.Status = FollowLinks(path, place.Path);
    return place;
  }
  place.Kind = KindOf(info.st_mode);
  if (place.Kind == OutputKind::Stream) {
    OpenStream(path, place);
    return place;
  }
  if (place.Kind != OutputKind::File) return place;
  if (place.Status = FollowLinks(path, place.Path); !place.Status.Ok()) return place;
  struct stat end {};
  if (lstat(place.Path.c_str(), &end) != 0 || !SameFile(info, end)) place.Kind = OutputKind::Other;
  return place;
}

// --- A new file in the place of another -------------------------------------

ReplacementFile::~ReplacementFile() {
  if (Named()) unlink(temporary_.c_str());
}

SystemStatus ReplacementFile::Create(const std::string& path) {
  path_ = path;
  const std::string folder = FolderOf(path);
  RemoveStaleTemporaries(folder);
#ifdef O_TMPFILE
  const int fd = OpenRetrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    file_ = SystemFile::Own(fd);
    // Held from the start: once it has a name, a cleaner must see it live.
    // Where the file system has no locks, no cleaner can take one either,
    // and leaves the file alone.
    file_.TryLockExclusive();
    return {};
  }
  if (!UnnamedFileRefused(errno)) return Errno();
#endif
  return CreateNamed();
}

// The lock can only be taken once the file exists: in between, a cleaner
// may have taken it and removed the file. So the name must still lead to
// the file once it is held; else the next name is tried. A file system
// without locks refuses the cleaner's lock as well as ours, and the file
// is kept then.
SystemStatus ReplacementFile::CreateNamed() {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = detail::TemporaryName(path_, attempt);
    SystemFile::Opening created = SystemFile::CreateNew(name.c_str());
    if (detail::NameWasTaken(created.Status)) continue;
    if (!created.Status.Ok()) return created.Status;
    if (IsLockHeldElsewhere(created.File.TryLockExclusive())) continue;  // a cleaner has it, and removes it
    struct stat opened {}, named {};
    if (fstat(created.File.Native(), &opened) != 0) return Errno();
    if (lstat(name.c_str(), &named) != 0 || !SameFile(opened, named)) continue;
    file_ = std::move(created.File);
    temporary_ = name;
    return {};
  }
  return {EEXIST};
}

// linkat with AT_EMPTY_PATH needs a privilege that few processes have; the
// descriptor's link in /proc does the same for any process.
SystemStatus ReplacementFile::GiveName() {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = detail::TemporaryName(path_, attempt);
#ifdef AT_EMPTY_PATH
    if (linkat(file_.Native(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
      temporary_ = name;
      return {};
    }
    if (errno == EEXIST) continue;
#endif
    const std::string self = "/proc/self/fd/" + std::to_string(file_.Native());
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = name;
      return {};
    }
    if (errno != EEXIST) return Errno();
  }
  return {EEXIST};
}

// The file stays open and held until it has taken its place, so that no
// cleaner can take it for litter in between.
SystemStatus ReplacementFile::PutInPlace() {
  if (const SystemStatus status = file_.Flush(); !status.Ok()) return status;
  if (!Named()) {
    if (const SystemStatus status = GiveName(); !status.Ok()) return status;
  }
  if (const SystemStatus status = ReplaceByRenaming(temporary_.c_str(), path_.c_str()); !status.Ok()) return status;
  temporary_.clear();
  return file_.Close();
}

// A stale file is one whose lock can be had. It is removed only while that
// lock is held and its name still leads to it, so that no live writer's
// file is ever taken, not even one made in between under the same name.
void RemoveStaleTemporaries(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return;
  const int at = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name)) continue;
    int fd;
    do fd = openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) continue;
    SystemFile candidate = SystemFile::Own(fd);
    struct stat opened {}, named {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (!candidate.TryLockExclusive().Ok()) continue;
    if (fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) continue;
    unlinkat(at, name.c_str(), 0);
  }
  closedir(listing);
}

}  // namespace fwcommon
