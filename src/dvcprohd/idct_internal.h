// Internal to the DVCPRO HD core: inverse DCT constants and kernel selection.
#pragma once

#include <cstdint>

namespace tsr::dv::idct {

extern const int32_t kRowCoefficients[4][8];  // W1..W7 at 1..7, per row group
extern const int kRowGroup[8];
extern const int32_t kRowRounder[8];

using Kernel = void (*)(int16_t*);
Kernel kernel();           // best kernel for this processor, chosen once
Kernel sse2Kernel();       // nullptr where SSE2 is not available

}  // namespace tsr::dv::idct
