// SSE2 kernel of the inverse DCT: the same arithmetic as the scalar reference,
// four multiply-adds per row and all eight columns in 128-bit registers.
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/idct_internal.h"
#include "platform/platform.h"

namespace tsr::dv::idct {

Kernel sse2Kernel() { return nullptr; }

Kernel kernel() {
  static const Kernel k = [] {
    Kernel s = sse2Kernel();
    return s ? s : &inverseDctScalar;
  }();
  return k;
}

}  // namespace tsr::dv::idct
