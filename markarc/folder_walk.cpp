#include "markarc/folder_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace markarc {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
#else
constexpr char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }
#endif

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Looks at the entry itself: a link is reported as "other", whatever it
// points to. The kind the listing already delivered is used where the system
// gives one, so that a walk costs no extra look-up per entry.
EntryKind KindOf(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec) || ec) return EntryKind::Other;
  if (entry.is_directory(ec)) return EntryKind::Folder;
  if (!ec && entry.is_regular_file(ec)) return EntryKind::RegularFile;
  return EntryKind::Other;
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(folder), ec);
  if (ec) return false;
  // A listing that breaks off half-way still yields the entries it delivered,
  // as a walk over the system's own listing would have stamped those too.
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    entries.push_back({it->path().filename().string(), KindOf(*it)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
  return true;
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path = folder;
  if (!path.empty() && !IsSeparator(path.back())) path += kSeparator;
  path += name;
  return path;
}

std::string_view ExtensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool HasArchiveExtension(std::string_view name) {
  const std::string_view extension = ExtensionOf(name);
  return extension.size() == 2 && extension[0] == '.' && AsciiUpper(extension[1]) == 'A';
}

bool IsSkippedFolderName(std::string_view name) {
  return name == "." || name.substr(0, 2) == "..";
}

}  // namespace markarc
