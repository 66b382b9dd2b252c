// The file services on Windows: LockFileEx, ReadFile and WriteFile at an
// offset, SetFileInformationByHandle, FlushFileBuffers, MoveFileEx, and
// GetFileType and GetFinalPathNameByHandle for what an output path names.
// Paths come from the command line in the ANSI code page, as the other
// tools open their files.
#include "common/system_file.h"

#include "common/system_error.h"

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fwcommon {
namespace {

// Must run straight after the failing call, before another one replaces the code.
// DescribeSystemError casts the int back to a DWORD.
SystemStatus LastError() { return {static_cast<int>(GetLastError())}; }

HANDLE HandleOf(NativeFile file) { return static_cast<HANDLE>(file); }

// Splits the offset into the two 32-bit halves that Windows takes: 0x100000010 gives Offset 0x10
// and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

// Opening a file keeps no other program from reading, writing, renaming or deleting it; exclusion
// comes from TryLockExclusive alone.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "\\.\NAME": a device by its own name (\\.\COM1, \\.\pipe\NAME,
// \\.\PhysicalDrive0), not a file on a drive.
bool InDeviceNamespace(const std::string& path) {
  return path.size() > 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == '.' && IsSeparator(path[3]);
}

// A device name that Windows keeps in every folder: NUL, CON, COM1 and the
// like, whatever folder stands before it. With an extension ("NUL.bin") it
// is a device on some versions of Windows only; the type of the file that
// it opens tells those apart (FindOutputPlace).
bool IsReservedDeviceName(const std::string& path) {
  std::size_t begin = path.find_last_of("\\/");
  begin = begin == std::string::npos ? (path.size() > 1 && path[1] == ':' ? 2 : 0) : begin + 1;
  std::string stem = path.substr(begin, path.find(':', begin) - begin);
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "NUL" || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "CONOUT$") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// A device named as such is opened for writing once and kept: opening a
// pipe takes one of its instances, and a serial port may act on an open.
// A disk or a volume is never written.
void OpenDevice(const std::string& path, OutputPlace& place) {
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    place.Status = LastError();
    return;
  }
  SystemFile device = SystemFile::Own(handle);
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
      place.Kind = OutputKind::Stream;
      place.Stream = std::move(device);
      return;
    case FILE_TYPE_DISK:
      place.Kind = OutputKind::BlockDevice;
      return;
    default:
      place.Kind = OutputKind::Other;
  }
}

// The file that a symbolic link leads to, as the system resolves it: the
// whole chain, relative targets included. A link that leads nowhere is a
// failure here, told in the system's words.
void FollowSymbolicLink(const std::string& path, OutputPlace& place) {
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    place.Status = LastError();
    return;
  }
  const SystemFile target = SystemFile::Own(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    place.Status = LastError();
    return;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    place.Kind = OutputKind::Folder;
    return;
  }
  std::vector<char> name(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleA(handle, name.data(), static_cast<DWORD>(name.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      place.Status = LastError();
      return;
    }
    if (length < name.size()) {
      place.Path.assign(name.data(), length);
      return;
    }
    name.resize(length + 1);
  }
}

}  // namespace

std::string DescribeSystemStatus(SystemStatus status) { return DescribeSystemError({status.Code, true}); }

SystemStatus TryLockExclusive(NativeFile file) {
  OVERLAPPED whole{};
  // The range starts at offset 0 and has the greatest length that two DWORDs can express, so bytes
  // appended later are locked as well. FAIL_IMMEDIATELY makes a held lock an error instead of a
  // wait.
  if (!LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &whole)) {
    return LastError();
  }
  return {};
}

SystemStatus Unlock(NativeFile file) {
  OVERLAPPED whole{};
  // Windows releases a lock only for exactly the range that was locked, so offset and length must
  // stay the same as in TryLockExclusive.
  if (!UnlockFileEx(HandleOf(file), 0, MAXDWORD, MAXDWORD, &whole)) return LastError();
  return {};
}

bool IsLockHeldElsewhere(SystemStatus status) { return status.Code == ERROR_LOCK_VIOLATION; }

SystemStatus FileLength(NativeFile file, std::uint64_t& length) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(HandleOf(file), &size)) return LastError();
  length = static_cast<std::uint64_t>(size.QuadPart);
  return {};
}

