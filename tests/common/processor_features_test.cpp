#include "common/processor_features.h"

#include <gtest/gtest.h>

namespace {

#if defined(__x86_64__) || defined(__i386__)

// The answer taken from the C library, or read from CPUID where there is
// none, must be the compiler's own detection, which asks the processor
// itself: a feature claimed that the system does not enable would end the
// program on its first wide instruction, one missed would slow every sum.
TEST(ThisProcessor, AgreesWithTheCompilersDetection) {
  const fwcommon::ProcessorFeatures& cpu = fwcommon::ThisProcessor();
  struct Case {
    const char* what;
    bool ours;
    bool compilers;
  };
  const Case cases[] = {
      {"pclmul", cpu.Pclmul, __builtin_cpu_supports("pclmul") != 0},
      {"avx", cpu.Avx, __builtin_cpu_supports("avx") != 0},
      {"avx2", cpu.Avx2, __builtin_cpu_supports("avx2") != 0},
      {"avx512f and avx512vl", cpu.Avx512,
       __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0},
      {"vpclmulqdq", cpu.Vpclmulqdq, __builtin_cpu_supports("vpclmulqdq") != 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ours, c.compilers) << c.what;
}

#endif

}  // namespace
