// The instruction-set extensions that this process may use, asked once.
//
// Where the C library has already asked the processor (glibc does so while it
// starts every program, and keeps the answer), the answer is taken from it:
// under a hypervisor each CPUID instruction leaves the virtual machine, and
// the compiler's own detection runs a dozen of them before main, tens of
// microseconds of every run (bench/measurements.md, "fwcheck: mid-sized
// images"). Elsewhere two CPUID leaves and the register-state mask are read
// here.
#pragma once

namespace fwcommon {

struct ProcessorFeatures {
  bool Pclmul = false;      // carry-less multiply on 128-bit registers
  bool Avx = false;         // 256-bit registers, saved by the system
  bool Avx2 = false;        // 256-bit integer instructions
  bool Avx512 = false;      // AVX-512 F and VL, their registers saved by the system
  bool Vpclmulqdq = false;  // carry-less multiply on 256- and 512-bit registers
};

// What this processor offers and the system enables; all false on processors
// other than x86.
const ProcessorFeatures& ThisProcessor();

}  // namespace fwcommon
