// What the harnesses that run a whole program need around it: a scratch
// folder of their own for the files the program reads or stamps, and its
// output caught in memory.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzzscratch {

// One folder per fuzzing process, made on first use and removed at exit. It
// lies in memory (/dev/shm) where the system has that, so that writing the
// input as a file and flushing a stamp cost no disk time.
inline const std::string& FolderPath() {
  static const std::string path = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fwfuzz-XXXXXX" : "/tmp/fwfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::string removeAtExit;
    removeAtExit = "rm -rf '" + pattern + "'";
    std::atexit([] { (void)std::system(removeAtExit.c_str()); });
    return pattern;
  }();
  return path;
}

inline void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  int c;
  while ((c = std::getc(f)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  return bytes;
}

// A stream whose bytes land in memory.
class CapturedOutput {
 public:
  CapturedOutput() : stream_(open_memstream(&buffer_, &size_)) {
    if (stream_ == nullptr) std::abort();
  }
  ~CapturedOutput() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(buffer_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::FILE* Stream() const { return stream_; }

  std::string Take() {
    std::fclose(stream_);
    stream_ = nullptr;
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

}  // namespace fuzzscratch