SystemStatus ReadAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t length,
                    std::size_t& got) {
  got = 0;
  OVERLAPPED at = At(offset);
  DWORD read = 0;
  // A longer request is cut, not refused: asking for 5 GiB brings at most 1 GiB, and the caller
  // goes on from `got`.
  const DWORD chunk = static_cast<DWORD>(length < kMostPerCall ? length : kMostPerCall);
  if (!ReadFile(HandleOf(file), data, chunk, &read, &at)) {
    const DWORD error = GetLastError();
    // With an explicit offset, ReadFile reports a read at or past the end as an error. Here it
    // becomes success with `got` at 0, as pread has it on POSIX.
    return error == ERROR_HANDLE_EOF ? SystemStatus{} : SystemStatus{static_cast<int>(error)};
  }
  got = read;
  return {};
}

SystemStatus WriteAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  // Each round writes at most kMostPerCall bytes and moves on by what was really written: 2.5 GiB
  // go out as 1, 1 and 0.5 GiB if no write falls short. After a failure the earlier rounds stay in
  // the file.
  while (length > 0) {
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(length < kMostPerCall ? length : kMostPerCall);
    if (!WriteFile(HandleOf(file), data, chunk, &written, &at)) return LastError();
    // A write that succeeds without taking a byte would otherwise repeat forever.
    if (written == 0) return {ERROR_WRITE_FAULT};
    data += written;
    offset += written;
    length -= written;
  }
  return {};
}

SystemStatus SetFileLength(NativeFile file, std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  // Sets the length directly, without moving the file pointer as SetEndOfFile would require.
  if (!SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end, sizeof end)) return LastError();
  return {};
}

SystemStatus FlushFile(NativeFile file) {
  // FlushFileBuffers needs a handle with write access, so this fails on a file opened with
  // FileAccess::Read.
  return FlushFileBuffers(HandleOf(file)) ? SystemStatus{} : LastError();
}

namespace detail {
std::uint64_t ProcessNumber() { return static_cast<std::uint64_t>(GetCurrentProcessId()); }
// The code that CREATE_NEW gives for a name in use. CreateBeside tries its next number on this
// failure only; any other ends its search.
bool NameWasTaken(SystemStatus status) { return status.Code == ERROR_FILE_EXISTS; }
}  // namespace detail

SystemFile::~SystemFile() {
  if (IsOpen()) CloseHandle(HandleOf(native_));
}

SystemFile::SystemFile(SystemFile&& other) noexcept : native_(other.native_) {
  // Leaves the source closed, so that its destructor does not close the handle that now belongs
  // here.
  other.native_ = INVALID_HANDLE_VALUE;
}

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
  // Without this test, moving a file onto itself would close its handle and then forget it.
  if (this != &other) {
    if (IsOpen()) CloseHandle(HandleOf(native_));
    native_ = other.native_;
    other.native_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

bool SystemFile::IsOpen() const { return HandleOf(native_) != INVALID_HANDLE_VALUE; }

// The read-only attribute keeps a file as it is, whoever asks, even where
// the system would let the open for writing succeed (wine, as root).
SystemFile::Opening SystemFile::Open(const char* path, FileAccess access) {
  Opening opening;
  // If the attributes cannot be read, no decision is made here; CreateFileA below meets the
  // trouble itself and supplies the error.
  const DWORD attributes = GetFileAttributesA(path);
  // CreateFileA would refuse a folder with a mere access error, so folders are recognised first.
  // Status stays Ok in this case: callers must look at NotRegularFile too.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    opening.NotRegularFile = true;
    return opening;
  }
  if (access == FileAccess::ReadWrite && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    opening.Status = {ERROR_ACCESS_DENIED};
    return opening;
  }
  const DWORD wanted = GENERIC_READ | (access == FileAccess::ReadWrite ? GENERIC_WRITE : 0);
  const HANDLE handle = CreateFileA(path, wanted, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    opening.Status = LastError();
    return opening;
  }
  // Owns the handle from here on, so the early return below closes it.
  SystemFile file(handle);
  // Pipes and consoles can be opened by name as well, but have no offsets to read at.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    opening.NotRegularFile = true;
    return opening;
  }
  opening.File = std::move(file);
  return opening;
}

SystemFile::Opening SystemFile::CreateNew(const char* path) {
  Opening opening;
  // CREATE_NEW checks for the name and creates the file in one step, so two processes cannot both
  // get the same name.
  const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    opening.Status = LastError();
    return opening;
  }
  opening.File = SystemFile(handle);
  return opening;
}

SystemStatus SystemFile::Append(const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(length < kMostPerCall ? length : kMostPerCall);
    if (!WriteFile(HandleOf(native_), data, chunk, &written, nullptr)) return LastError();
    if (written == 0) return {ERROR_WRITE_FAULT};
    data += written;
    length -= written;
  }
  return {};
}

