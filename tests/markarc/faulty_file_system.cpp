#include "tests/markarc/faulty_file_system.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>

namespace markarc_test {

using markarc::ArchiveAccess;
using markarc::ArchiveFile;
using markarc::FileIdentity;
using markarc::Folder;
using markarc::Opened;
using markarc::OpenFailure;
using markarc::SystemStatus;

namespace {

// The failures as the system at hand reports them (SystemStatus holds its codes).
#ifdef _WIN32
constexpr int kIoError = ERROR_IO_DEVICE;
constexpr int kNoSpace = ERROR_DISK_FULL;
constexpr int kNoLock = ERROR_NOT_SUPPORTED;  // a lock the file system cannot take, not one held elsewhere
constexpr int kNotFound = ERROR_FILE_NOT_FOUND;
constexpr int kRefused = ERROR_ACCESS_DENIED;
#else
constexpr int kIoError = EIO;
constexpr int kNoSpace = ENOSPC;
constexpr int kNoLock = ENOLCK;
constexpr int kNotFound = ENOENT;
constexpr int kRefused = EACCES;
#endif

}  // namespace

class FaultyArchive final : public ArchiveFile {
 public:
  FaultyArchive(std::unique_ptr<ArchiveFile> inner, FaultStep step, std::string name, FaultyFileSystem& owner)
      : inner_(std::move(inner)), step_(step), name_(std::move(name)), owner_(owner) {}

  ArchiveFile& Inner() { return *inner_; }
  FaultStep Step() const { return step_; }

  FileIdentity Identity() const override { return inner_->Identity(); }
  std::intptr_t NativeHandle() const override { return inner_->NativeHandle(); }

  SystemStatus TryLockExclusive() override {
    // The injected failure leaves the inner archive unlocked.
    return step_ == FaultStep::Lock ? SystemStatus{kNoLock} : inner_->TryLockExclusive();
  }

  SystemStatus Unlock() override { return inner_->Unlock(); }

  SystemStatus Length(std::uint64_t& length) override { return inner_->Length(length); }
  SystemStatus LengthAtOpen(std::uint64_t& length) override { return inner_->LengthAtOpen(length); }

  SystemStatus NextDataExtent(std::uint64_t from, markarc::DataExtent& extent) override {
    return inner_->NextDataExtent(from, extent);
  }

  SystemStatus ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                      std::size_t& got) override {
    // Cleared first, so an injected failure reports no bytes; the owner's total counts only what
    // the inner archive delivered.
    got = 0;
    if (step_ == FaultStep::Read) return {kIoError};
    const SystemStatus status = inner_->ReadAt(offset, data, length, got);
    owner_.bytesRead_ += got;
    return status;
  }

  SystemStatus WriteAt(std::uint64_t offset, const std::uint8_t* data,
                       std::size_t length) override {
    // Only the first write fails: the one that would put the stamp down.
    if (writes_++ == 0) {
      // The hook runs ahead of the fault checks, so it's called even for a write that is about to
      // fail.
      if (owner_.faults_.BeforeWriting) owner_.faults_.BeforeWriting(name_);
      if (step_ == FaultStep::Write) return {kIoError};
      if (step_ == FaultStep::ShortWrite) {
        // With four bytes, two reach the file before the failure is reported, so the archive is
        // left half changed. The counter has moved on by then, and a later write through this
        // object passes in full.
        inner_->WriteAt(offset, data, length / 2);
        return {kNoSpace};
      }
    }
    return inner_->WriteAt(offset, data, length);
  }

  SystemStatus Close() override {
    // The inner close comes first, so the injected error replaces its status without keeping the
    // archive open.
    const SystemStatus closed = inner_->Close();
    return step_ == FaultStep::Close ? SystemStatus{kIoError} : closed;
  }

 private:
  std::unique_ptr<ArchiveFile> inner_;
  FaultStep step_;
  std::string name_;
  FaultyFileSystem& owner_;
  int writes_ = 0;
};

class FaultyFolder final : public Folder {
 public:
  FaultyFolder(std::unique_ptr<Folder> inner, std::string name, FaultyFileSystem& owner)
      : inner_(std::move(inner)), name_(std::move(name)), owner_(owner) {}

  FileIdentity Identity() const override { return inner_->Identity(); }

  SystemStatus List(std::vector<markarc::FolderEntry>& entries) override {
    const SystemStatus listed = inner_->List(entries);
    const auto& missing = owner_.faults_.ListedButMissing;
    // An empty name marks the start folder, also when it is reached again as LoopFolder.
    if (name_.empty()) entries.insert(entries.end(), missing.begin(), missing.end());
    // Without the test for an empty setting, the start folder's empty name would match the default
    // and its listing would fail in every test.
    if (owner_.faults_.UnlistableFolder.empty() || name_ != owner_.faults_.UnlistableFolder) {
      return listed;
    }
    // The first entry in name order came before the failure.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    // Sorting makes the survivor predictable: of c, a and b only a remains. A folder with one
    // entry or none keeps what it has, but still reports the failure.
    if (entries.size() > 1) entries.resize(1);
    return {kIoError};
  }

