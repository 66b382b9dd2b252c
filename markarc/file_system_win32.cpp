// The stamper's file services on Windows: a folder is opened through the
// handle of the folder above it (NtCreateFile with a root directory, the
// Windows form of openat) and listed through its own handle, so that neither
// the length of a path nor a folder moved during the walk matters; folders
// and archives are known by volume serial number and file id; archives
// are patched with positioned ReadFile and WriteFile under LockFileEx; links,
// junctions and mount points are never followed below the start folder.
#include "markarc/file_system_win32.h"

#include <sddl.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/system_error.h"

namespace markarc {
namespace {

// The start folder comes from the command line in the ANSI code page, as typed.
std::wstring WidenTyped(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

constexpr bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& text, std::uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
    return;
  }
  if (c < 0x800) {
    text += static_cast<char>(0xC0 | c >> 6);
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | c >> 12);
    text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | c >> 18);
    text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
  }
  text += static_cast<char>(0x80 | (c & 0x3F));
}

// Where the three-byte form of a lone surrogate begins in a walk name, at or
// after `from`; npos where there is none. In UTF-8 0xED never precedes a
// byte above 0x9F: only a surrogate's form has that.
std::size_t FindLoneSurrogate(std::string_view name, std::size_t from) {
  for (std::size_t at = from; at + 2 < name.size(); ++at) {
    if (static_cast<unsigned char>(name[at]) == 0xED && static_cast<unsigned char>(name[at + 1]) >= 0xA0) {
      return at;
    }
  }
  return std::string_view::npos;
}

// A "\\?\" path is handed to the file system as it is, so it must be full
// and use '\' only; GetFullPathNameW makes it so.
bool LongPathOf(const std::wstring& path, std::wstring& longPath) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return false;
  full.resize(length);
  if (full.rfind(L"\\\\?\\", 0) == 0) {
    longPath = full;
  } else if (full.rfind(L"\\\\", 0) == 0) {
    longPath = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    longPath = L"\\\\?\\" + full;
  }
  return true;
}

// The folder above `path`, with its trailing '\' so that a drive's root
// stays a folder ("\\?\C:\") and never becomes the volume ("\\?\C:").
bool ParentPathOf(const std::wstring& path, std::wstring& parent) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == L'\\') --end;
  const std::size_t cut = path.rfind(L'\\', end == 0 ? 0 : end - 1);
  if (cut == std::wstring::npos || cut < 4) return false;  // "\\?\" is no folder
  parent = path.substr(0, cut + 1);
  return true;
}

OpenFailure ClassifyOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return OpenFailure::NotThere;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return OpenFailure::Refused;
    default:
      return OpenFailure::Failed;
  }
}

template <class T>
Opened<T> OpenError(DWORD error) {
  return {nullptr, ClassifyOpenError(error), {static_cast<int>(error)}};
}

// An entry whose name holds a lone surrogate is never taken for one gone
// since the listing: some systems list such names but cannot open them
// (wine among them), and the walk must name the entry, not pass it over.
template <class T>
Opened<T> EntryOpenError(DWORD error, std::string_view name) {
  Opened<T> failed = OpenError<T>(error);
  if (failed.Failure == OpenFailure::NotThere && FindLoneSurrogate(name, 0) != std::string_view::npos) {
    failed.Failure = OpenFailure::Failed;
  }
  return failed;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

// NT status codes that the open by a root directory meets when an entry is
// no longer of the kind the listing showed; the Win32 error for either is
// "not a directory" (RtlNtStatusToDosError calls the second "access denied").
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);

// Opens `name` (one name, no separator) in the folder `parent`: the reparse
// point itself where `reparsePointItself`, else what it stands for.
HANDLE OpenBelow(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options,
                 bool reparsePointItself, DWORD& error) {
  if (name.empty() || name.size() > 32767 || name.find_first_of(L"\\/") != std::wstring::npos) {
    error = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING unicodeName;
  unicodeName.Buffer = const_cast<wchar_t*>(name.data());
  unicodeName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicodeName.MaximumLength = unicodeName.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  const NTSTATUS status =
      NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | (reparsePointItself ? FILE_OPEN_REPARSE_POINT : 0),
                   nullptr, 0);
  if (status >= 0) return opened;
  error = status == kStatusNotADirectory || status == kStatusFileIsADirectory ? ERROR_DIRECTORY
                                                                              : RtlNtStatusToDosError(status);
  return INVALID_HANDLE_VALUE;
}

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

