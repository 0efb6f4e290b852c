// AVX2 entries of the coefficient decoder's table.  64-bit builds only.
#include "platform/cpu.h"

#if TSR_X86_64
#include <immintrin.h>

#include "dvcprohd/coefficients_dsp.h"
#include "dvcprohd/decoder_internal.h"

namespace tsr::dv::coefficients {

namespace {

// The blocks are 16-byte aligned only, so the 32-byte stores are unaligned ones.
TSR_AVX2 void clearSegmentAvx2(int16_t* blocks) {
  const __m256i z = _mm256_setzero_si256();
  __m256i* v = reinterpret_cast<__m256i*>(blocks);
  for (int i = 0; i < kSegmentBlocks * 4; i += 4) {
    _mm256_storeu_si256(v + i, z);
    _mm256_storeu_si256(v + i + 1, z);
    _mm256_storeu_si256(v + i + 2, z);
    _mm256_storeu_si256(v + i + 3, z);
  }
}

}  // namespace

void initAvx2(CoefficientsDsp& dsp) { dsp.clearSegment = &clearSegmentAvx2; }

}  // namespace tsr::dv::coefficients
#endif
