// Standard output and standard error carry exact bytes: the programs write
// their own "\r\n" line ends, which a text-mode stream on Windows would turn
// into "\r\r\n".
#pragma once

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fwcommon {

inline void SetBinaryStdout() noexcept {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

}  // namespace fwcommon
