#include "fwseal/output_file.h"

namespace fwseal {

OutputFile::~OutputFile() {
  if (committed_ || temporary_.empty()) return;
  file_.Close();
  fwcommon::RemoveFile(temporary_.c_str());
}

Outcome OutputFile::Create() {
  fwcommon::SystemFile::Opening created = fwcommon::SystemFile::CreateBeside(path_, temporary_);
  if (!created.Status.Ok()) {
    temporary_.clear();
    return SystemFailure(path_, created.Status);
  }
  file_ = std::move(created.File);
  return std::nullopt;
}

// A failing close can mean that written bytes never arrived, as on a network
// file system that writes back when the file is closed: the file is not put
// in place then either.
Outcome OutputFile::Commit() {
  if (fwcommon::SystemStatus status = file_.Flush(); !status.Ok()) return SystemFailure(path_, status);
  if (fwcommon::SystemStatus status = file_.Close(); !status.Ok()) return SystemFailure(path_, status);
  if (fwcommon::SystemStatus status = fwcommon::ReplaceByRenaming(temporary_.c_str(), path_.c_str()); !status.Ok()) {
    return SystemFailure(path_, status);
  }
  committed_ = true;
  return std::nullopt;
}

}  // namespace fwseal
