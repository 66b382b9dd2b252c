// Running the same work on several threads at once, for the programs that
// split one large job into parts.
#pragma once

#include <cstddef>
#include <functional>

namespace fwcommon {

// Runs work(0), ..., work(count - 1) each on a thread of its own, the calling
// thread taking the first, and returns once all have ended. Work that no new
// thread can be had for runs on the calling thread after its own.
void RunConcurrently(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace fwcommon
