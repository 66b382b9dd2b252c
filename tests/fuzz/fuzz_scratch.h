// What the harnesses that run a whole program need around it: a scratch
// folder of their own for the files the program reads or stamps (written and
// read back with the tests' whole-file helpers), and its output caught in
// memory.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzscratch {

// One folder per fuzzing process, made on first use and removed at exit. It
// lies in memory (/dev/shm) where the system has that, so that writing the
// input as a file and flushing a stamp cost no disk time.
inline const std::string& FolderPath() {
  static const std::string path = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fwfuzz-XXXXXX" : "/tmp/fwfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // Made before the handler is registered, so that it outlives the handler.
    static std::filesystem::path removeAtExit;
    removeAtExit = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return pattern;
  }();
  return path;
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
