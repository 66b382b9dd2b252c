// The folder services the walk needs: one folder's entries with their kind,
// joining a folder and a name, and telling an archive by its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace markarc {

enum class EntryKind {
  Folder,       // a real folder, never a link to one
  RegularFile,  // a plain file, never a link to one
  Other,        // links, pipes, devices, sockets: never walked into nor stamped
};

struct FolderEntry {
  std::string Name;
  EntryKind Kind = EntryKind::Other;
};

// The folder's entries sorted by name (byte order), so that runs are
// repeatable whatever order the file system keeps. False when the folder
// cannot be listed (missing, not a folder, no right to list it).
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// `folder` and `name` with exactly one separator between them.
std::string JoinPath(const std::string& folder, std::string_view name);

// The name from its last '.' on, or empty when it holds no '.'.
std::string_view ExtensionOf(std::string_view name);

// ".a" in either case, as the extension of the name.
bool HasArchiveExtension(std::string_view name);

// "." and every name beginning with ".." stay unwalked; ".svn" and the like are walked.
bool IsSkippedFolderName(std::string_view name);

}  // namespace markarc
