// The system's file services with chosen steps made to fail, so that tests
// can see what each failure leaves behind.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "markarc/file_system.h"

namespace markarc_test {

enum class FaultStep {
  None,
  OpenForWriting,  // refused, as for an archive the user may not write
  Lock,
  Read,
  Write,       // nothing written
  ShortWrite,  // two of the four bytes written, then a failure
  Flush,
  Close,       // the archive is closed, but the close reports a failure
};

struct Faults {
  FaultStep ArchiveStep = FaultStep::None;
  std::string ArchiveName;       // the archive whose step fails; empty: every archive
  std::string UnlistableFolder;  // a folder by name whose listing fails half-way
  std::string RefusedFolder;     // a folder by name that may not be opened
  std::string ReplacedFolder;    // a folder by name that is a link by the time it is opened
  std::string LoopFolder;        // a folder by name that is the start folder again
  bool NoWayUp = false;          // ".." cannot be opened
  // Entries that the start folder's listing shows beside its own, with
  // nothing behind them, as a system that lists names it cannot open.
  std::vector<markarc::FolderEntry> ListedButMissing;
  int RunLockError = 0;          // the start folder's lock fails with this system code
  // Called with each folder name the walk opens, before it is opened.
  std::function<void(std::string_view)> BeforeOpeningFolder;
  // Called with an archive's name before the first write to it.
  std::function<void(std::string_view)> BeforeWriting;
  // Called before each batch of archives is flushed.
  std::function<void()> BeforeFlush;
};

inline Faults ArchiveFault(FaultStep step, std::string archiveName) {
  Faults faults;
  faults.ArchiveStep = step;
  faults.ArchiveName = std::move(archiveName);
  return faults;
}

class FaultyFileSystem final : public markarc::FileSystem {
 public:
  explicit FaultyFileSystem(Faults faults,
                            markarc::FileSystem& inner = markarc::SystemFileSystem())
      : faults_(std::move(faults)), inner_(inner) {}

  markarc::Opened<markarc::Folder> OpenStartFolder(const std::string& path) override;
  void FlushToDisk(std::span<markarc::ArchiveFile* const> archives,
                   std::vector<markarc::SystemStatus>& results) override;
  std::size_t HandleLimit() const override { return inner_.HandleLimit(); }
  bool IsOutOfHandles(markarc::SystemStatus status) const override {
    return inner_.IsOutOfHandles(status);
  }
  bool IsLockHeldElsewhere(markarc::SystemStatus status) const override {
    return inner_.IsLockHeldElsewhere(status);
  }

  const Faults& GetFaults() const { return faults_; }
  // How many times the stamper asked for a batch to be flushed.
  int FlushCalls() const { return flushCalls_; }
  // How many bytes of archives were read.
  std::uint64_t BytesRead() const { return bytesRead_; }

 private:
  Faults faults_;
  markarc::FileSystem& inner_;
  std::string startPath_;
  int flushCalls_ = 0;
  std::uint64_t bytesRead_ = 0;
  friend class FaultyFolder;
  friend class FaultyArchive;
};

// Why the stamping line on standard error says an archive whose `step`
// failed was not stamped.
std::string FaultReason(FaultStep step);

}  // namespace markarc_test
