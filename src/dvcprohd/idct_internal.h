// Internal to the DVCPRO HD core: inverse DCT constants and kernel selection.
#pragma once

#include <cstdint>

namespace tsr::dv::idct {

inline constexpr int32_t kRowCoefficients[4][8] = {
    // W1..W7 at indexes 1..7 (index 0 unused)
    {0, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {0, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {0, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {0, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
inline constexpr int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
inline constexpr int32_t kRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

using Kernel = void (*)(int16_t*);
Kernel kernel();           // best kernel for this processor, chosen once
Kernel sse2Kernel();       // nullptr where SSE2 is not available

// Two blocks at once (each as the one-block kernels transform it).
using PairKernel = void (*)(int16_t*, int16_t*);
PairKernel pairKernel();      // best for this processor, chosen once
PairKernel avx2PairKernel();  // nullptr where AVX2 is not available or not built

}  // namespace tsr::dv::idct
