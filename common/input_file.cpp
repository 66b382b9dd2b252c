#include "common/input_file.h"

#include <sys/stat.h>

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

FileHandle OpenFileForReading(const char* path) {
  FileHandle f(std::fopen(path, "rb"));
  if (!f) return f;
  FWCOMMON_STAT_T info{};
  if (FWCOMMON_FSTAT(FWCOMMON_FILENO(f.get()), &info) == 0 && FWCOMMON_ISDIR(info.st_mode)) f.reset();
  return f;
}

std::optional<std::uint64_t> RegularFileLength(std::FILE* f) {
  FWCOMMON_STAT_T info{};
  if (FWCOMMON_FSTAT(FWCOMMON_FILENO(f), &info) != 0 || !FWCOMMON_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace fwcommon
