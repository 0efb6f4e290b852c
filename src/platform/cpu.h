// The instruction sets the pixel kernels are built for, as one set of flags
// for every stage, and what a kernel file needs to be built for them.
//
// Each stage keeps a table of kernel pointers, filled from its scalar entries
// and then by each instruction set in cpuFlags() (see docs/architecture.md,
// "How to add a kernel").  setCpuFlagsMask limits the sets, and every stage's
// table is filled again: tests and benchmarks compare and time the versions.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define TSR_X86 1
#endif
// Most AVX2 kernels are built for 64-bit builds only (the stretch's are in
// 32-bit ones too).
#if defined(__x86_64__)
#define TSR_X86_64 1
#endif

// 32-bit Windows keeps the stack 4-byte aligned: every SSE2 kernel a table
// points at realigns it for its 128-bit spills.
#if defined(__i386__)
#define TSR_REALIGN __attribute__((force_align_arg_pointer))
#else
#define TSR_REALIGN
#endif
#define TSR_SSE2 __attribute__((target("sse2")))
#define TSR_AVX2 __attribute__((target("avx2")))

namespace tsr::platform {

enum CpuFlag : unsigned {
  kCpuSse2 = 1u << 0,
  kCpuAvx2 = 1u << 1,
};

// The instruction sets this processor and system offer, limited by the mask.
unsigned cpuFlags();
// Limits cpuFlags() to mask (~0u, the default, takes everything offered) and
// fills every stage's kernel table again.  Only while no frame is being coded.
void setCpuFlagsMask(unsigned mask);
// A stage's table: fill(cpuFlags()) runs now and again at each
// setCpuFlagsMask.  Stages register at static initialisation.
bool addKernelTable(void (*fill)(unsigned flags));

}  // namespace tsr::platform
