// What went wrong, as the user reads it: the driver prints it on standard
// error behind "fwseal: " and ends with a failure status.
#pragma once

#include <optional>
#include <string>

#include "common/system_file.h"

namespace fwseal {

struct Failure {
  std::string Message;
};

// Nothing on success.
using Outcome = std::optional<Failure>;

// "PATH: REASON", the reason in the system's words.
inline Failure SystemFailure(const std::string& path, fwcommon::SystemStatus status) {
  return {path + ": " + fwcommon::DescribeSystemStatus(status)};
}

}  // namespace fwseal
