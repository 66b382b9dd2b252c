#include "markarc/folder_walk.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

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

constexpr const char* kMovedDuringWalk = "it was moved or replaced during the walk";

// Each archive waiting for its flush holds a handle and may keep its folder
// open as well, and each folder along the branch holds one: a quarter of the
// limit for each leaves room for the rest. Beyond 512 archives a flush costs
// too little to be worth more waiting handles (10,000 archives: 0.21 s with
// a flush per 256, 0.20 s with one at the end); beyond 64 levels reopening a
// folder on the way back is rare enough.
constexpr std::size_t kMostArchivesPerFlush = 512;
constexpr std::size_t kMostOpenFolders = 64;

std::size_t ShareOfHandles(std::size_t chosen, std::size_t handleLimit, std::size_t least,
                           std::size_t most) {
  if (chosen != 0) return std::max(chosen, least);
  return std::clamp(handleLimit / 4, least, most);
}

// One folder on the branch being walked.
struct Level {
  std::shared_ptr<Folder> Handle;  // empty while closed to save handles
  FileIdentity Identity;
  std::string Name;  // in the folder above; empty for the start
  std::vector<FolderEntry> Entries;
  std::size_t Next = 0;
  std::size_t PathLength = 0;  // of the walk's path while this folder is walked
  bool HasWorkLeft() const { return Next < Entries.size(); }
};

// The walk keeps its own stack instead of recursing, so that a deep tree
// cannot overflow the call stack, and builds the path of the folder at hand
// in one string that grows and shrinks with the stack.
class TreeWalk {
 public:
  TreeWalk(StampRun& run, StampEvents& events, FileSystem& fileSystem, const WalkSettings& settings)
      : run_(run),
        events_(events),
        fileSystem_(fileSystem),
        openLimit_(ShareOfHandles(settings.OpenFolderLimit, fileSystem.HandleLimit(), 2,
                                  kMostOpenFolders)),
        stamper_(run, events, fileSystem,
                 ShareOfHandles(settings.ArchivesPerFlush, fileSystem.HandleLimit(), 1,
                                kMostArchivesPerFlush),
                 settings.Action, settings.ArchiveLockWait) {}

  void Run(std::shared_ptr<Folder> start, const std::string& startPath) {
    path_ = startPath;
    visited_.insert(start->Identity());
    Enter(std::move(start), std::string());
    while (!levels_.empty()) {
      const std::size_t top = levels_.size() - 1;
      if (!levels_[top].HasWorkLeft()) {
        Leave();
        continue;
      }
      const FolderEntry& entry = levels_[top].Entries[levels_[top].Next++];
      switch (entry.Kind) {
        case EntryKind::Folder:
          // A copy: entering the folder grows the stack that holds the entry.
          if (!IsSkippedFolderName(entry.Name)) WalkInto(top, std::string(entry.Name));
          break;
        case EntryKind::RegularFile:
          if (HasArchiveExtension(entry.Name)) {
            stamper_.StampArchive(levels_[top].Handle, entry.Name,
                                  JoinPath(path_, ShownName(entry.Name)));
            events_.Progress(run_);
          }
          break;
        case EntryKind::Other:
          break;
      }
    }
    stamper_.Finish();
  }

 private:
  void ReportUnlisted(const std::string& path, const std::string& reason) {
    ++run_.FoldersUnlisted;
    events_.CannotList(path, reason);
  }

  // Out of handles: the archives waiting for their flush let theirs go, and
  // so do the folders held open on the branch below the start and above
  // levels_[keptFrom], which the way back up opens again.
  void MakeRoomForHandles(std::size_t keptFrom) {
    stamper_.FlushPending();
    for (std::size_t i = 1; i < keptFrom; ++i) levels_[i].Handle.reset();
  }

  // `name` in levels_[parent], opened again once room has been made should
  // the process be out of handles.
  Opened<Folder> OpenSubfolderMakingRoom(std::size_t parent, std::string_view name) {
    Opened<Folder> opened = levels_[parent].Handle->OpenSubfolder(name);
    if (opened.Failure == OpenFailure::Failed && fileSystem_.IsOutOfHandles(opened.Status)) {
      MakeRoomForHandles(parent);
      opened = levels_[parent].Handle->OpenSubfolder(name);
    }
    return opened;
  }

