#include "common/concurrent_work.h"

#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace fwcommon {

void RunConcurrently(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<std::thread> threads;
  std::size_t started = 1;
  try {
    threads.reserve(count);
    for (; started < count; ++started) threads.emplace_back(std::cref(work), started);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (count != 0) work(0);
  for (std::size_t i = started; i < count; ++i) work(i);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace fwcommon