struct HandleFacts {
  FileIdentity Identity;
  DWORD Attributes = 0;
  DWORD ReparseTag = 0;  // for a reparse point
  std::uint64_t Size = 0;
};

// Returns 0, or the failure of a query.
DWORD FactsOf(HANDLE handle, HandleFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return GetLastError();
  facts.Attributes = info.dwFileAttributes;
  facts.Size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts.ReparseTag = 0;
  if (IsReparsePoint(facts.Attributes)) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return GetLastError();
    facts.ReparseTag = tag.ReparseTag;
  }
  FILE_ID_INFO fileId{};
  const DWORD fileIdError =
      GetFileInformationByHandleEx(handle, FileIdInfo, &fileId, sizeof fileId) ? 0 : GetLastError();
  return ChooseIdentity(fileIdError, fileId, info, facts.Identity);
}

EntryKind KindOf(const HandleFacts& facts) { return KindOfListedEntry(facts.Attributes, facts.ReparseTag); }

// Opens a file or folder through `open`, which opens the reparse point itself
// where asked (`open(true, error)`) and else follows it. With `followLinks`
// it is simply followed. Otherwise a link is opened as itself, never
// followed, and a reparse point that is a file or folder in its own right
// (see KindOfListedEntry) is opened again the ordinary way, so that the
// filter that owns its tag serves its content rather than its stored form;
// it must still be the same file. Where no filter serves the tag, that open
// fails (ERROR_CANT_ACCESS_FILE), a failure to name like any other.
// Returns 0, or the failure.
template <class Open>
DWORD OpenHandle(const Open& open, bool followLinks, HANDLE& handle, HandleFacts& facts) {
  DWORD error = 0;
  handle = open(!followLinks, error);
  if (handle == INVALID_HANDLE_VALUE) return error;
  error = FactsOf(handle, facts);
  const bool servedByItsFilter =
      !followLinks && IsReparsePoint(facts.Attributes) && KindOf(facts) != EntryKind::Other;
  if (error == 0 && !servedByItsFilter) return 0;
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  if (error != 0) return error;
  const HANDLE served = open(false, error);
  if (served == INVALID_HANDLE_VALUE) return error;
  const FileIdentity listed = facts.Identity;
  error = FactsOf(served, facts);
  // Another file in its place since (a link, say) is not the entry opened.
  if (error == 0 && !(facts.Identity == listed)) error = ERROR_FILE_NOT_FOUND;
  if (error != 0) {
    CloseHandle(served);
    return error;
  }
  handle = served;
  return 0;
}

class Win32ArchiveFile final : public ArchiveFile {
 public:
  Win32ArchiveFile(HANDLE handle, const HandleFacts& facts)
      : handle_(handle), identity_(facts.Identity), lengthAtOpen_(facts.Size) {}
  ~Win32ArchiveFile() override { Close(); }
  Win32ArchiveFile(const Win32ArchiveFile&) = delete;
  Win32ArchiveFile& operator=(const Win32ArchiveFile&) = delete;

  FileIdentity Identity() const override { return identity_; }
  std::intptr_t NativeHandle() const override { return reinterpret_cast<std::intptr_t>(handle_); }

  SystemStatus TryLockExclusive() override {
    const SystemStatus status = fwcommon::TryLockExclusive(handle_);
    if (status.Ok()) locked_ = true;
    return status;
  }

  SystemStatus Unlock() override {
    const SystemStatus status = fwcommon::Unlock(handle_);
    if (status.Ok()) locked_ = false;
    return status;
  }

  SystemStatus Length(std::uint64_t& length) override { return fwcommon::FileLength(handle_, length); }

  SystemStatus LengthAtOpen(std::uint64_t& length) override {
    length = lengthAtOpen_;
    return {};
  }

  SystemStatus ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                      std::size_t& got) override {
    return fwcommon::ReadAt(handle_, offset, data, length, got);
  }

  SystemStatus WriteAt(std::uint64_t offset, const std::uint8_t* data,
                       std::size_t length) override {
    return fwcommon::WriteAt(handle_, offset, data, length);
  }

  SystemStatus Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return {};
    if (locked_) Unlock();
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) ? SystemStatus{} : SystemStatus{static_cast<int>(GetLastError())};
  }

 private:
  HANDLE handle_;
  FileIdentity identity_;
  std::uint64_t lengthAtOpen_;
  bool locked_ = false;
};

