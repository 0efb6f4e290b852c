// SSE2 entries of the inverse DCT: the same arithmetic as the scalar reference.
// Each row is shuffled to (x0, x2, x1, x3, x4, x6, x5, x7) so that four
// multiply-adds against the row group's coefficient layout give a0..a3 and
// b0..b3; the column pass runs on all eight columns in 128-bit registers.
#include "platform/cpu.h"

#if TSR_X86
#include <emmintrin.h>

#include "dvcprohd/idct_dsp.h"
#include "dvcprohd/x86/idct_sse2_passes.h"

namespace tsr::dv::idct {

namespace {

// A row of zeros comes out of the row pass as its rounder >> 11 in every column.
TSR_SSE2 inline __m128i zeroRow(int r) { return _mm_set1_epi16(int16_t(kRowRounder[r] >> 11)); }

// Most decoded blocks have nothing below their first rows: rows 4 to 7, and
// then rows 1 to 3, are tested for zeros as groups and skip the row pass.
TSR_SSE2 TSR_REALIGN void inverseDctSse2(int16_t* block) {
  __m128i* p = reinterpret_cast<__m128i*>(block);
  __m128i R[8];
  const __m128i x4 = _mm_loadu_si128(p + 4), x5 = _mm_loadu_si128(p + 5);
  const __m128i x6 = _mm_loadu_si128(p + 6), x7 = _mm_loadu_si128(p + 7);
  const __m128i x1 = _mm_loadu_si128(p + 1), x2 = _mm_loadu_si128(p + 2), x3 = _mm_loadu_si128(p + 3);
  R[0] = rowPass(_mm_loadu_si128(p), 0, kRowRounder[0]);
  if (allZero(_mm_or_si128(_mm_or_si128(x4, x5), _mm_or_si128(x6, x7)))) {
    R[4] = zeroRow(4);
    R[5] = zeroRow(5);
    R[6] = zeroRow(6);
    R[7] = zeroRow(7);
    if (allZero(_mm_or_si128(_mm_or_si128(x1, x2), x3))) {
      R[1] = zeroRow(1);
      R[2] = zeroRow(2);
      R[3] = zeroRow(3);
    } else {
      R[1] = rowPass(x1, kRowGroup[1], kRowRounder[1]);
      R[2] = rowPass(x2, kRowGroup[2], kRowRounder[2]);
      R[3] = rowPass(x3, kRowGroup[3], kRowRounder[3]);
    }
  } else {
    R[1] = rowPass(x1, kRowGroup[1], kRowRounder[1]);
    R[2] = rowPass(x2, kRowGroup[2], kRowRounder[2]);
    R[3] = rowPass(x3, kRowGroup[3], kRowRounder[3]);
    R[4] = rowPass(x4, kRowGroup[4], kRowRounder[4]);
    R[5] = rowPass(x5, kRowGroup[5], kRowRounder[5]);
    R[6] = rowPass(x6, kRowGroup[6], kRowRounder[6]);
    R[7] = rowPass(x7, kRowGroup[7], kRowRounder[7]);
  }
  columnPass(R, p);
}

// The closed form of a DC-only block (inverseDctDcOnlyScalar).
TSR_SSE2 TSR_REALIGN void inverseDctDcOnlySse2(int16_t* block) {
  const int v = 8 * block[0] + 32;  // -8160..8192
  const __m128i V = _mm_set1_epi16(static_cast<int16_t>(v));
  const __m128i a = _mm_srai_epi16(_mm_add_epi16(V, _mm_set1_epi16(2)), 6);
  const __m128i b = _mm_srai_epi16(V, 6);
  const __m128i c = _mm_srai_epi16(_mm_sub_epi16(V, _mm_set1_epi16(1)), 6);
  __m128i* row = reinterpret_cast<__m128i*>(block);
  _mm_store_si128(row + 0, a);
  _mm_store_si128(row + 1, b);
  _mm_store_si128(row + 2, b);
  _mm_store_si128(row + 3, c);
  _mm_store_si128(row + 4, c);
  _mm_store_si128(row + 5, b);
  _mm_store_si128(row + 6, b);
  _mm_store_si128(row + 7, b);
}

TSR_SSE2 TSR_REALIGN void inverseDctPairSse2(int16_t* a, int16_t* b) {
  inverseDctSse2(a);
  inverseDctSse2(b);
}

}  // namespace

void initSse2(IdctDsp& dsp) {
  dsp.block = &inverseDctSse2;
  dsp.pair = &inverseDctPairSse2;
  dsp.dcOnly = &inverseDctDcOnlySse2;
}

}  // namespace tsr::dv::idct
#endif
