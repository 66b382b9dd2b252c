/*
 * Captures the failure of the last system call as a value and later turns that value into words.
 * LastErrno and LastWindowsError must run before another call overwrites the code. FromWindows
 * travels with the number, because errno and Windows codes overlap. DescribeSystemError then uses
 * strerror, or for a Windows code first a table of errno equivalents and FormatMessage for the
 * codes that the table leaves out.
 */
#include "common/system_error.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fwcommon {
namespace {

#ifdef _WIN32
// The errno number whose text tells a Windows code best, or 0 for the codes
// left to the system's own words.
int ErrnoOfWindowsCode(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
      return EIO;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return 0;
  }
}

std::string DescribeWindowsCode(DWORD code) {
  if (const int number = ErrnoOfWindowsCode(code); number != 0) return std::strerror(number);
  char text[512];
  // Without IGNORE_INSERTS a text containing %1 would call for arguments that are not passed here.
  // The result is 0 when the system has no text for the code or the text outgrows the buffer.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  // The system's texts end in ".\r\n"; the message around it has its own end.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' ||
                        text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(static_cast<unsigned long>(code));
  return std::string(text, length);
}
#endif

}  // namespace

SystemError LastErrno() { return SystemError{errno != 0 ? errno : EIO}; }

#ifdef _WIN32
SystemError LastWindowsError() {
  const DWORD code = GetLastError();
  // A code of 0 would make the SystemError test as no failure, so it becomes EIO as an errno
  // number.
  return code != 0 ? SystemError{static_cast<int>(code), true} : SystemError{EIO};
}
#endif

std::string DescribeSystemError(SystemError error) {
#ifdef _WIN32
  // The same number differs by origin: 5 is ERROR_ACCESS_DENIED from Windows, told through EACCES,
  // but EIO as an errno.
  if (error.FromWindows) return DescribeWindowsCode(static_cast<DWORD>(error.Code));
#endif
  return std::strerror(error.Code);
}

}  // namespace fwcommon
