// The stamper's file services on POSIX systems: folders as descriptors
// reached with openat, archives patched with pread/pwrite under flock, and
// written archives brought to disk a batch at a time.
//
// A walk costs its system calls, so each one asks the system once for what
// it needs: on Linux a folder is listed straight from its own descriptor into
// a large buffer (getdents64), the kind of each entry comes from the listing,
// and an archive's one fstat after its open serves its kind, identity, length
// and whether it may hold holes (bench/measurements.md, "markarc's walk").
#include "markarc/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <deque>
#include <new>
#include <string>

// glibc has had a getdents64 wrapper since 2.30.
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
#define MARKARC_LIST_WITH_GETDENTS64 1
#endif
#include "common/system_error.h"

namespace markarc {
namespace {

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Whether a file may hold holes: only where its blocks cover less than its
// length. A file that looks whole but is not (blocks given over to metadata)
// only has a hole read as the zeros it holds. An empty file is asked as one
// with holes, so that the system says it holds no data and it is not read.
bool MayHaveHoles(const struct stat& info) {
  if (info.st_size == 0) return true;
#ifdef S_BLKSIZE
  constexpr std::uint64_t kBlock = S_BLKSIZE;
#else
  constexpr std::uint64_t kBlock = 512;
#endif
  return static_cast<std::uint64_t>(info.st_blocks) * kBlock < static_cast<std::uint64_t>(info.st_size);
}

OpenFailure ClassifyOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:  // O_NOFOLLOW met a link
    case EISDIR:
    case ENXIO:  // a socket, or a device without its driver
      return OpenFailure::NotThere;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:  // a program being run cannot be opened for writing
      return OpenFailure::Refused;
    default:
      return OpenFailure::Failed;
  }
}

template <class T>
Opened<T> OpenError(int error) {
  return {nullptr, ClassifyOpenError(error), {error}};
}

int OpenRetrying(int folderFd, const char* name, int flags) {
  int fd;
  do fd = folderFd >= 0 ? openat(folderFd, name, flags) : open(name, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}


class PosixArchiveFile final : public ArchiveFile {
 public:
  // `info`: what fstat told of the file right after the open.
  PosixArchiveFile(int fd, const struct stat& info)
      : fd_(fd),
        identity_(IdentityOf(info)),
        lengthAtOpen_(static_cast<std::uint64_t>(info.st_size)),
        mayHaveHoles_(MayHaveHoles(info)) {}
  ~PosixArchiveFile() override {
    if (fd_ >= 0) close(fd_);
  }
  PosixArchiveFile(const PosixArchiveFile&) = delete;
  PosixArchiveFile& operator=(const PosixArchiveFile&) = delete;

  FileIdentity Identity() const override { return identity_; }
  std::intptr_t NativeHandle() const override { return fd_; }

  SystemStatus TryLockExclusive() override { return fwcommon::TryLockExclusive(fd_); }

  SystemStatus Unlock() override { return fwcommon::Unlock(fd_); }

  SystemStatus Length(std::uint64_t& length) override { return fwcommon::FileLength(fd_, length); }

  SystemStatus LengthAtOpen(std::uint64_t& length) override {
    length = lengthAtOpen_;
    return {};
  }

  // A hole ends where SEEK_DATA finds data; the data ends where SEEK_HOLE
  // finds the next hole, at the latest at the end of the file. A file that
  // had no holes when it was opened is read straight through without asking.
  SystemStatus NextDataExtent(std::uint64_t from, DataExtent& extent) override {
    if (!mayHaveHoles_) return ArchiveFile::NextDataExtent(from, extent);
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    const off_t start = lseek(fd_, static_cast<off_t>(from), SEEK_DATA);
    if (start < 0) {
      if (errno == ENXIO) {  // no data at or after `from`
        extent = {from, from};
        return {};
      }
      if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOTSUP) return {errno};
      return ArchiveFile::NextDataExtent(from, extent);
    }
    const off_t end = lseek(fd_, start, SEEK_HOLE);
    if (end < 0) return {errno};
    extent = {static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end)};
    return {};
#else
    return ArchiveFile::NextDataExtent(from, extent);
#endif
  }

  SystemStatus ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                      std::size_t& got) override {
    return fwcommon::ReadAt(fd_, offset, data, length, got);
  }

  SystemStatus WriteAt(std::uint64_t offset, const std::uint8_t* data,
                       std::size_t length) override {
    return fwcommon::WriteAt(fd_, offset, data, length);
  }

  SystemStatus Close() override {
    const int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is gone even when close reports EINTR; a retry
    // could close a descriptor that another open has since been given.
    return close(fd) == 0 ? SystemStatus{} : SystemStatus{errno};
  }

 private:
  int fd_;
  FileIdentity identity_;
  std::uint64_t lengthAtOpen_;
  bool mayHaveHoles_;
};

