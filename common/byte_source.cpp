#include "common/byte_source.h"

#include <cerrno>

#ifdef _WIN32
#define FWCOMMON_SEEK _fseeki64
#else
#define FWCOMMON_SEEK fseeko
#endif

namespace fwcommon {

FileSource::FileSource(const char* path) : file_(OpenFileForReading(path)), atOffsets_(file_.get()) {
  if (!file_) return;
  // The pieces are read straight into the reader's buffer; a stream buffer
  // in between would only copy every byte once more.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  length_ = RegularFileLength(file_.get());
}

std::size_t FileSource::Read(std::uint8_t* into, std::size_t capacity, bool& failed) {
  const std::size_t got = std::fread(into, 1, capacity, file_.get());
  if (got == 0 && std::ferror(file_.get())) failed = true;
  return got;
}

int FileSource::MoveTo(std::uint64_t offset) {
  // Only a regular file reads the same bytes again, or skips some.
  if (!length_) return ESPIPE;
  if (FWCOMMON_SEEK(file_.get(), static_cast<std::int64_t>(offset), SEEK_SET) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace fwcommon
