#include "common/concurrent_work.h"

#include <cstdint>
#include <new>
#include <vector>

#ifdef _WIN32
#include <system_error>
#include <thread>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fwcommon {

#ifdef _WIN32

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

#else

namespace {

// Every change of the address space while several threads of the process
// have run waits until each processor that ran one has dropped its stale
// translations, and under a hypervisor a processor that has gone idle must
// first be woken. The C library makes three such changes for each thread it
// starts and ends on its own: the stack it maps, the heap arena of the
// thread's first malloc or free (std::thread frees its state in the thread),
// and the stack it gives back at the end. So the threads run on stacks of
// one mapping made before the first starts and given back once the last has
// ended, and start without the heap (bench/measurements.md, "fwcheck:
// mid-sized images").
constexpr std::size_t kStackSize = std::size_t{8} << 20;

class ThreadStacks {
 public:
  explicit ThreadStacks(std::size_t count) : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    const std::size_t length = count * Slot();
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                        -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(mapped);
    length_ = length;
    // A guard page under each stack: an overflow faults instead of running
    // into the stack below.
    for (std::size_t i = 0; i < count; ++i) {
      if (mprotect(base_ + i * Slot(), page_, PROT_NONE) != 0) {
        Release();
        return;
      }
    }
  }
  ThreadStacks(const ThreadStacks&) = delete;
  ThreadStacks& operator=(const ThreadStacks&) = delete;
  ~ThreadStacks() { Release(); }
  explicit operator bool() const { return base_ != nullptr; }
  // The usable stack of slot i, above its guard page.
  void* Stack(std::size_t i) const { return base_ + i * Slot() + page_; }

 private:
  std::size_t Slot() const { return kStackSize + page_; }
  void Release() {
    if (base_ != nullptr) munmap(base_, length_);
    base_ = nullptr;
  }
  std::size_t page_;
  std::uint8_t* base_ = nullptr;
  std::size_t length_ = 0;
};

struct Job {
  const std::function<void(std::size_t)>* Work = nullptr;
  std::size_t Index = 0;
};

void* RunJob(void* job) {
  const Job& it = *static_cast<const Job*>(job);
  (*it.Work)(it.Index);
  return nullptr;
}

}  // namespace

void RunConcurrently(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count <= 1) {
    if (count == 1) work(0);
    return;
  }
  std::vector<Job> jobs;
  std::vector<pthread_t> threads;
  try {
    jobs.resize(count);
    threads.reserve(count);
  } catch (const std::bad_alloc&) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  const ThreadStacks stacks(count - 1);
  std::size_t started = 1;
  for (; started < count && stacks; ++started) {
    jobs[started] = {&work, started};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) break;
    pthread_t thread{};
    const bool made = pthread_attr_setstack(&attributes, stacks.Stack(started - 1), kStackSize) == 0 &&
                      pthread_create(&thread, &attributes, RunJob, &jobs[started]) == 0;
    pthread_attr_destroy(&attributes);
    if (!made) break;  // this job and the rest run on the calling thread
    threads.push_back(thread);
  }
  // The stacks outlive the threads on them, whatever the calling thread's work does.
  const auto joinAll = [&threads] {
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
  };
  try {
    work(0);
    for (std::size_t i = started; i < count; ++i) work(i);
  } catch (...) {
    joinAll();
    throw;
  }
  joinAll();
}

#endif

}  // namespace fwcommon
