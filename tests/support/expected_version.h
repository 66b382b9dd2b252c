// The line that a program's --version must print: "NAME VERSION", then the
// source revision in parentheses from a git checkout. The version is the
// project's as CMake knows it (FWTOOLS_EXPECTED_VERSION, which the test
// program is built with), the revision as this build wrote it.
#pragma once

#include <string>
#include <string_view>

#include "fwtools_version.h"

namespace fwtest {

inline std::string ExpectedVersionLine(std::string_view toolName) {
  std::string line = std::string(toolName) + " " + FWTOOLS_EXPECTED_VERSION;
  if (!fwcommon::kSourceRevision.empty()) line += " (" + std::string(fwcommon::kSourceRevision) + ")";
  return line + "\n";
}

}  // namespace fwtest
