/*
 * Builds a chain of equally named folders one level at a time, each relative to its parent's
 * descriptor, so no call here gets the full path. The descriptors of the root and the deepest
 * folder stay open for the object's life: reads and writes go through the latter, removal starts
 * from the former. The path text is only collected for callers.
 */
#include "tests/markarc/deep_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace markarc_test {
namespace {

int OpenFolderAt(int parent, const char* name) {
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes `name` in `parent` and, if it is a folder, everything in it.
void RemoveAllAt(int parent, const char* name) {
  // O_NOFOLLOW makes the open fail on a link, so the link itself is unlinked and its target stays
  // untouched.
  const int fd = OpenFolderAt(parent, name);
  if (fd < 0) {
    unlinkat(parent, name, 0);
    return;
  }
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  // Entries can't be unlinked from a folder without write and search rights.
  fchmod(fd, 0700);  // tests take rights away
  for (const dirent* entry; (entry = readdir(listing)) != nullptr;) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    RemoveAllAt(fd, entry->d_name);
  }
  // Closes fd too, which the listing took over.
  closedir(listing);
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

DeepFolder::DeepFolder(const std::filesystem::path& root, const std::string& levelName, int levels)
    : levelName_(levelName), path_(root.string()) {
  rootFd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd_ < 0) throw std::runtime_error("cannot open " + root.string());
  // A duplicate, because the loop closes each parent; rootFd_ must survive for the destructor.
  int at = dup(rootFd_);
  for (int i = 0; i < levels; ++i) {
    if (mkdirat(at, levelName.c_str(), 0755) != 0 && errno != EEXIST) {
      throw std::runtime_error("mkdirat failed");
    }
    const int next = OpenFolderAt(at, levelName.c_str());
    close(at);
    if (next < 0) throw std::runtime_error("openat failed");
    at = next;
    path_ += "/" + levelName;
  }
  deepestFd_ = at;
}

DeepFolder::~DeepFolder() {
  close(deepestFd_);
  RemoveAllAt(rootFd_, levelName_.c_str());
  close(rootFd_);
}

void DeepFolder::Write(const std::string& name, const fwtest::Bytes& bytes, mode_t mode) {
  const int fd = openat(deepestFd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + name);
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // Set after writing and through the descriptor, so a read-only mode doesn't block the write and
  // the umask doesn't alter it.
  fchmod(fd, mode);
  close(fd);
  if (!written) throw std::runtime_error("cannot write " + name);
}

fwtest::Bytes DeepFolder::Read(const std::string& name) const {
  const int fd = openat(deepestFd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + name);
  fwtest::Bytes bytes;
  unsigned char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
  close(fd);
  return bytes;
}

}  // namespace markarc_test
