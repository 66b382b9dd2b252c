// The stamper's file services on Windows: a folder is opened through the
// handle of the folder above it (NtCreateFile with a root directory, the
// Windows form of openat) and listed through its own handle, so that neither
// the length of a path nor a folder moved during the walk matters; folders
// and archives are known by volume serial number and file index; archives
// are patched with positioned ReadFile and WriteFile under LockFileEx; reparse
// points (links, junctions) are never followed below the start folder.
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "markarc/file_system.h"

namespace markarc {
namespace {

// Names travel through the walk as UTF-8, so that every name the listing
// gives can be opened again whatever the ANSI code page holds; the start
// folder comes from the command line in the ANSI code page, as typed.
std::wstring Widen(std::string_view text, UINT codePage) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8Of(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.pop_back();  // the terminating NUL
  return narrow;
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
    case ERROR_CANT_ACCESS_FILE:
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

// NT status codes that the open by a root directory meets when an entry is
// no longer of the kind the listing showed.
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);

// Opens `name` (UTF-8, one name, no separator) in the folder `parent`.
// Reparse points are opened themselves, never followed.
HANDLE OpenBelow(HANDLE parent, std::string_view name, ACCESS_MASK access, ULONG options,
                 NTSTATUS& status) {
  std::wstring wide = Widen(name, CP_UTF8);
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (wide.empty() || wide.size() > 32767 || wide.find_first_of(L"\\/") != std::wstring::npos) {
    status = static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    return handle;
  }
  UNICODE_STRING unicodeName;
  unicodeName.Buffer = wide.data();
  unicodeName.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  unicodeName.MaximumLength = unicodeName.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  status = NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                        options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  return status >= 0 ? opened : handle;
}

template <class T>
Opened<T> OpenStatusError(NTSTATUS status) {
  if (status == kStatusNotADirectory || status == kStatusFileIsADirectory) {
    return {nullptr, OpenFailure::NotThere, {ERROR_DIRECTORY}};
  }
  return OpenError<T>(RtlNtStatusToDosError(status));
}

struct HandleFacts {
  FileIdentity Identity;
  DWORD Attributes = 0;
};

bool FactsOf(HANDLE handle, HandleFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  facts.Identity = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  facts.Attributes = info.dwFileAttributes;
  return true;
}

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

class Win32ArchiveFile final : public ArchiveFile {
 public:
  Win32ArchiveFile(HANDLE handle, FileIdentity identity) : handle_(handle), identity_(identity) {}
  ~Win32ArchiveFile() override { Close(); }
  Win32ArchiveFile(const Win32ArchiveFile&) = delete;
  Win32ArchiveFile& operator=(const Win32ArchiveFile&) = delete;

  FileIdentity Identity() const override { return identity_; }
  std::intptr_t NativeHandle() const override { return reinterpret_cast<std::intptr_t>(handle_); }

  SystemStatus TryLockExclusive() override {
    OVERLAPPED whole{};
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
      return {static_cast<int>(GetLastError())};
    }
    locked_ = true;
    return {};
  }

  SystemStatus Unlock() override {
    OVERLAPPED whole{};
    if (!UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole)) return {static_cast<int>(GetLastError())};
    locked_ = false;
    return {};
  }

