// The sealer's command line: what to seal or pack and how, read from the
// arguments; the run, and its report and exit status.
#pragma once

#include <cstdio>

#include "common/parallel_reading.h"

namespace fwseal {

// Exit statuses.
inline constexpr int kDone = 0;        // sealed, packed, sealed already (--check), help, version
inline constexpr int kNotSealed = 1;   // --check: a seal would change the image
inline constexpr int kFailed = 255;    // a mistake on the command line, or a failure; nothing changed

// Runs fwseal with its command line: findings on `out`, messages on `err`;
// a large image is read by as many threads as `parallel` allows.
int RunFwseal(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
              const fwcommon::ParallelReadPolicy& parallel = {});

}  // namespace fwseal
