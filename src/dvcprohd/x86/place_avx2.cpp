// AVX2 entries of placement at scale 1: two luma blocks through the inverse
// DCT in registers (x86/idct_avx2_pair.h, row r of both blocks side by side)
// and placed from there, with the bytes of the SSE2 entries (the saturating
// adds and the packs clamp as the scalar entries clamp).  64-bit builds only.
#include "platform/cpu.h"

#if TSR_X86_64
#include <immintrin.h>

#include "dvcprohd/place_dsp.h"
#include "dvcprohd/x86/idct_avx2_pair.h"
#include "dvcprohd/x86/place_rows.h"

namespace tsr::dv::place {

namespace {

// The 16 bytes of rows (low lane: y0's row, high lane: y1's) packed in order.
TSR_AVX2 inline __m128i packRow(__m256i v) {
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}

TSR_AVX2 void transformPair16PlanarAvx2(uint8_t* row, long step, int width, int c0, int16_t* y0, int16_t* y1,
                                        const int16_t* cr, const int16_t* cb) {
  __m256i Y[8];
  idct::avx2::transformPair(y0, y1, Y);
  const __m128i* vr = reinterpret_cast<const __m128i*>(cr);
  const __m128i* vb = reinterpret_cast<const __m128i*>(cb);
  const __m256i k29 = _mm256_set1_epi16(29), k16 = _mm256_set1_epi16(16), k112 = _mm256_set1_epi16(112);
  for (int r = 0; r < 8; ++r, row += step) {
    const __m256i l =
        _mm256_add_epi16(_mm256_srai_epi16(_mm256_adds_epi16(_mm256_mullo_epi16(Y[r], k29), k16), 5), k112);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + c0), packRow(l));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + width + c0), _mm_loadu_si128(vr + r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * width + c0), _mm_loadu_si128(vb + r));
  }
}

TSR_AVX2 void transformPair16Yuy2Avx2(uint8_t* row, long step, int, int c0, int16_t* y0, int16_t* y1,
                                      const int16_t* cr, const int16_t* cb) {
  __m256i Y[8];
  idct::avx2::transformPair(y0, y1, Y);
  const __m128i* vr = reinterpret_cast<const __m128i*>(cr);
  const __m128i* vb = reinterpret_cast<const __m128i*>(cb);
  const __m256i k128 = _mm256_set1_epi16(128);
  for (int r = 0; r < 8; ++r, row += step)
    storeYuy2Row16(row + 2 * c0, packRow(_mm256_adds_epi16(Y[r], k128)), _mm_loadu_si128(vb + r),
                   _mm_loadu_si128(vr + r));
}

}  // namespace

void initAvx2(PlaceDsp& dsp) {
  dsp.transformPair16[0] = &transformPair16PlanarAvx2;
  dsp.transformPair16[1] = &transformPair16Yuy2Avx2;
}

}  // namespace tsr::dv::place
#endif
