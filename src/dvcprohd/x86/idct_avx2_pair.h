// Internal to the DVCPRO HD core: the AVX2 inverse DCT of two blocks at once,
// with row r of the first block in the low 128 bits and row r of the second in
// the high 128 bits of each register (every step works within 128-bit lanes,
// so each lane is the SSE2 entry's).  The full decoder's pair entry stores its
// results; the half decoder's fused kernels take them in registers.  64-bit
// builds only.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dvcprohd/idct_dsp.h"
#include "platform/cpu.h"

namespace tsr::dv::idct::avx2 {

// Per row group: the multiply-add coefficients of (x0, x2), (x4, x6), (x1, x3)
// and (x5, x7), repeated in both lanes.
struct alignas(32) RowTables {
  int16_t v[4][4][16];
  RowTables() {
    for (int g = 0; g < 4; ++g) {
      const int32_t* W = kRowCoefficients[g];
      const int16_t w1 = int16_t(W[1]), w2 = int16_t(W[2]), w3 = int16_t(W[3]), w4 = int16_t(W[4]),
                    w5 = int16_t(W[5]), w6 = int16_t(W[6]), w7 = int16_t(W[7]);
      const int16_t c[4][8] = {
          {w4, w2, w4, w6, w4, int16_t(-w6), w4, int16_t(-w2)},
          {w4, w6, int16_t(-w4), int16_t(-w2), int16_t(-w4), w2, w4, int16_t(-w6)},
          {w1, w3, w3, int16_t(-w7), w5, int16_t(-w1), w7, int16_t(-w5)},
          {w5, w7, int16_t(-w1), int16_t(-w5), w7, w3, w3, int16_t(-w1)},
      };
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 16; ++i) v[g][k][i] = c[k][i & 7];
    }
  }
};
inline const RowTables kTables;

TSR_AVX2 __attribute__((always_inline)) inline __m256i rowPass(__m256i x, int group, int32_t rounder) {
  const int16_t(*c)[16] = kTables.v[group];
  __m256i t = _mm256_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
  t = _mm256_shufflehi_epi16(t, _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i x02 = _mm256_shuffle_epi32(t, 0x00), x13 = _mm256_shuffle_epi32(t, 0x55);
  const __m256i x46 = _mm256_shuffle_epi32(t, 0xAA), x57 = _mm256_shuffle_epi32(t, 0xFF);
  __m256i a = _mm256_add_epi32(
      _mm256_madd_epi16(x02, _mm256_load_si256(reinterpret_cast<const __m256i*>(c[0]))),
      _mm256_madd_epi16(x46, _mm256_load_si256(reinterpret_cast<const __m256i*>(c[1]))));
  a = _mm256_add_epi32(a, _mm256_set1_epi32(rounder));
  const __m256i b = _mm256_add_epi32(
      _mm256_madd_epi16(x13, _mm256_load_si256(reinterpret_cast<const __m256i*>(c[2]))),
      _mm256_madd_epi16(x57, _mm256_load_si256(reinterpret_cast<const __m256i*>(c[3]))));
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(a, b), 11);
  const __m256i hi = _mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_sub_epi32(a, b), 11), 0x1B);
  return _mm256_packs_epi32(lo, hi);
}

TSR_AVX2 __attribute__((always_inline)) inline __m256i zeroRow(int r) {
  return _mm256_set1_epi16(int16_t(kRowRounder[r] >> 11));
}

TSR_AVX2 __attribute__((always_inline)) inline bool allZero(__m256i v) { return _mm256_testz_si256(v, v) != 0; }

