// A memory budget that nothing in the tests reaches, for the tests, fuzzers
// and benchmarks of what the budget does not decide; those of the budget
// give their own.
#pragma once

#include <cstdint>

#include "common/memory_budget.h"

namespace fwtest {

inline fwcommon::MemoryBudget& AmpleBudget() {
  static fwcommon::MemoryBudget budget(UINT64_MAX);
  return budget;
}

}  // namespace fwtest