// Where the entries of a folder arrive. A walk lists one folder at a time, so
// all the folders reached from one start share one buffer, made when the
// first is listed. It is large, so that a folder of thousands of entries is
// listed in a call or two; its pages are paid for only once the system
// writes to them.
class ListingBuffer {
 public:
  static constexpr std::size_t kSize = std::size_t{256} << 10;
  // Null where the memory cannot be had.
  std::uint8_t* Data() {
    if (data_ == nullptr) data_.reset(new (std::nothrow) std::uint8_t[kSize]);
    return data_.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
};

class PosixFolder final : public Folder {
 public:
  PosixFolder(int fd, FileIdentity identity, std::shared_ptr<ListingBuffer> listing)
      : fd_(fd), identity_(identity), listing_(std::move(listing)) {}
  ~PosixFolder() override { close(fd_); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  FileIdentity Identity() const override { return identity_; }

#ifdef MARKARC_LIST_WITH_GETDENTS64
  // Read from this folder's own descriptor, which stays usable for the
  // openat calls that follow; a listing read before starts again from the top.
  SystemStatus List(std::vector<FolderEntry>& entries) override {
    entries.clear();
    if (listedBefore_ && lseek(fd_, 0, SEEK_SET) < 0) return {errno};
    listedBefore_ = true;
    std::uint8_t* const buffer = listing_->Data();
    if (buffer == nullptr) return {ENOMEM};
    for (;;) {
      const ssize_t filled = getdents64(fd_, buffer, ListingBuffer::kSize);
      if (filled == 0) return {};
      if (filled < 0) {
        if (errno == EINTR) continue;
        return {errno};
      }
      const SystemStatus status = AddEntries(buffer, static_cast<std::size_t>(filled), entries);
      if (!status.Ok()) return status;
    }
  }
#else
  SystemStatus List(std::vector<FolderEntry>& entries) override {
    entries.clear();
    // The listing gets a descriptor of its own, so that this folder's stays
    // open for the openat calls that follow.
    const int listingFd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (listingFd < 0) return {errno};
    DIR* listing = fdopendir(listingFd);
    if (listing == nullptr) {
      const int error = errno;
      close(listingFd);
      return {error};
    }
    rewinddir(listing);  // the duplicate shares its position with this folder's descriptor
    SystemStatus status;
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(listing);
      if (entry == nullptr) {
        status.Code = errno;
        break;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      entries.push_back({name, KindOf(name, entry->d_type)});
    }
    closedir(listing);
    return status;
  }
#endif

  Opened<Folder> OpenSubfolder(std::string_view name) override {
    const std::string cName(name);
    const int fd =
        OpenRetrying(fd_, cName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return OpenError<Folder>(errno);
    return FolderFromDescriptor(fd, listing_);
  }

  Opened<ArchiveFile> OpenArchive(std::string_view name, ArchiveAccess access) override {
    const std::string cName(name);
    // O_NONBLOCK: should a pipe have taken the archive's name since the
    // listing, the open must not wait for a writer.
    const int flags = (access == ArchiveAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW |
                      O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = OpenRetrying(fd_, cName.c_str(), flags);
    if (fd < 0) return OpenError<ArchiveFile>(errno);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      const int error = errno;
      close(fd);
      return OpenError<ArchiveFile>(error);
    }
    if (!S_ISREG(info.st_mode)) {
      close(fd);
      return {nullptr, OpenFailure::NotThere, {EINVAL}};
    }
    // An archive without any write bit is meant to stay as it is; root,
    // whose open succeeds regardless, must respect that too.
    if (access == ArchiveAccess::ReadWrite && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      close(fd);
      return OpenError<ArchiveFile>(EACCES);
    }
    return {std::make_unique<PosixArchiveFile>(fd, info), OpenFailure::None, {}};
  }

  RunLockResult LockAgainstOtherRuns(SystemStatus& status) override {
    status = fwcommon::TryLockExclusive(fd_);
    if (status.Ok()) return RunLockResult::Locked;
    return status.Code == EWOULDBLOCK ? RunLockResult::HeldElsewhere : RunLockResult::Failed;
  }

  // A start folder gets a listing buffer of its own; the folders below it share it.
  static Opened<Folder> FolderFromDescriptor(int fd,
                                             std::shared_ptr<ListingBuffer> listing = std::make_shared<ListingBuffer>()) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      const int error = errno;
      close(fd);
      return OpenError<Folder>(error);
    }
    return {std::make_unique<PosixFolder>(fd, IdentityOf(info), std::move(listing)), OpenFailure::None, {}};
  }