  SystemStatus Length(std::uint64_t& length) override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) return {static_cast<int>(GetLastError())};
    length = static_cast<std::uint64_t>(size.QuadPart);
    return {};
  }

  SystemStatus ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                      std::size_t& got) override {
    got = 0;
    OVERLAPPED at = At(offset);
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(length < kMostPerCall ? length : kMostPerCall);
    if (!ReadFile(handle_, data, chunk, &read, &at)) {
      const DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? SystemStatus{} : SystemStatus{static_cast<int>(error)};
    }
    got = read;
    return {};
  }

  SystemStatus WriteAt(std::uint64_t offset, const std::uint8_t* data,
                       std::size_t length) override {
    while (length > 0) {
      OVERLAPPED at = At(offset);
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(length < kMostPerCall ? length : kMostPerCall);
      if (!WriteFile(handle_, data, chunk, &written, &at)) return {static_cast<int>(GetLastError())};
      if (written == 0) return {ERROR_WRITE_FAULT};
      data += written;
      offset += written;
      length -= written;
    }
    return {};
  }

  SystemStatus Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return {};
    if (locked_) Unlock();
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) ? SystemStatus{} : SystemStatus{static_cast<int>(GetLastError())};
  }

 private:
  static OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }

  HANDLE handle_;
  FileIdentity identity_;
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
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OpenError<Folder>(GetLastError());
    return FromHandle(handle, followLinks);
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
          entries.push_back({Utf8Of(std::wstring(name).c_str()), KindOf(entry->FileAttributes)});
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
    NTSTATUS status = 0;
    const HANDLE handle =
        OpenBelow(handle_, name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE, status);
    if (handle == INVALID_HANDLE_VALUE) return OpenStatusError<Folder>(status);
    return FromHandle(handle, false);
  }

  Opened<ArchiveFile> OpenArchive(std::string_view name, ArchiveAccess access) override {
    const bool forWriting = access == ArchiveAccess::ReadWrite;
    NTSTATUS status = 0;
    const HANDLE handle = OpenBelow(handle_, name, GENERIC_READ | (forWriting ? GENERIC_WRITE : 0),
                                    FILE_NON_DIRECTORY_FILE, status);
    if (handle == INVALID_HANDLE_VALUE) return OpenStatusError<ArchiveFile>(status);
    HandleFacts facts;
    if (!FactsOf(handle, facts)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return OpenError<ArchiveFile>(error);
    }
    if (IsDirectory(facts.Attributes) || IsReparsePoint(facts.Attributes) ||
        GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return {nullptr, OpenFailure::NotThere, {ERROR_FILE_NOT_FOUND}};
    }
    // The read-only attribute keeps an archive as it is, whoever asks.
    if (forWriting && (facts.Attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      CloseHandle(handle);
      return OpenError<ArchiveFile>(ERROR_ACCESS_DENIED);
    }
    return {std::make_unique<Win32ArchiveFile>(handle, facts.Identity), OpenFailure::None, {}};
  }

  // A folder cannot take a file lock, so the run holds a named mutex that
  // stands for the folder's identity; the system lets it go when the
  // process ends, however it ends.
  RunLockResult LockAgainstOtherRuns(SystemStatus& status) override {
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\markarc-run-%016llx-%016llx",
                  static_cast<unsigned long long>(identity_.Volume),
                  static_cast<unsigned long long>(identity_.Index));
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) {
      status.Code = static_cast<int>(GetLastError());
      return RunLockResult::Failed;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      runLock_ = mutex;
      status = {};
      return RunLockResult::Locked;
    }
    status.Code = waited == WAIT_TIMEOUT ? 0 : static_cast<int>(GetLastError());
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? RunLockResult::HeldElsewhere : RunLockResult::Failed;
  }

 private:
  static Opened<Folder> FromHandle(HANDLE handle, bool followedLinks) {
    HandleFacts facts;
    if (!FactsOf(handle, facts)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return OpenError<Folder>(error);
    }
    if (!IsDirectory(facts.Attributes) || (!followedLinks && IsReparsePoint(facts.Attributes))) {
      CloseHandle(handle);
      return OpenError<Folder>(ERROR_DIRECTORY);
    }
    return {std::make_unique<Win32Folder>(handle, facts.Identity), OpenFailure::None, {}};
  }

  // Links and junctions are reparse points: never walked into, never stamped.
  static EntryKind KindOf(DWORD attributes) {
    if (IsReparsePoint(attributes)) return EntryKind::Other;
    if (IsDirectory(attributes)) return EntryKind::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
    return EntryKind::RegularFile;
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
    if (path.empty() || !LongPathOf(Widen(path, CP_ACP), longPath)) {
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
      const HANDLE handle = reinterpret_cast<HANDLE>(archives[i]->NativeHandle());
      if (!FlushFileBuffers(handle)) results[i].Code = static_cast<int>(GetLastError());
    }
  }

  // Handles are limited only by memory, in the millions.
  std::size_t HandleLimit() const override { return std::size_t{1} << 20; }

  bool IsOutOfHandles(SystemStatus status) const override {
    return status.Code == ERROR_TOO_MANY_OPEN_FILES || status.Code == ERROR_NO_SYSTEM_RESOURCES;
  }

  bool IsLockHeldElsewhere(SystemStatus status) const override { return status.Code == ERROR_LOCK_VIOLATION; }
};

}  // namespace

// The failures a user meets most are told in the C runtime's words, which are
// the very words the POSIX build prints ("No such file or directory"), so a
// message reads the same on both systems; any other failure in the system's.
std::string DescribeSystemStatus(SystemStatus status) {
  switch (static_cast<DWORD>(status.Code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return std::strerror(ENOENT);
    case ERROR_DIRECTORY:
      return std::strerror(ENOTDIR);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return std::strerror(EACCES);
    case ERROR_WRITE_PROTECT:
      return std::strerror(EROFS);
    case ERROR_TOO_MANY_OPEN_FILES:
      return std::strerror(EMFILE);
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
      return std::strerror(EIO);
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return std::strerror(ENOSPC);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::strerror(ENAMETOOLONG);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::strerror(ENOMEM);
    default:
      break;
  }
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(status.Code), 0, text, sizeof text, nullptr);
  // The system's texts end in ".\r\n"; the message around it has its own end.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(static_cast<unsigned long>(status.Code));
  return std::string(text, length);
}

FileSystem& SystemFileSystem() {
  static Win32FileSystem fileSystem;
  return fileSystem;
}

}  // namespace markarc
