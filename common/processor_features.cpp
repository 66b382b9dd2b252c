#include "common/processor_features.h"

#include <cstddef>  // defines __GLIBC__ where the C library is glibc

#if defined(__x86_64__) || defined(__i386__)
#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
// The header is written for C, whose _Bool g++ takes in C++ and clang++ does not.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define FWCOMMON_FEATURES_FROM_GLIBC 1
#else
#include <cpuid.h>
#endif
#endif

namespace fwcommon {
namespace {

#if defined(FWCOMMON_FEATURES_FROM_GLIBC)

// "Active" is glibc's word for offered by the processor and enabled by the system.
ProcessorFeatures AskTheProcessor() {
  ProcessorFeatures features;
  features.Pclmul = CPU_FEATURE_ACTIVE(PCLMULQDQ);
  features.Avx = CPU_FEATURE_ACTIVE(AVX);
  features.Avx2 = CPU_FEATURE_ACTIVE(AVX2);
  features.Avx512 = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512VL);
  features.Vpclmulqdq = CPU_FEATURE_ACTIVE(VPCLMULQDQ);
  return features;
}

#elif defined(__x86_64__) || defined(__i386__)

constexpr unsigned Bit(unsigned n) { return 1u << n; }

// The register state that the system saves on a switch (XCR0). XGETBV is
// spelled as bytes so that no target attribute is needed.
unsigned long long SavedRegisterState() {
  unsigned low = 0;
  unsigned high = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<unsigned long long>(high) << 32) | low;
}

ProcessorFeatures AskTheProcessor() {
  ProcessorFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.Pclmul = (ecx & Bit(1)) != 0;
  const bool systemSaves = (ecx & Bit(27)) != 0;  // OSXSAVE: XGETBV may be used
  const unsigned long long state = systemSaves ? SavedRegisterState() : 0;
  constexpr unsigned long long kVectorState = 0x6;   // SSE and AVX halves
  constexpr unsigned long long kAvx512State = 0xE6;  // and the mask and upper registers
  features.Avx = (ecx & Bit(28)) != 0 && (state & kVectorState) == kVectorState;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.Avx2 = features.Avx && (ebx & Bit(5)) != 0;
  features.Avx512 = (ebx & Bit(16)) != 0 && (ebx & Bit(31)) != 0 && (state & kAvx512State) == kAvx512State;
  features.Vpclmulqdq = features.Avx && (ecx & Bit(10)) != 0;
  return features;
}

#else

ProcessorFeatures AskTheProcessor() { return {}; }

#endif

}  // namespace

const ProcessorFeatures& ThisProcessor() {
  static const ProcessorFeatures features = AskTheProcessor();
  return features;
}

}  // namespace fwcommon
