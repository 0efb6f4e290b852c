// AVX2 entry of the inverse DCT on two blocks at once: the transform of
// x86/idct_avx2_pair.h, the results stored in place.  64-bit builds only.
#include "platform/cpu.h"

#if TSR_X86_64
#include <immintrin.h>

#include "dvcprohd/idct_dsp.h"
#include "dvcprohd/x86/idct_avx2_pair.h"

namespace tsr::dv::idct {

namespace {

TSR_AVX2 inline void storePair(int16_t* a, int16_t* b, int r, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8 * r), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * r), _mm256_extracti128_si256(v, 1));
}

TSR_AVX2 void inverseDctPairAvx2(int16_t* a, int16_t* b) {
  __m256i out[8];
  avx2::transformPair(a, b, out);
  for (int r = 0; r < 8; ++r) storePair(a, b, r, out[r]);
}

}  // namespace

void initAvx2(IdctDsp& dsp) { dsp.pair = &inverseDctPairAvx2; }

}  // namespace tsr::dv::idct
#endif
