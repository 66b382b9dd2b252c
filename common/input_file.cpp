#include "common/input_file.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <utility>

#ifdef _WIN32
#define FWCOMMON_FSTAT _fstat64
#define FWCOMMON_STAT_T struct _stat64
#define FWCOMMON_FILENO _fileno
#define FWCOMMON_ISDIR(m) (((m) & _S_IFMT) == _S_IFDIR)
#define FWCOMMON_ISREG(m) (((m) & _S_IFMT) == _S_IFREG)
#else
#define FWCOMMON_FSTAT fstat
#define FWCOMMON_STAT_T struct stat
#define FWCOMMON_FILENO fileno
#define FWCOMMON_ISDIR(m) S_ISDIR(m)
#define FWCOMMON_ISREG(m) S_ISREG(m)
#endif

namespace fwcommon {
namespace {

#ifdef _WIN32
// Windows has no named pipes among its files: an open never waits.
FileHandle OpenStream(const char* path) { return FileHandle(std::fopen(path, "rb")); }

// Windows refuses to open a folder as "Permission denied"; it is a folder all
// the same. (The C runtime's stat fails on a path that ends in a slash.)
bool IsFolder(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A name that Windows cannot hold (with '?' or '*') is one that no file has,
// as markarc tells ERROR_INVALID_NAME: the same words as on other systems.
SystemError OpenError(const char* path) {
  const SystemError error = LastErrno();
  if (IsFolder(path)) return SystemError{EISDIR};
  return error.Code == EINVAL ? SystemError{ENOENT} : error;
}
#else
// A plain open of a named pipe waits until some program opens it for
// writing, for good if none ever does. Opened without waiting, it has no
// writer or the one that was there; clearing the flag right after makes every
// read wait for the writer's bytes again, and a pipe without a writer reads
// as empty. Regular files and devices read as they always do.
FileHandle OpenStream(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* f = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "rb");
  if (f == nullptr) {
    const int why = errno;
    close(fd);
    errno = why;
  }
  return FileHandle(f);
}

// open() tells a folder by its error already where it refuses one.
SystemError OpenError(const char*) { return LastErrno(); }
#endif

}  // namespace

OpenedFile OpenFileForReading(const char* path) {
  errno = 0;
  FileHandle f = OpenStream(path);
  if (!f) return {nullptr, OpenError(path)};
  FWCOMMON_STAT_T info{};
  if (FWCOMMON_FSTAT(FWCOMMON_FILENO(f.get()), &info) == 0 && FWCOMMON_ISDIR(info.st_mode)) {
    return {nullptr, SystemError{EISDIR}};
  }
  return {std::move(f), {}};
}

std::optional<std::uint64_t> RegularFileLength(std::FILE* f) {
  FWCOMMON_STAT_T info{};
  if (FWCOMMON_FSTAT(FWCOMMON_FILENO(f), &info) != 0 || !FWCOMMON_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace fwcommon