TSR_AVX2 __attribute__((always_inline)) inline __m256i loadPair(const int16_t* a, const int16_t* b, int r) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * r));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * r));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Rows 4 to 7, then rows 1 to 3, of both blocks are tested for zeros as groups
// and skip the row pass.
// The results in out[0..7] (rows of both blocks, as the inputs).
TSR_AVX2 __attribute__((always_inline)) inline void transformPair(const int16_t* a, const int16_t* b, __m256i out[8]) {
  __m256i R[8];
  const __m256i x1 = loadPair(a, b, 1), x2 = loadPair(a, b, 2), x3 = loadPair(a, b, 3);
  const __m256i x4 = loadPair(a, b, 4), x5 = loadPair(a, b, 5), x6 = loadPair(a, b, 6), x7 = loadPair(a, b, 7);
  R[0] = rowPass(loadPair(a, b, 0), 0, kRowRounder[0]);
  if (allZero(_mm256_or_si256(_mm256_or_si256(x4, x5), _mm256_or_si256(x6, x7)))) {
    R[4] = zeroRow(4);
    R[5] = zeroRow(5);
    R[6] = zeroRow(6);
    R[7] = zeroRow(7);
    if (allZero(_mm256_or_si256(_mm256_or_si256(x1, x2), x3))) {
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

  const __m256i T1 = _mm256_set1_epi16(13036), T2 = _mm256_set1_epi16(27146);
  const __m256i T3 = _mm256_set1_epi16(-21746), C4 = _mm256_set1_epi16(23170);
  const __m256i t0 = _mm256_adds_epi16(R[0], R[4]);
  const __m256i t1 = _mm256_subs_epi16(R[0], R[4]);
  const __m256i e0 = _mm256_adds_epi16(_mm256_mulhi_epi16(T2, R[6]), R[2]);
  const __m256i e1 = _mm256_subs_epi16(_mm256_mulhi_epi16(T2, R[2]), R[6]);
  const __m256i A0 = _mm256_adds_epi16(t0, e0), A3 = _mm256_subs_epi16(t0, e0);
  const __m256i A1 = _mm256_adds_epi16(t1, e1), A2 = _mm256_subs_epi16(t1, e1);
  const __m256i p0 = _mm256_adds_epi16(_mm256_mulhi_epi16(T1, R[7]), R[1]);
  const __m256i p1 = _mm256_subs_epi16(_mm256_mulhi_epi16(T1, R[1]), R[7]);
  const __m256i u3 = _mm256_adds_epi16(_mm256_mulhi_epi16(T3, R[3]), R[3]);
  const __m256i u5 = _mm256_adds_epi16(_mm256_mulhi_epi16(T3, R[5]), R[5]);
  const __m256i q1 = _mm256_subs_epi16(u3, R[5]);
  const __m256i q0 = _mm256_adds_epi16(u5, R[3]);
  const __m256i B0 = _mm256_adds_epi16(p0, q0), B3 = _mm256_subs_epi16(p1, q1);
  const __m256i s0 = _mm256_subs_epi16(p0, q0), s1 = _mm256_adds_epi16(p1, q1);
  const __m256i h1 = _mm256_mulhi_epi16(C4, _mm256_adds_epi16(s0, s1));
  const __m256i h2 = _mm256_mulhi_epi16(C4, _mm256_subs_epi16(s0, s1));
  const __m256i B1 = _mm256_adds_epi16(h1, h1), B2 = _mm256_adds_epi16(h2, h2);
  out[0] = _mm256_srai_epi16(_mm256_adds_epi16(A0, B0), 6);
  out[7] = _mm256_srai_epi16(_mm256_subs_epi16(A0, B0), 6);
  out[1] = _mm256_srai_epi16(_mm256_adds_epi16(A1, B1), 6);
  out[6] = _mm256_srai_epi16(_mm256_subs_epi16(A1, B1), 6);
  out[2] = _mm256_srai_epi16(_mm256_adds_epi16(A2, B2), 6);
  out[5] = _mm256_srai_epi16(_mm256_subs_epi16(A2, B2), 6);
  out[3] = _mm256_srai_epi16(_mm256_adds_epi16(A3, B3), 6);
  out[4] = _mm256_srai_epi16(_mm256_subs_epi16(A3, B3), 6);
}

}  // namespace tsr::dv::idct::avx2
