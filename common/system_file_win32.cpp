// The file services on Windows: LockFileEx, ReadFile and WriteFile at an
// offset, SetFileInformationByHandle, FlushFileBuffers, MoveFileEx. Paths
// come from the command line in the ANSI code page, as the other tools open
// their files.
#include "common/system_file.h"

#include "common/system_error.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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
