#include "tests/markarc/stamp_tree.h"

#include <sys/stat.h>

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
  std::copy(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(archive.RevisionFieldAt));
  return bytes;
}

std::string StampTree(const std::string& folder, markarc::StampRun& run,
                      const markarc::RewriteOps& ops) {
  return fwtest::CaptureOutput([&](std::FILE* out) { markarc::StampFolder(folder, run, out, ops); });
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::uint64_t FileIdentity(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat " + path.string());
  return static_cast<std::uint64_t>(info.st_ino);
}

void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
}

}  // namespace markarc_test
