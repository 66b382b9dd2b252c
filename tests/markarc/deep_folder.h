// A chain of folders whose path is longer than any path the system accepts,
// built, read and removed through folder descriptors.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

#include "tests/support/temp_dir.h"

namespace markarc_test {

class DeepFolder {
 public:
  // `root`/`levelName`/`levelName`/... `levels` times.
  DeepFolder(const std::filesystem::path& root, const std::string& levelName, int levels);
  // Removes the chain with everything in it.
  ~DeepFolder();
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  // The deepest folder's path, as the walk builds it from `root`.
  const std::string& Path() const { return path_; }

  void Write(const std::string& name, const fwtest::Bytes& bytes, mode_t mode = 0644);
  fwtest::Bytes Read(const std::string& name) const;

 private:
  int rootFd_ = -1;
  int deepestFd_ = -1;
  std::string levelName_;
  std::string path_;
};

}  // namespace markarc_test
