#include "common/system_file.h"

#include <string>

namespace fwcommon {

// The process number keeps runs apart; the count, names left behind by a
// run that was killed.
SystemFile::Opening SystemFile::CreateBeside(const std::string& path, std::string& name) {
  Opening opening;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    name = path + ".tmp-" + std::to_string(detail::ProcessNumber()) + "-" + std::to_string(attempt);
    opening = CreateNew(name.c_str());
    if (!detail::NameWasTaken(opening.Status)) break;
  }
  return opening;
}

}  // namespace fwcommon