  Opened<Folder> OpenSubfolder(std::string_view name) override {
    const Faults& faults = owner_.faults_;
    // Called before any refusal, so the hook sees refused names too and can change the folder on
    // disk before it is opened.
    if (faults.BeforeOpeningFolder) faults.BeforeOpeningFolder(name);
    if (name == ".." && faults.NoWayUp) return {nullptr, OpenFailure::NotThere, {kNotFound}};
    if (name == faults.RefusedFolder) return {nullptr, OpenFailure::Refused, {kRefused}};
    if (name == faults.ReplacedFolder) return {nullptr, OpenFailure::NotThere, {kNotFound}};
    // Goes through the owner, so the result is a wrapped start folder with an empty name.
    if (name == faults.LoopFolder) return owner_.OpenStartFolder(owner_.startPath_);
    return Wrap(inner_->OpenSubfolder(name), std::string(name), owner_);
  }

  Opened<ArchiveFile> OpenArchive(std::string_view name, ArchiveAccess access) override {
    const Faults& faults = owner_.faults_;
    const bool chosen = faults.ArchiveName.empty() || name == faults.ArchiveName;
    const FaultStep step = chosen ? faults.ArchiveStep : FaultStep::None;
    // Opening the same archive with another access still succeeds.
    if (step == FaultStep::OpenForWriting && access == ArchiveAccess::ReadWrite) {
      return {nullptr, OpenFailure::Refused, {kRefused}};
    }
    Opened<ArchiveFile> opened = inner_->OpenArchive(name, access);
    if (opened.Object != nullptr) {
      // Wrapped even when no fault is chosen, since flushing casts every archive to this type and
      // reads are counted here.
      opened.Object = std::make_unique<FaultyArchive>(std::move(opened.Object), step, std::string(name), owner_);
    }
    return opened;
  }

  markarc::RunLockResult LockAgainstOtherRuns(SystemStatus& status) override {
    // Zero means no fault; otherwise the real lock is never tried.
    if (owner_.faults_.RunLockError == 0) return inner_->LockAgainstOtherRuns(status);
    status = {owner_.faults_.RunLockError};
    return markarc::RunLockResult::Failed;
  }

  static Opened<Folder> Wrap(Opened<Folder> opened, std::string name, FaultyFileSystem& owner) {
    // A failed open has no object and passes through with its failure and status unchanged.
    if (opened.Object != nullptr) {
      opened.Object = std::make_unique<FaultyFolder>(std::move(opened.Object), std::move(name), owner);
    }
    return opened;
  }

 private:
  std::unique_ptr<Folder> inner_;
  // The name it was opened by, not a path: a parent reached through ".." is called "..".
  std::string name_;
  FaultyFileSystem& owner_;
};

Opened<Folder> FaultyFileSystem::OpenStartFolder(const std::string& path) {
  // Kept so that a LoopFolder can open the same place again.
  startPath_ = path;
  return FaultyFolder::Wrap(inner_.OpenStartFolder(path), std::string(), *this);
}

void FaultyFileSystem::FlushToDisk(std::span<ArchiveFile* const> archives,
                                   std::vector<SystemStatus>& results) {
  ++flushCalls_;
  if (faults_.BeforeFlush) faults_.BeforeFlush();
  std::vector<ArchiveFile*> inner;
  // The cast is unchecked: every archive passed in must have been opened through a folder of this
  // file system.
  for (ArchiveFile* archive : archives) inner.push_back(&static_cast<FaultyArchive*>(archive)->Inner());
  inner_.FlushToDisk(inner, results);
  for (std::size_t i = 0; i < archives.size(); ++i) {
    // The data has been handed to the inner flush by now; only the reported result changes.
    // Results are matched by position, so results[i] must belong to archives[i].
    if (static_cast<FaultyArchive*>(archives[i])->Step() == FaultStep::Flush) results[i] = {kIoError};
  }
}

std::string FaultReason(FaultStep step) {
  switch (step) {
    case FaultStep::OpenForWriting:
      return "cannot be opened for writing: " + markarc::DescribeSystemStatus({kRefused});
    case FaultStep::Lock:
      return markarc::DescribeSystemStatus({kNoLock});
    case FaultStep::ShortWrite:
      return markarc::DescribeSystemStatus({kNoSpace});
    default:
      return markarc::DescribeSystemStatus({kIoError});
  }
}

}  // namespace markarc_test