 private:
#ifdef MARKARC_LIST_WITH_GETDENTS64
  // The entries of `size` bytes of getdents64's records. Each record says
  // its own length; one that runs past what the system delivered, or leaves
  // no room for a name, is a failure, never a reason to read beyond it.
  SystemStatus AddEntries(const std::uint8_t* records, std::size_t size, std::vector<FolderEntry>& entries) const {
    constexpr std::size_t kNameAt = offsetof(struct dirent64, d_name);
    for (std::size_t at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(records + at);
      const std::size_t length = entry->d_reclen;
      if (length <= kNameAt || length > size - at) return {EIO};
      at += length;
      const std::string_view name(entry->d_name, strnlen(entry->d_name, length - kNameAt));
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), KindOf(entry->d_name, entry->d_type)});
    }
    return {};
  }
#endif

  // The kind the listing delivered where the file system gives one, so that
  // a walk costs no look-up per entry; a link is "other" whatever it points to.
  EntryKind KindOf(const char* name, unsigned char type) const {
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (fstatat(fd_, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
      if (S_ISDIR(info.st_mode)) type = DT_DIR;
      if (S_ISREG(info.st_mode)) type = DT_REG;
    }
    if (type == DT_DIR) return EntryKind::Folder;
    if (type == DT_REG) return EntryKind::RegularFile;
    return EntryKind::Other;
  }

  int fd_;
  FileIdentity identity_;
  std::shared_ptr<ListingBuffer> listing_;
#ifdef MARKARC_LIST_WITH_GETDENTS64
  bool listedBefore_ = false;
#endif
};

#ifdef O_PATH
// The start path resolved a name at a time, as the kernel resolves it, so
// that every symbolic link on the way is seen before it is followed: the
// one named, those among the folders above it and those that a link's
// target leads through. A link whose owner is neither root nor the user
// running the program is not followed: whoever made it could otherwise send
// the run into a tree of their choosing that the user never named, with
// the user's rights, as the kernel's protected_symlinks rule keeps root
// from following another user's link in a shared sticky folder. Each name
// is opened relative to the folder before it, the link itself rather than
// its target (O_PATH with O_NOFOLLOW), so that the link whose owner was
// checked is the link whose text is followed.
class StartPathWalk {
 public:
  explicit StartPathWalk(const std::string& path) : path_(path) {}
  ~StartPathWalk() {
    if (at_ >= 0) close(at_);
  }
  StartPathWalk(const StartPathWalk&) = delete;
  StartPathWalk& operator=(const StartPathWalk&) = delete;

  Opened<Folder> Open() {
    if (path_.empty()) return OpenError<Folder>(ENOENT);
    if (!StartAt(path_.front() == '/')) return OpenError<Folder>(errno);
    AddNamesOf(path_);
    while (!names_.empty()) {
      const std::string name = std::move(names_.front());
      names_.pop_front();
      if (name == ".") continue;
      const int fd = OpenRetrying(at_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return OpenError<Folder>(errno);
      struct stat info {};
      if (fstat(fd, &info) != 0) return Fail(fd, errno);
      if (S_ISLNK(info.st_mode)) {
        Opened<Folder> refused = FollowLink(fd, name, info);
        if (refused.Failure != OpenFailure::None) return refused;
        continue;
      }
      if (!S_ISDIR(info.st_mode)) return Fail(fd, ENOTDIR);
      close(at_);
      at_ = fd;
      reached_ = JoinedName(name);
    }
    const int fd = OpenRetrying(at_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return OpenError<Folder>(errno);
    return PosixFolder::FolderFromDescriptor(fd);
  }

 private:
  // The kernel's own limit on the links one path may lead through.
  static constexpr int kMostLinks = 40;

  bool StartAt(bool fromRoot) {
    if (at_ >= 0) close(at_);
    at_ = OpenRetrying(-1, fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    reached_.assign(fromRoot ? 1 : 0, '/');
    return at_ >= 0;
  }

  // The names of `text` go first, before what remains of the path.
  void AddNamesOf(const std::string& text) {
    std::deque<std::string> names;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('/', at), text.size());
      if (end > at) names.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    names_.insert(names_.begin(), names.begin(), names.end());
  }

  std::string JoinedName(const std::string& name) const {
    if (reached_.empty()) return name;
    return reached_.back() == '/' ? reached_ + name : reached_ + '/' + name;
  }

  Opened<Folder> FollowLink(int fd, const std::string& name, const struct stat& info) {
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
      close(fd);
      Opened<Folder> refused = OpenError<Folder>(EACCES);
      refused.Failure = OpenFailure::ForeignLink;
      refused.Link = {JoinedName(name), static_cast<std::uint64_t>(info.st_uid)};
      return refused;
    }
    if (++links_ > kMostLinks) return Fail(fd, ELOOP);
    // Some file systems (/proc) give a link no length; one longer than the
    // room left cannot be told whole.
    std::string target(std::max<std::size_t>(static_cast<std::size_t>(info.st_size), PATH_MAX) + 1, '\0');
    const ssize_t length = readlinkat(fd, "", target.data(), target.size());
    if (length < 0) return Fail(fd, errno);
    if (static_cast<std::size_t>(length) >= target.size()) return Fail(fd, ENAMETOOLONG);
    close(fd);
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) return OpenError<Folder>(ENOENT);
    if (target.front() == '/' && !StartAt(true)) return OpenError<Folder>(errno);
    AddNamesOf(target);
    return {};
  }

