#include "markarc/stamp_report.h"

#include <string_view>

namespace markarc {
namespace {

// `path` for a line of its own: each control byte (0x00-0x1F, 0x7F) becomes
// "\n", "\r", "\t" or "\xHH", and a backslash that is part of a name
// becomes "\\" (on Windows the backslash is the separator, which no name
// holds, and stays as it is), so that every line names one path and no
// two paths read the same.
std::string EscapedForLine(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\r') {
      escaped += "\\r";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
#ifndef _WIN32
    } else if (byte == '\\') {
      escaped += "\\\\";
#endif
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

void PrintPathLine(std::FILE* err, const std::string& path, const std::string& text) {
  std::fprintf(err, "markarc: %s: %s\r\n", path.c_str(), text.c_str());
  std::fflush(err);
}

void StampReport::ClearProgress() {
  if (progress_ != nullptr) progress_->Clear();
}

// A listing's paths wait in standard output's buffer; they go out before any
// line on standard error, so that where both streams meet, each line stands
// where the walk met its cause.
void StampReport::BeforeErrorLine() {
  ClearProgress();
  std::fflush(out_);
}

void StampReport::CannotModify(const std::string& archivePath, const std::string& reason) {
  ClearProgress();
  std::fprintf(out_, "[ERROR] Cannot modify %s!\r\n", archivePath.c_str());
  std::fflush(out_);
  PrintPathLine(err_, archivePath, reason.empty() ? "not stamped" : "not stamped: " + reason);
}

void StampReport::CannotList(const std::string& folderPath, const std::string& reason) {
  BeforeErrorLine();
  PrintPathLine(err_, folderPath, "cannot list the folder: " + reason);
}

void StampReport::Stamped(const std::string& archivePath) {
  if (!nameStamped_) return;
  ClearProgress();
  std::fprintf(out_, "Stamped %s\n", archivePath.c_str());
  std::fflush(out_);
}

void StampReport::HoldsPlaceholder(const std::string& archivePath) {
  ClearProgress();
  if (pathEnd_ == PathEnd::Nul) {
    std::fwrite(archivePath.data(), 1, archivePath.size(), out_);
    std::fputc('\0', out_);
  } else {
    std::fprintf(out_, "%s\n", EscapedForLine(archivePath).c_str());
  }
}

void StampReport::CannotSearch(const std::string& archivePath, const std::string& reason) {
  BeforeErrorLine();
  PrintPathLine(err_, archivePath, reason.empty() ? "cannot read" : "cannot read: " + reason);
}

void StampReport::WaitingForLock(const std::string& archivePath) {
  BeforeErrorLine();
  PrintPathLine(err_, archivePath, "another process holds it locked; waiting");
}

// The paths listed so far go out before the line is drawn over them.
void StampReport::Progress(const StampRun& run) {
  if (progress_ == nullptr) return;
  std::fflush(out_);
  progress_->Show(run);
}

}  // namespace markarc
