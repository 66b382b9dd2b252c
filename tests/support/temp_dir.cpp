/*
 * Makes the scratch folders and files that tests work in, and moves whole files and printed output
 * between disk and memory. A folder is created by the constructor and deleted by the destructor,
 * so paths taken from it are good only while the object lives. Files are opened in binary mode,
 * which keeps line ends as they are on either system. Setup failures throw, while cleanup ignores
 * its errors.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fwtest {

#ifdef _WIN32
// Windows has no mkdtemp: a random name is tried until one is new, which
// create_directory tells without a race.
TempDir::TempDir() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "fwtest-";
    // The size without the closing NUL is 36, so the index runs from 0 to 35.
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    std::error_code ec;
    // False for a name already taken as well as for an error, so either one leads to another
    // attempt.
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.string());
}
#else
TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, which then holds the
  // real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "fwtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  // Tests take write bits away; give them back so that everything can go.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows links, so a link could alter a file outside the folder.
    if (!it->is_symlink()) {
      // Done before the iterator advances, since advancing is what opens this folder to go below
      // it.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
  WriteFile(path, ToBytes(text));
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> LinesOf(const Bytes& text) {
  std::vector<std::string> lines;
  const std::string all = ToString(text);
  // For "a\nb\n" the start moves 0, 2, 4 and stops at the size, so a final newline adds no empty
  // line.
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\n', at);
    lines.push_back(all.substr(at, end - at + 1));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return lines;
}

#ifdef _WIN32
std::FILE* TemporaryStream() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"fwt", 0, name) == 0) return nullptr;
  // "D": the C runtime removes the file when the stream is closed.
  std::FILE* stream = _wfopen(name, L"w+bD");
  // GetTempFileNameW has already created the file, which would otherwise stay behind.
  if (stream == nullptr) DeleteFileW(name);
  return stream;
}
#else
std::FILE* TemporaryStream() { return std::tmpfile(); }
#endif

std::string CaptureOutput(const std::function<void(std::FILE*)>& print) {
  std::FILE* stream = TemporaryStream();
  if (stream == nullptr) throw std::runtime_error("no temporary file");
  print(stream);
  std::fflush(stream);
  // The position counts as the size, so `print` must leave the stream at its end.
  const long size = std::ftell(stream);
  std::rewind(stream);
  std::string text(static_cast<std::size_t>(size), '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), stream);
  std::fclose(stream);
  text.resize(got);
  return text;
}

}  // namespace fwtest
