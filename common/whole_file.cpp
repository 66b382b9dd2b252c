/*
 * Loads a file into memory in one piece, up to a limit set by the caller. ReadWholeFile opens it
 * and asks fstat what it is: a regular file is read at its reported length, anything else into a
 * buffer that grows until the stream ends. The WholeFile is filled in only on success.
 */
#include "common/whole_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
// The 64-bit variant, so that lengths of 2 GiB and more fit into st_size on Windows.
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

ReadStatus ReadKnownLength(std::FILE* f, std::size_t size, WholeFile& file) {
  ByteBuffer data = AllocateBytes(size);
  if (!data) return ReadStatus::NoMemory;
  // A file that shrank since fstat counts as ReadFailed; bytes appended since then are not read.
  if (size != 0 && std::fread(data.get(), 1, size, f) != size) return ReadStatus::ReadFailed;
  file.Data = std::move(data);
  file.Size = size;
  return ReadStatus::Ok;
}

// For streams without a length: grow geometrically, so the copying stays linear.
ReadStatus ReadToEnd(std::FILE* f, std::size_t maxSize, WholeFile& file) {
  std::size_t capacity = 64 * 1024;
  std::size_t size = 0;
  ByteBuffer data = AllocateBytes(capacity);
  if (!data) return ReadStatus::NoMemory;
  for (;;) {
    if (size == capacity) {
      // Tested only when the buffer is full. With maxSize 100000, the full 65536 bytes grow to
      // 131072; a stream that fills those too stops here, and one that ends at 110000 is refused
      // after the loop.
      if (capacity > maxSize) return ReadStatus::TooLarge;
      const std::size_t grown = capacity * 2;
      auto* moved = static_cast<std::uint8_t*>(std::realloc(data.get(), grown));
      if (moved == nullptr) return ReadStatus::NoMemory;
      // realloc has already disposed of the old block, so it is released, not freed again. Had
      // realloc failed, `data` would still own it.
      data.release();
      data.reset(moved);
      capacity = grown;
    }
    const std::size_t got = std::fread(data.get() + size, 1, capacity - size, f);
    size += got;
    if (got == 0) break;
  }
  if (std::ferror(f)) return ReadStatus::ReadFailed;
  if (size > maxSize) return ReadStatus::TooLarge;
  file.Data = std::move(data);
  file.Size = size;
  return ReadStatus::Ok;
}

}  // namespace

FileHandle OpenFileForReading(const char* path) {
  FileHandle f(std::fopen(path, "rb"));
  if (!f) return f;
  FWCOMMON_STAT_T info{};
  // On some systems fopen opens a folder for reading and only the first read fails; closing it
  // here makes that an open failure.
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

ReadStatus ReadWholeFile(const char* path, WholeFile& file, std::size_t maxSize) {
  FileHandle f = OpenFileForReading(path);
  if (!f) return ReadStatus::OpenFailed;
  FWCOMMON_STAT_T info{};
  if (FWCOMMON_FSTAT(FWCOMMON_FILENO(f.get()), &info) != 0) return ReadStatus::ReadFailed;
  if (!FWCOMMON_ISREG(info.st_mode)) return ReadToEnd(f.get(), maxSize, file);
  // Checked before anything is allocated, and it also ensures that the length fits the cast to
  // size_t below.
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxSize) {
    return ReadStatus::TooLarge;
  }
  return ReadKnownLength(f.get(), static_cast<std::size_t>(info.st_size), file);
}

}  // namespace fwcommon