// What Windows keeps of a file beside its access list: its attributes
// (hidden, system, archive, not indexed). The access list is the folder's,
// inherited by the new file as by any file made there.
SystemStatus SystemFile::TakeOwnerAndModeOf(const SystemFile& model) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(HandleOf(model.native_), &info)) return LastError();
  constexpr DWORD kKept =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (info.dwFileAttributes & kKept) != 0 ? (info.dwFileAttributes & kKept) : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(HandleOf(native_), FileBasicInfo, &basic, sizeof basic)) return LastError();
  return {};
}

SystemStatus SystemFile::Close() {
  if (!IsOpen()) return {};
  const HANDLE handle = HandleOf(native_);
  // Cleared before closing, so that the destructor never closes the handle again, even if
  // CloseHandle fails. A second Close finds nothing open and reports success.
  native_ = INVALID_HANDLE_VALUE;
  return CloseHandle(handle) ? SystemStatus{} : LastError();
}

// MOVEFILE_WRITE_THROUGH: the call returns once the rename is on disk.
SystemStatus ReplaceByRenaming(const char* from, const char* to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // which a reader could see half done.
  if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return LastError();
  return {};
}

SystemStatus RemoveFile(const char* path) { return DeleteFileA(path) ? SystemStatus{} : LastError(); }

}  // namespace fwcommon

namespace fwcommon {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return path.size() > 1 && path[1] == ':' ? path.substr(0, 2) : ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Under wine a Linux device or FIFO may stand in a folder like a file, so
// what an existing file is, is asked of a handle that reads nothing (which
// opens a FIFO without waiting for a writer) before it may be replaced.
OutputPlace FindOutputPlace(const std::string& path) {
  OutputPlace place;
  place.Path = path;
  if ((InDeviceNamespace(path) && path.find_first_of("\\/", 4) == std::string::npos) || IsReservedDeviceName(path)) {
    OpenDevice(path, place);
    return place;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) place.Status = {static_cast<int>(error)};
    return place;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    place.Kind = OutputKind::Folder;
    return place;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      place.Status = LastError();
      return place;
    }
    FindClose(search);
    // Only a symbolic link is known to stand for another file; what other
    // reparse points mean (a cloud file, a deduplicated one, an app's
    // alias) is the business of their owner, and is not replaced.
    if (found.dwReserved0 != IO_REPARSE_TAG_SYMLINK) {
      place.Kind = OutputKind::Other;
      return place;
    }
    FollowSymbolicLink(path, place);
    return place;
  }
  const HANDLE handle =
      CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return place;  // the new file's creation tells what stands in the way
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) OpenDevice(path, place);
  return place;
}

// --- A new file in the place of another -------------------------------------

ReplacementFile::~ReplacementFile() {
  if (Named()) DeleteFileA(temporary_.c_str());
}

SystemStatus ReplacementFile::Create(const std::string& path) {
  path_ = path;
  RemoveStaleTemporaries(FolderOf(path));
  return CreateNamed();
}

// The new file shares no writing and no deletion but through its own
// handle: no other process can open it to remove it while its writer lives,
// and a dead writer's handle is closed by the system. The renaming shares
// deletion, so that the file is renamed while its handle still holds it.
SystemStatus ReplacementFile::CreateNamed() {
  SystemStatus status;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = detail::TemporaryName(path_, attempt);
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file_ = SystemFile::Own(handle);
      temporary_ = name;
      return {};
    }
    status = LastError();
    if (!detail::NameWasTaken(status)) return status;
  }
  return status;
}

SystemStatus ReplacementFile::PutInPlace() {
  if (const SystemStatus status = file_.Flush(); !status.Ok()) return status;
  if (const SystemStatus status = ReplaceByRenaming(temporary_.c_str(), path_.c_str()); !status.Ok()) return status;
  temporary_.clear();
  return file_.Close();
}

// A stale file is one that can be opened with no sharing at all, which no
// handle of a live writer allows; it goes when that handle is closed.
void RemoveStaleTemporaries(const std::string& folder) {
  const std::string prefix = folder == "." ? std::string() : folder + (IsSeparator(folder.back()) ? "" : "\\");
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    if (!IsTemporaryName(name)) continue;
    const HANDLE stale = CreateFileA((prefix + name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (stale != INVALID_HANDLE_VALUE) CloseHandle(stale);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace fwcommon