  // Lists the folder and makes it the top of the stack; path_ already names it.
  void Enter(std::shared_ptr<Folder> folder, std::string name) {
    Level level;
    level.Identity = folder->Identity();
    level.Name = std::move(name);
    level.PathLength = path_.size();
    // A listing that breaks off half-way still yields the entries it
    // delivered; they are walked, and the folder is named.
    SystemStatus listed = folder->List(level.Entries);
    if (!listed.Ok() && fileSystem_.IsOutOfHandles(listed)) {
      MakeRoomForHandles(levels_.size());
      listed = folder->List(level.Entries);
    }
    if (!listed.Ok()) ReportUnlisted(path_, DescribeSystemStatus(listed));
    // Name order, so that runs are repeatable whatever order the file system keeps.
    std::sort(level.Entries.begin(), level.Entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
    level.Handle = std::move(folder);
    levels_.push_back(std::move(level));
    ++run_.FoldersWalked;
    events_.Progress(run_);
    // The start folder stays open throughout: it holds the run's lock. With
    // it, the limit's worth of folders nearest the top stay open.
    if (levels_.size() > openLimit_) levels_[levels_.size() - openLimit_].Handle.reset();
  }

  // On the way back up, a folder whose handle was let go is opened again
  // through ".." of the folder just left, one step whatever the depth, so
  // that the folders above it can be reached the same way.
  void Leave() {
    std::shared_ptr<Folder> child = std::move(levels_.back().Handle);
    levels_.pop_back();
    if (levels_.empty()) return;
    path_.resize(levels_.back().PathLength);
    Level& parent = levels_.back();
    if (parent.Handle != nullptr) return;
    if (child != nullptr) {
      Opened<Folder> up = child->OpenSubfolder("..");
      if (up.Object != nullptr && up.Object->Identity() == parent.Identity) {
        parent.Handle = std::move(up.Object);
        return;
      }
    }
    child.reset();  // one handle fewer for the way down from above
    if (parent.HasWorkLeft()) ReopenFromAbove(levels_.size() - 1);
  }

  void WalkInto(std::size_t top, const std::string& name) {
    Opened<Folder> opened = OpenSubfolderMakingRoom(top, name);
    const std::size_t parentLength = path_.size();
    path_ = JoinPath(path_, ShownName(name));
    switch (opened.Failure) {
      case OpenFailure::None:
        // A folder met a second time, through a bind mount or a loop of
        // links, has been walked already (or is being walked).
        if (visited_.insert(opened.Object->Identity()).second) {
          Enter(std::move(opened.Object), name);
          return;
        }
        break;
      case OpenFailure::NotThere:
      case OpenFailure::ForeignLink:
        // Gone since the listing, or a link or another kind of file now: the
        // archives it held may wait below some other name.
        ReportUnlisted(path_, kMovedDuringWalk);
        break;
      case OpenFailure::Refused:
      case OpenFailure::Failed:
        ReportUnlisted(path_, DescribeSystemStatus(opened.Status));
        break;
    }
    path_.resize(parentLength);
  }

  // Opens levels_[index] again by name from the nearest folder above it
  // that is still open. Each folder opened must be the one walked before; if
  // not, the rest of levels_[index] is passed over and the folder named.
  void ReopenFromAbove(std::size_t index) {
    std::size_t open = index;
    while (levels_[open].Handle == nullptr) --open;  // the start is always open
    for (std::size_t i = open + 1; i <= index; ++i) {
      Opened<Folder> again = OpenSubfolderMakingRoom(i - 1, levels_[i].Name);
      if (again.Object == nullptr || !(again.Object->Identity() == levels_[i].Identity)) {
        const bool moved = again.Object != nullptr || again.Failure == OpenFailure::NotThere;
        ReportUnlisted(path_, moved ? kMovedDuringWalk : DescribeSystemStatus(again.Status));
        levels_[index].Next = levels_[index].Entries.size();
        return;
      }
      levels_[i].Handle = std::move(again.Object);
    }
    // Only the folders nearest the one at hand stay open, as on the way down.
    for (std::size_t i = open + 1; i + openLimit_ <= index + 1; ++i) levels_[i].Handle.reset();
  }

  StampRun& run_;
  StampEvents& events_;
  FileSystem& fileSystem_;
  const std::size_t openLimit_;
  ArchiveStamper stamper_;
  std::vector<Level> levels_;
  std::unordered_set<FileIdentity, FileIdentityHash> visited_;
  std::string path_;
};

}  // namespace

void StampFolder(std::shared_ptr<Folder> start, const std::string& startPath, StampRun& run,
                 StampEvents& events, FileSystem& fileSystem, const WalkSettings& settings) {
  TreeWalk walk(run, events, fileSystem, settings);
  walk.Run(std::move(start), startPath);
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
