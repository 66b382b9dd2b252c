// A failure that the system reported, kept as a value until the edge of the
// program names it in the system's own words: the "REASON" of every
// "TOOL: PATH: REASON" line.
#pragma once

#include <string>

namespace fwcommon {

struct SystemError {
  int Code = 0;              // 0: no failure
  bool FromWindows = false;  // a Windows error code (GetLastError) rather than an errno number

  explicit operator bool() const { return Code != 0; }
  friend bool operator==(const SystemError&, const SystemError&) = default;
};

// errno as it stands, right after the call that failed; EIO where a failure
// left it at 0.
SystemError LastErrno();

#ifdef _WIN32
// GetLastError() as it stands, right after the call that failed.
SystemError LastWindowsError();
#endif

// The system's own words for `error`, such as "No such file or directory". The
// Windows codes that users meet most are told in the C runtime's words, the
// very words of the POSIX builds, so that a message reads the same on both
// systems; any other in the system's own (FormatMessage), without its final
// period and line end.
std::string DescribeSystemError(SystemError error);

}  // namespace fwcommon
