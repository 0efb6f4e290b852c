// The inverse DCT's kernels: the fixed-point 8x8 transform of the full
// decoder (and the proxy), one table of kernel pointers filled from the scalar
// entries (idct.cpp, the reference) and then by each instruction set the
// processor offers (x86/idct_sse2.cpp, x86/idct_avx2.cpp).  Every entry gives
// the scalar entry's bits.
#pragma once

#include <cstdint>

namespace tsr::dv {

struct IdctDsp {
  // One block in place (16-byte aligned).
  void (*block)(int16_t* block);
  // Two blocks, each as `block` transforms it alone.
  void (*pair)(int16_t* a, int16_t* b);
  // A block whose only coefficient is its DC (element 0 = 4 x the DC value,
  // -1024..1020): every row uniform.
  void (*dcOnly)(int16_t* block);
};

// Fills dsp for the instruction sets in cpuFlags (platform/cpu.h).
void idctDspInit(IdctDsp& dsp, unsigned cpuFlags);
namespace idct {
extern IdctDsp gDsp;
}
// The process's table, for platform::cpuFlags() (inline: it is read per macroblock).
inline const IdctDsp& idctDsp() { return idct::gDsp; }

// The scalar entries.
void inverseDctPairScalar(int16_t* a, int16_t* b);
void inverseDctDcOnlyScalar(int16_t* block);

namespace idct {

inline constexpr int32_t kRowCoefficients[4][8] = {
    // W1..W7 at indexes 1..7 (index 0 unused)
    {0, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {0, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {0, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {0, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
inline constexpr int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
inline constexpr int32_t kRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// What each instruction set puts into the table.
void initSse2(IdctDsp& dsp);
void initAvx2(IdctDsp& dsp);

}  // namespace idct
}  // namespace tsr::dv
