/*
 * Lays built library archives into temporary trees and works out the bytes they must hold once
 * stamped, so that tests can compare whole files. PutLibraryArchive returns the archive it wrote,
 * and StampedBytes takes that value, with its field offset, to form the expected contents. The
 * rest looks at or changes one path or folder at a time, with a separate inode lookup for Windows
 * and for POSIX.
 */
#include "tests/markarc/library_tree.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <stdexcept>

namespace markarc_test {

fwtest::LibraryArchive PutLibraryArchive(const fs::path& path,
                                         const fwtest::LibVersionRecordText& record) {
  fs::create_directories(path.parent_path());
  fwtest::LibraryArchive archive = fwtest::BuildLibraryArchive(record);
  fwtest::WriteFile(path, archive.Data);
  return archive;
}

fwtest::Bytes StampedBytes(const fwtest::LibraryArchive& archive, std::int32_t revision) {
  fwtest::Bytes bytes = archive.Data;
  const std::string field = fwtest::RevisionFieldBytes(revision);
  // Overwrites without growing the vector, so the offset plus the field's length must not pass the
  // end of the data.
  std::copy(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(archive.RevisionFieldAt));
  return bytes;
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator gives names in no fixed order, so unsorted listings could not be
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}

#ifdef _WIN32
std::uint64_t InodeOf(const fs::path& path) {
  // Backup semantics let a folder be opened too, and the reparse flag opens a link itself, as
  // lstat does.
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  // Closed before the check below, which may throw.
  CloseHandle(file);
  if (!known) throw std::runtime_error("no file information for " + path.string());
  // Widened before the shift: high 1 and low 2 give 4294967298.
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}
#else
std::uint64_t InodeOf(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat " + path.string());
  return static_cast<std::uint64_t>(info.st_ino);
}
#endif

void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
}

}  // namespace markarc_test
