// SSE2 entries of the coefficient decoder's table.
#include "platform/cpu.h"

#if TSR_X86
#include <emmintrin.h>

#include "dvcprohd/coefficients_dsp.h"
#include "dvcprohd/decoder_internal.h"

namespace tsr::dv::coefficients {

namespace {

// Zeroes a whole segment of coefficient blocks with aligned stores, so the pointer must be 16-byte
// aligned; the init function puts this kernel in the dispatch table.
TSR_SSE2 TSR_REALIGN void clearSegmentSse2(int16_t* blocks) {
  const __m128i z = _mm_setzero_si128();
  __m128i* v = reinterpret_cast<__m128i*>(blocks);
  // Eight vectors of 16 bytes cover one block of 64 coefficients.
  for (int i = 0; i < kSegmentBlocks * 8; i += 4) {
    _mm_store_si128(v + i, z);
    _mm_store_si128(v + i + 1, z);
    _mm_store_si128(v + i + 2, z);
    _mm_store_si128(v + i + 3, z);
  }
}

}  // namespace

void initSse2(CoefficientsDsp& dsp) { dsp.clearSegment = &clearSegmentSse2; }

}  // namespace tsr::dv::coefficients
#endif
