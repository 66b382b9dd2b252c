#include "markarc/stamp_report.h"

namespace markarc {

void StampReport::ClearProgress() {
  if (progress_ != nullptr) progress_->Clear();
}

void StampReport::CannotModify(const std::string& archivePath) {
  ClearProgress();
  std::fprintf(out_, "[ERROR] Cannot modify %s!\r\n", archivePath.c_str());
  std::fflush(out_);
}

void StampReport::CannotList(const std::string& folderPath, const std::string& reason) {
  ClearProgress();
  std::fprintf(err_, "[ERROR] Cannot list folder %s: %s\r\n", folderPath.c_str(), reason.c_str());
  std::fflush(err_);
}

void StampReport::Stamped(const std::string& archivePath) {
  if (!nameStamped_) return;
  ClearProgress();
  std::fprintf(out_, "Stamped %s\n", archivePath.c_str());
  std::fflush(out_);
}

void StampReport::HoldsPlaceholder(const std::string& archivePath) {
  ClearProgress();
  std::fprintf(out_, "%s\n", archivePath.c_str());
  std::fflush(out_);
}

void StampReport::CannotSearch(const std::string& archivePath) {
  ClearProgress();
  std::fprintf(err_, "[ERROR] Cannot read %s!\r\n", archivePath.c_str());
  std::fflush(err_);
}

void StampReport::Progress(const StampRun& run) {
  if (progress_ != nullptr) progress_->Show(run);
}

}  // namespace markarc
