// The depth-first walk over a folder tree: which entries are archives, which
// folders are walked, and the paths by which the user knows them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "markarc/archive_stamping.h"
#include "markarc/file_system.h"

namespace markarc {

// What the walk may hold open; zero takes a share of the process's handle limit.
struct WalkSettings {
  // Folders held open along the branch being walked. Deeper trees close the
  // folders further up and open them again on the way back, so that the
  // depth of a tree never runs the process out of handles.
  std::size_t OpenFolderLimit = 0;
  // Written archives that wait, open but no longer locked, to be flushed together.
  std::size_t ArchivesPerFlush = 0;
  // Stamp the archives, or only list those that hold a placeholder.
  WalkAction Action = WalkAction::Stamp;
  // How long an archive's lock is waited for while another process holds it.
  LockWait ArchiveLockWait;
};

// Walks the tree below `start` (already open; `startPath` as the user typed
// it) depth-first, each folder's entries in name order, and stamps every
// archive that still holds a placeholder. Links are never followed, and a
// folder that the walk has entered once (met again through a bind mount or
// a link loop) is not entered again. Returns when every stamp is on disk or
// its archive has been named. With WalkAction::ListPlaceholders the same walk
// only reports the archives that hold a placeholder and writes nothing.
void StampFolder(std::shared_ptr<Folder> start, const std::string& startPath, StampRun& run,
                 StampEvents& events, FileSystem& fileSystem, const WalkSettings& settings = {});

// `folder` and `name` with exactly one separator between them.
std::string JoinPath(const std::string& folder, std::string_view name);

// The name from its last '.' on, or empty when it holds no '.'.
std::string_view ExtensionOf(std::string_view name);

// ".a" in either case, as the extension of the name.
bool HasArchiveExtension(std::string_view name);

// "." and every name beginning with ".." stay unwalked; ".svn" and the like are walked.
bool IsSkippedFolderName(std::string_view name);

}  // namespace markarc
