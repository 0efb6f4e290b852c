// The coefficient decoder's kernels: one table filled from the scalar entries
// (segment_coefficients.cpp, the reference) and then by each instruction set
// the processor offers (x86/coefficients_sse2.cpp, x86/coefficients_avx2.cpp).
// Every entry gives the scalar entry's bytes.
#pragma once

#include <cstdint>

namespace tsr::dv {

struct CoefficientsDsp {
  // Zeroes a segment's 40 coefficient blocks of 64 (16-byte aligned), before
  // its codes are decoded into them.
  void (*clearSegment)(int16_t* blocks);
};

// Fills dsp for the instruction sets in cpuFlags (platform/cpu.h).
void coefficientsDspInit(CoefficientsDsp& dsp, unsigned cpuFlags);
namespace coefficients {
extern CoefficientsDsp gDsp;
}
// The process's table, for platform::cpuFlags() (inline: it is read per segment).
inline const CoefficientsDsp& coefficientsDsp() { return coefficients::gDsp; }

// The scalar entry.
void clearSegmentScalar(int16_t* blocks);

namespace coefficients {
void initSse2(CoefficientsDsp& dsp);
void initAvx2(CoefficientsDsp& dsp);
}  // namespace coefficients

}  // namespace tsr::dv
