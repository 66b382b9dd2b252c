#include "markarc/archive_stamping.h"

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/whole_file.h"
#include "markarc/folder_walk.h"

namespace markarc {
namespace {

bool IsDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// `p` points at the candidate ','; the ten bytes before it and the three
// after it are inside the archive (the caller's bounds see to that).
bool MatchesPlaceholderPattern(const std::uint8_t* p) {
  return p[-10] == ' ' && IsDigit(p[-9]) && IsDigit(p[-8]) && p[-7] == ':' && IsDigit(p[-6]) &&
         IsDigit(p[-5]) && p[-4] == ':' && IsDigit(p[-3]) && IsDigit(p[-2]) && p[-1] == '_' &&
         p[1] == 'R' && p[2] == 'E' && p[3] == 'V';
}

void ReportCannotModify(const std::string& archivePath, StampRun& run, std::FILE* out) {
  std::fprintf(out, "[ERROR] Cannot modify %s!\r\n", archivePath.c_str());
  run.ModifyFailed = 1;
}

}  // namespace

std::optional<std::size_t> FindRevisionPlaceholder(const std::uint8_t* data, std::size_t length) {
  // A ',' below index 10 cannot have the build time in front of it, and one
  // needs 12 bytes behind it; so the candidates lie in [10, length - 12).
  if (length < kCommaIndex + kBytesAfterComma + 1) return std::nullopt;
  const std::uint8_t* cursor = data + kCommaIndex;
  const std::uint8_t* const end = data + length - kBytesAfterComma;
  while (cursor < end) {
    const auto* comma = static_cast<const std::uint8_t*>(
        std::memchr(cursor, ',', static_cast<std::size_t>(end - cursor)));
    if (comma == nullptr) return std::nullopt;
    if (MatchesPlaceholderPattern(comma)) return static_cast<std::size_t>(comma - data);
    cursor = comma + 1;
  }
  return std::nullopt;
}

void StampArchive(const std::string& archivePath, StampRun& run, std::FILE* out,
                  const RewriteOps& ops) {
  fwcommon::WholeFile archive;
  switch (fwcommon::ReadWholeFile(archivePath.c_str(), archive)) {
    case fwcommon::ReadStatus::Ok:
      break;
    case fwcommon::ReadStatus::OpenFailed:
      // Not ours to read (no right, in use): passed over as if it were not there.
      return;
    case fwcommon::ReadStatus::ReadFailed:
    case fwcommon::ReadStatus::TooLarge:
    case fwcommon::ReadStatus::NoMemory:
      // The archive may well hold a placeholder that now stays unstamped; the
      // user must hear of it.
      ReportCannotModify(archivePath, run, out);
      return;
  }
  const std::optional<std::size_t> comma = FindRevisionPlaceholder(archive.Data.get(), archive.Size);
  if (!comma) return;
  // Only the first placeholder is stamped per run, even when the rewrite fails.
  fwcommon::PutLE32(archive.Data.get() + *comma, static_cast<std::uint32_t>(run.Revision));
  if (!IsFileWritable(archivePath) ||
      !ReplaceFileContents(archivePath, archive.Data.get(), archive.Size, ops)) {
    ReportCannotModify(archivePath, run, out);
    return;
  }
  ++run.FilesChanged;
}

void StampFolder(const std::string& folder, StampRun& run, std::FILE* out, const RewriteOps& ops) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, entries)) return;
  for (const FolderEntry& entry : entries) {
    switch (entry.Kind) {
      case EntryKind::Folder:
        if (!IsSkippedFolderName(entry.Name)) StampFolder(JoinPath(folder, entry.Name), run, out, ops);
        break;
      case EntryKind::RegularFile:
        if (HasArchiveExtension(entry.Name)) StampArchive(JoinPath(folder, entry.Name), run, out, ops);
        break;
      case EntryKind::Other:
        break;
    }
  }
}

}  // namespace markarc
