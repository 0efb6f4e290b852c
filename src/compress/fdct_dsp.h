// The forward DCT's kernels, shared by the segment encoder and the proxy
// encoder: the orthonormal 8x8 DCT-II in 16-bit fixed point, one table filled
// from the scalar entry (fdct.cpp, the reference) and then by each instruction
// set the processor offers (x86/fdct_sse2.cpp), which gives the same bits.
#pragma once

#include <cstdint>

#include "compress/encoder.h"

namespace tsr::compress {

struct FdctDsp {
  // One block in place, raster order (16-byte aligned).
  void (*block)(int16_t* block);
};

// Fills dsp for the instruction sets in cpuFlags (platform/cpu.h).
void fdctDspInit(FdctDsp& dsp, unsigned cpuFlags);
// The process's table, for platform::cpuFlags().
const FdctDsp& fdctDsp();

namespace fdct {

// Column-pass constants: trunc(65536 cos(k pi / 16) / 2), and trunc(32768 cos(pi / 4)).
inline constexpr int16_t kC1 = 32138, kC2 = 30273, kC3 = 27245, kC4 = 23170, kC5 = 18204, kC6 = 12539,
                         kC7 = 6392, kR2 = 23170;

// Coefficient pairs of row outputs (2j, 2j + 1): K(2j, 0..3) for the sums
// f(x) + f(7 - x), K(2j + 1, 0..3) for the differences.
struct alignas(16) RowPairs {
  int16_t v[4][8];
};
constexpr RowPairs makeRowPairs() {
  RowPairs r{};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i) r.v[j][i] = i < 4 ? fdctCoefficient(2 * j, i) : fdctCoefficient(2 * j + 1, i - 4);
  return r;
}

void initSse2(FdctDsp& dsp);

}  // namespace fdct
}  // namespace tsr::compress