// The path that a handle reaches now, in the "\\?\" form; empty where the
// system cannot tell.
std::wstring CurrentPathOf(HANDLE handle) {
  const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (needed == 0) return std::wstring();
  std::wstring path(needed, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(handle, path.data(), needed, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= needed) return std::wstring();
  path.resize(length);
  return path;
}

class Win32Folder final : public Folder {
 public:
  Win32Folder(HANDLE handle, FileIdentity identity) : handle_(handle), identity_(identity) {}
  ~Win32Folder() override {
    if (runLock_ != nullptr) {
      ReleaseMutex(runLock_);
      CloseHandle(runLock_);
    }
    CloseHandle(handle_);
  }
  Win32Folder(const Win32Folder&) = delete;
  Win32Folder& operator=(const Win32Folder&) = delete;

  // By a full path: the start folder (links followed, as the user named it)
  // and the way up (links not followed).
  static Opened<Folder> OpenPath(const std::wstring& path, bool followLinks) {
    const auto open = [&path](bool reparsePointItself, DWORD& error) {
      const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (reparsePointItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
      const HANDLE handle = CreateFileW(path.c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr,
                                        OPEN_EXISTING, flags, nullptr);
      if (handle == INVALID_HANDLE_VALUE) error = GetLastError();
      return handle;
    };
    HANDLE handle = INVALID_HANDLE_VALUE;
    HandleFacts facts;
    const DWORD error = OpenHandle(open, followLinks, handle, facts);
    if (error != 0) return OpenError<Folder>(error);
    return FromHandle(handle, facts, followLinks);
  }

  FileIdentity Identity() const override { return identity_; }

  // Through the folder's own handle, which reads the folder wherever it has
  // been moved since it was opened.
  SystemStatus List(std::vector<FolderEntry>& entries) override {
    entries.clear();
    // Hundreds of entries per call.
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(handle_, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        const DWORD error = GetLastError();
        return error == ERROR_NO_MORE_FILES ? SystemStatus{} : SystemStatus{static_cast<int>(error)};
      }
      kind = FileIdBothDirectoryInfo;
      for (std::size_t at = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
        const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          // A reparse point's entry holds its tag where other entries hold their EA size.
          entries.push_back({WalkNameOf(name), KindOfListedEntry(entry->FileAttributes, entry->EaSize)});
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
    }
  }

  Opened<Folder> OpenSubfolder(std::string_view name) override {
    // The walk's way back up: the folder that holds this one now.
    if (name == "..") {
      std::wstring parent;
      if (!ParentPathOf(CurrentPathOf(handle_), parent)) return OpenError<Folder>(ERROR_PATH_NOT_FOUND);
      return OpenPath(parent, false);
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    HandleFacts facts;
    const DWORD error = OpenEntry(name, kFolderAccess, FILE_DIRECTORY_FILE, handle, facts);
    if (error != 0) return EntryOpenError<Folder>(error, name);
    return FromHandle(handle, facts, false);
  }

  Opened<ArchiveFile> OpenArchive(std::string_view name, ArchiveAccess access) override {
    const bool forWriting = access == ArchiveAccess::ReadWrite;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HandleFacts facts;
    const DWORD error = OpenEntry(name, GENERIC_READ | (forWriting ? GENERIC_WRITE : 0),
                                  FILE_NON_DIRECTORY_FILE, handle, facts);
    if (error != 0) return EntryOpenError<ArchiveFile>(error, name);
    if (KindOf(facts) != EntryKind::RegularFile || GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return {nullptr, OpenFailure::NotThere, {ERROR_FILE_NOT_FOUND}};
    }
    // The read-only attribute keeps an archive as it is, whoever asks.
    if (forWriting && (facts.Attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      CloseHandle(handle);
      return OpenError<ArchiveFile>(ERROR_ACCESS_DENIED);
    }
    return {std::make_unique<Win32ArchiveFile>(handle, facts), OpenFailure::None, {}};
  }

  // A folder cannot take a file lock, so the run holds a named mutex that
  // stands for the folder's identity; the system lets it go when the process
  // ends, however it ends. The mutex is global, one for all login sessions,
  // so that a run that a service or a CI agent started and one from a desktop
  // or over SSH keep each other out. Only where this process may not have a
  // global object (in a sandbox, say) does its session's namespace stand in.
  RunLockResult LockAgainstOtherRuns(SystemStatus& status) override {
    DWORD error = 0;
    HANDLE mutex = CreateRunMutex(L"Global\\", error);
    RunLockResult locked = RunLockResult::Locked;
    SystemStatus globalRefused;
    if (mutex == nullptr && (error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD)) {
      globalRefused.Code = static_cast<int>(error);
      mutex = CreateRunMutex(L"Local\\", error);
      locked = RunLockResult::LockedForThisSessionOnly;
    }
    if (mutex == nullptr) {
      status.Code = static_cast<int>(error);
      return RunLockResult::Failed;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      runLock_ = mutex;
      status = globalRefused;
      return locked;
    }
    status.Code = waited == WAIT_TIMEOUT ? 0 : static_cast<int>(GetLastError());
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? RunLockResult::HeldElsewhere : RunLockResult::Failed;
  }

 private:
  static Opened<Folder> FromHandle(HANDLE handle, const HandleFacts& facts, bool followedLinks) {
    const bool isFolder = followedLinks ? IsDirectory(facts.Attributes) : KindOf(facts) == EntryKind::Folder;
    if (!isFolder) {
      CloseHandle(handle);
      return OpenError<Folder>(ERROR_DIRECTORY);
    }
    return {std::make_unique<Win32Folder>(handle, facts.Identity), OpenFailure::None, {}};
  }

  // Opens the entry `name` of this folder without following a link.
  DWORD OpenEntry(std::string_view name, ACCESS_MASK access, ULONG options, HANDLE& handle,
                  HandleFacts& facts) const {
    std::wstring wide;
    if (!WideNameOf(name, wide)) return ERROR_INVALID_NAME;
    const auto open = [&](bool reparsePointItself, DWORD& error) {
      return OpenBelow(handle_, wide, access, options, reparsePointItself, error);
    };
    return OpenHandle(open, false, handle, facts);
  }

  // The run's mutex in `nameSpace` ("Global\" or "Local\"). Everyone may
  // wait for it and release it, which is all that a run does with it, or a
  // mutex that a service made would refuse the runs of users.
  HANDLE CreateRunMutex(const wchar_t* nameSpace, DWORD& error) const {
    wchar_t name[128];
    std::swprintf(name, sizeof name / sizeof name[0], L"%lsmarkarc-run-%016llx-%016llx%016llx", nameSpace,
                  static_cast<unsigned long long>(identity_.Volume),
                  static_cast<unsigned long long>(identity_.IndexHigh),
                  static_cast<unsigned long long>(identity_.Index));
    PSECURITY_DESCRIPTOR everyone = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1,
                                                              &everyone, nullptr)) {
      error = GetLastError();
      return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, everyone, FALSE};
    const HANDLE mutex = CreateMutexExW(&attributes, name, 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    error = mutex == nullptr ? GetLastError() : 0;
    LocalFree(everyone);
    return mutex;
  }

  HANDLE handle_;
  FileIdentity identity_;
  HANDLE runLock_ = nullptr;
};

// "lib.a\" names a file as if it were a folder: Windows finds no such path,
// where POSIX systems say that the file is no folder. The message says the
// latter on both.
bool NamesAFileAsAFolder(std::wstring path) {
  if (path.empty() || path.back() != L'\\') return false;
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !IsDirectory(attributes);
}

class Win32FileSystem final : public FileSystem {
 public:
  Opened<Folder> OpenStartFolder(const std::string& path) override {
    std::wstring longPath;
    if (path.empty() || !LongPathOf(WidenTyped(path), longPath)) {
      return OpenError<Folder>(path.empty() ? ERROR_PATH_NOT_FOUND : GetLastError());
    }
    Opened<Folder> opened = Win32Folder::OpenPath(longPath, true);
    if (opened.Failure != OpenFailure::None && NamesAFileAsAFolder(longPath)) {
      opened.Status.Code = ERROR_DIRECTORY;
    }
    return opened;
  }

  // Windows has no call that flushes a whole volume for an ordinary user, so
  // each archive is flushed on its own, after all the writes of the batch.
  void FlushToDisk(std::span<ArchiveFile* const> archives,
                   std::vector<SystemStatus>& results) override {
    results.assign(archives.size(), SystemStatus{});
    for (std::size_t i = 0; i < archives.size(); ++i) {
      results[i] = fwcommon::FlushFile(reinterpret_cast<HANDLE>(archives[i]->NativeHandle()));
    }
  }

  // Handles are limited only by memory, in the millions.
  std::size_t HandleLimit() const override { return std::size_t{1} << 20; }

  bool IsOutOfHandles(SystemStatus status) const override {
    return status.Code == ERROR_TOO_MANY_OPEN_FILES || status.Code == ERROR_NO_SYSTEM_RESOURCES;
  }

  bool IsLockHeldElsewhere(SystemStatus status) const override { return fwcommon::IsLockHeldElsewhere(status); }
};

}  // namespace

std::string WalkNameOf(std::wstring_view wide) {
  std::string name;
  name.reserve(wide.size());
  for (std::size_t at = 0; at < wide.size(); ++at) {
    std::uint32_t c = wide[at];
    if (IsHighSurrogate(c) && at + 1 < wide.size() && IsLowSurrogate(wide[at + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++at] - 0xDC00u);
    }
    AppendUtf8(name, c);
  }
  return name;
}

bool WideNameOf(std::string_view name, std::wstring& wide) {
  static constexpr std::uint32_t kLeastOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  wide.clear();
  for (std::size_t at = 0; at < name.size();) {
    const auto lead = static_cast<unsigned char>(name[at]);
    // A continuation byte (0x80 to 0xBF) begins no character.
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC0 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF8 ? 4
                                             : 0;
    if (length == 0 || name.size() - at < length) return false;
    std::uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(name[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3Fu);
    }
    // The shortest form only, and a surrogate's own form only where it is
    // lone: two halves of a pair come back together, in four bytes.
    if (c < kLeastOfLength[length] || c > 0x10FFFF) return false;
    if (IsLowSurrogate(c) && !wide.empty() && IsHighSurrogate(wide.back())) return false;
    if (c >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(c);
    }
    at += length;
  }
  return true;
}

std::string ShownName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  std::size_t from = 0;
  for (std::size_t at; (at = FindLoneSurrogate(name, from)) != std::string_view::npos; from = at + 3) {
    shown.append(name.substr(from, at - from));
    shown += "\xEF\xBF\xBD";  // U+FFFD
  }
  shown.append(name.substr(from));
  return shown;
}

namespace {

// The stand-ins that WSL keeps on Windows file systems for what POSIX calls
// named pipes and devices (Windows' own sockets have IO_REPARSE_TAG_AF_UNIX).
constexpr DWORD kTagWslFifo = 0x80000024;
constexpr DWORD kTagWslCharacterDevice = 0x80000025;
constexpr DWORD kTagWslBlockDevice = 0x80000026;

}  // namespace

EntryKind KindOfListedEntry(DWORD attributes, DWORD reparseTag) {
  if (IsReparsePoint(attributes)) {
    if (IsReparseTagNameSurrogate(reparseTag)) return EntryKind::Other;
    switch (reparseTag) {
      case static_cast<DWORD>(IO_REPARSE_TAG_AF_UNIX):
      case kTagWslFifo:
      case kTagWslCharacterDevice:
      case kTagWslBlockDevice:
        return EntryKind::Other;
      default:
        break;
    }
  }
  if (IsDirectory(attributes)) return EntryKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::RegularFile;
}

DWORD ChooseIdentity(DWORD fileIdError, const FILE_ID_INFO& fileId,
                     const BY_HANDLE_FILE_INFORMATION& info, FileIdentity& identity) {
  switch (fileIdError) {
    case 0: {
      std::uint64_t halves[2];
      static_assert(sizeof halves == sizeof fileId.FileId.Identifier);
      std::memcpy(halves, fileId.FileId.Identifier, sizeof halves);
      identity = {fileId.VolumeSerialNumber, halves[0], halves[1]};
      return 0;
    }
    // How a file system without the query answers (FAT, some network
    // redirectors, Windows 7).
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      identity = {info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
      return 0;
    default:
      return fileIdError;
  }
}

FileSystem& SystemFileSystem() {
  static Win32FileSystem fileSystem;
  return fileSystem;
}

}  // namespace markarc