  static Opened<Folder> Fail(int fd, int error) {
    close(fd);
    return OpenError<Folder>(error);
  }

  const std::string& path_;
  std::deque<std::string> names_;
  int at_ = -1;          // the folder reached so far, opened only as a place to go on from
  std::string reached_;  // its path, as reached from the path typed
  int links_ = 0;
};
#endif

// Writing the revision bytes over the archives is cheap; making them durable
// one fsync at a time is not, since each one waits for the device to empty
// its cache. So the writes of a large batch are made durable together: one
// syncfs per file system writes back and commits everything at once. What
// syncfs cannot say is which file a write-back failure belonged to, so each
// archive is then asked on its own: sync_file_range finds nothing left to
// write and reports a failure recorded against that file since it was
// opened. Where syncfs itself failed, each archive of that file system gets
// a full fsync, which settles it one way or the other.
//
// A small batch is flushed file by file instead: syncfs also waits for
// whatever other programs have written to the same file system, which on a
// busy machine costs more than a few fsync calls. The figures that chose
// this are in bench/measurements.md.
constexpr std::size_t kMostFlushedOneByOne = 16;

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() {
    // A write beyond the file size limit must fail with EFBIG and be
    // reported, not end the run unannounced.
    std::signal(SIGXFSZ, SIG_IGN);
  }

  Opened<Folder> OpenStartFolder(const std::string& path) override {
#ifdef O_PATH
    StartPathWalk walk(path);
    return walk.Open();
#else
    // O_DIRECTORY refuses a plain file, a device or a pipe before opening it,
    // so a pipe given as the folder cannot make the run wait.
    const int fd = OpenRetrying(-1, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return OpenError<Folder>(errno);
    return PosixFolder::FolderFromDescriptor(fd);
#endif
  }

  void FlushToDisk(std::span<ArchiveFile* const> archives,
                   std::vector<SystemStatus>& results) override {
    results.assign(archives.size(), SystemStatus{});
#ifdef __linux__
    if (archives.size() <= kMostFlushedOneByOne) {
      FlushOneByOne(archives, results);
      return;
    }
    struct VolumeSync {
      std::uint64_t Volume;
      SystemStatus Status;
    };
    std::vector<VolumeSync> volumes;
    const auto syncOf = [&volumes](std::uint64_t volume) {
      return std::find_if(volumes.begin(), volumes.end(), [&](const VolumeSync& v) { return v.Volume == volume; });
    };
    for (ArchiveFile* archive : archives) {
      const std::uint64_t volume = archive->Identity().Volume;
      if (syncOf(volume) != volumes.end()) continue;
      const int fd = static_cast<int>(archive->NativeHandle());
      volumes.push_back({volume, syncfs(fd) == 0 ? SystemStatus{} : SystemStatus{errno}});
    }
    for (std::size_t i = 0; i < archives.size(); ++i) {
      const int fd = static_cast<int>(archives[i]->NativeHandle());
      const bool volumeSynced = syncOf(archives[i]->Identity().Volume)->Status.Ok();
      if (volumeSynced) {
        int rc;
        do rc = sync_file_range(fd, 0, 0,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                    SYNC_FILE_RANGE_WAIT_AFTER);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) results[i].Code = errno;
      } else {
        results[i] = fwcommon::FlushFile(fd);
      }
    }
#else
    FlushOneByOne(archives, results);
#endif
  }

  static void FlushOneByOne(std::span<ArchiveFile* const> archives,
                            std::vector<SystemStatus>& results) {
    for (std::size_t i = 0; i < archives.size(); ++i) {
      results[i] = fwcommon::FlushFile(static_cast<int>(archives[i]->NativeHandle()));
    }
  }

  std::size_t HandleLimit() const override {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur == RLIM_INFINITY) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(limit.rlim_cur);
  }

  bool IsOutOfHandles(SystemStatus status) const override {
    return status.Code == EMFILE || status.Code == ENFILE;
  }

  bool IsLockHeldElsewhere(SystemStatus status) const override { return fwcommon::IsLockHeldElsewhere(status); }
};

}  // namespace

std::string ShownName(std::string_view name) { return std::string(name); }

FileSystem& SystemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace markarc
