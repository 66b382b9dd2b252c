#include "markarc/archive_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace markarc {
namespace {

#ifdef _WIN32
constexpr int kCreateFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
constexpr int kPrivateMode = _S_IREAD | _S_IWRITE;
int OpenFile(const char* path, int flags, int mode) { return _open(path, flags, mode); }
int CloseDescriptor(int fd) { return _close(fd); }
long ProcessId() { return _getpid(); }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
#else
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int kPrivateMode = S_IRUSR | S_IWUSR;
int OpenFile(const char* path, int flags, int mode) { return open(path, flags, mode); }
int CloseDescriptor(int fd) { return close(fd); }
long ProcessId() { return static_cast<long>(getpid()); }
bool IsSeparator(char c) { return c == '/'; }
#endif

bool SystemWriteAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
#ifdef _WIN32
    const unsigned chunk = length > 0x40000000u ? 0x40000000u : static_cast<unsigned>(length);
    const int put = _write(fd, data, chunk);
#else
    const ssize_t put = write(fd, data, length);
#endif
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

bool SystemFlushToDisk(int fd) {
#ifdef _WIN32
  return _commit(fd) == 0;
#else
  return fsync(fd) == 0;
#endif
}

bool SystemCloseFile(int fd) { return CloseDescriptor(fd) == 0; }

bool SystemRenameOver(const char* fromPath, const char* toPath) {
  std::error_code ec;
  std::filesystem::rename(fromPath, toPath, ec);
  return !ec;
}

const RewriteOps kSystemRewriteOps{SystemWriteAll, SystemFlushToDisk, SystemCloseFile,
                                   SystemRenameOver};

// The folder part of a path, separator included, so that the temporary file
// lands beside the file it replaces (a rename cannot cross file systems).
std::string FolderPrefixOf(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return path.substr(0, i);
  }
  return std::string();
}

struct TempFile {
  std::string Path;
  int Fd = -1;
};

// A short name of our own rather than one derived from the archive's name,
// which could push a long name past the system's limit for one entry.
bool CreateTempFileBeside(const std::string& path, TempFile& temp) {
  const std::string prefix = FolderPrefixOf(path) + kTempNamePrefix + std::to_string(ProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.Path = prefix + "-" + std::to_string(attempt) + kTempNameSuffix;
    temp.Fd = OpenFile(temp.Path.c_str(), kCreateFlags, kPrivateMode);
    if (temp.Fd >= 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// The new file must not widen or narrow who may use the archive.
bool CopyOwnerAndMode([[maybe_unused]] int fd, [[maybe_unused]] const std::string& path) {
#ifdef _WIN32
  return true;
#else
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  // Only a privileged process may hand a file to another owner; for everyone
  // else the new file simply belongs to them, as any rewrite would.
  if (fchown(fd, info.st_uid, info.st_gid) != 0 && errno != EPERM) return false;
  return fchmod(fd, info.st_mode & 07777) == 0;
#endif
}

}  // namespace

const RewriteOps& SystemRewriteOps() { return kSystemRewriteOps; }

bool IsFileWritable(const std::string& path) {
  std::error_code ec;
  const auto perms = std::filesystem::status(path, ec).permissions();
  if (ec) return false;
  using std::filesystem::perms;
  if ((perms & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none) {
    return false;
  }
  // Opened without truncation and closed at once: nothing on disk changes.
#ifdef _WIN32
  const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
#endif
  if (fd < 0) return false;
  CloseDescriptor(fd);
  return true;
}

bool ReplaceFileContents(const std::string& path, const std::uint8_t* data, std::size_t length,
                         const RewriteOps& ops) {
  TempFile temp;
  if (!CreateTempFileBeside(path, temp)) return false;
  bool ok = CopyOwnerAndMode(temp.Fd, path) && ops.WriteAll(temp.Fd, data, length) &&
            ops.FlushToDisk(temp.Fd);
  // Closed exactly once whatever happened before; a failing close can mean
  // the bytes never made it.
  ok = ops.CloseFile(temp.Fd) && ok;
  ok = ok && ops.RenameOver(temp.Path.c_str(), path.c_str());
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(temp.Path, ec);
    return false;
  }
  // The folder is not synced: after a crash the name shows either the old
  // archive or the new one, both whole, which is all the rewrite promises.
  return true;
}

}  // namespace markarc
