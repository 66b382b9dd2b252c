// A temporary folder for one test, removed with everything in it afterwards,
// and small whole-file helpers for building trees and reading results back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fwtest {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
void WriteFile(const std::filesystem::path& path, std::string_view text);
Bytes ReadFile(const std::filesystem::path& path);

Bytes ToBytes(std::string_view text);
std::string ToString(const Bytes& bytes);
// The lines of a text, each with its "\n" (the last without one if the text
// does not end with it).
std::vector<std::string> LinesOf(const Bytes& text);

// A stream on a new temporary file, removed when the stream is closed; null
// on failure. std::tmpfile itself will not do on Windows, where the C
// runtime makes its files in the root of the current drive under names that
// processes running side by side take from one another.
std::FILE* TemporaryStream();

// Runs `print` with a temporary stream and returns everything written to it.
std::string CaptureOutput(const std::function<void(std::FILE*)>& print);

}  // namespace fwtest
