// Tessaron inverse DCT: the row and column passes shared by the SSE2
// transforms of the full decoder and of the half decoder.  Include after
// <emmintrin.h>.
#pragma once

#include <cstdint>
#include <cstring>

#include "dvcprohd/idct_dsp.h"

namespace tsr::dv::idct {

// Per row group: four vectors of (first, second) int16 pairs for the
// multiply-adds with (x0, x2), (x4, x6), (x1, x3) and (x5, x7).
struct alignas(16) RowTables {
  int16_t v[4][4][8];
  RowTables() {
    for (int g = 0; g < 4; ++g) {
      const int32_t* W = kRowCoefficients[g];
      const int16_t w1 = int16_t(W[1]), w2 = int16_t(W[2]), w3 = int16_t(W[3]), w4 = int16_t(W[4]), w5 = int16_t(W[5]),
                    w6 = int16_t(W[6]), w7 = int16_t(W[7]);
      const int16_t c[4][8] = {
          {w4, w2, w4, w6, w4, int16_t(-w6), w4, int16_t(-w2)},
          {w4, w6, int16_t(-w4), int16_t(-w2), int16_t(-w4), w2, w4, int16_t(-w6)},
          {w1, w3, w3, int16_t(-w7), w5, int16_t(-w1), w7, int16_t(-w5)},
          {w5, w7, int16_t(-w1), int16_t(-w5), w7, w3, w3, int16_t(-w1)},
      };
      std::memcpy(v[g], c, sizeof c);
    }
  }
};
inline const RowTables kRowTables;

// The row pass of one row x of row group `group`: each row is shuffled to
// (x0, x2, x1, x3, x4, x6, x5, x7) so that four multiply-adds against the
// group's coefficient layout give a0..a3 and b0..b3.
__attribute__((target("sse2"))) inline __m128i rowPass(__m128i x, int group, int32_t rounder) {
  const int16_t(*c)[8] = kRowTables.v[group];
  __m128i t = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
  t = _mm_shufflehi_epi16(t, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i x02 = _mm_shuffle_epi32(t, 0x00), x13 = _mm_shuffle_epi32(t, 0x55);
  const __m128i x46 = _mm_shuffle_epi32(t, 0xAA), x57 = _mm_shuffle_epi32(t, 0xFF);
  __m128i a = _mm_add_epi32(_mm_madd_epi16(x02, _mm_load_si128(reinterpret_cast<const __m128i*>(c[0]))),
                            _mm_madd_epi16(x46, _mm_load_si128(reinterpret_cast<const __m128i*>(c[1]))));
  a = _mm_add_epi32(a, _mm_set1_epi32(rounder));
  const __m128i b = _mm_add_epi32(_mm_madd_epi16(x13, _mm_load_si128(reinterpret_cast<const __m128i*>(c[2]))),
                                  _mm_madd_epi16(x57, _mm_load_si128(reinterpret_cast<const __m128i*>(c[3]))));
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(a, b), 11);
  const __m128i hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(a, b), 11), 0x1B);
  return _mm_packs_epi32(lo, hi);
}

__attribute__((target("sse2"))) inline bool allZero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// The column pass on all eight columns of the row results R; writes the block's
// rows to p (16-byte stores, aligned or not).
__attribute__((target("sse2"))) inline void columnPass(const __m128i* R, __m128i* p) {
  const __m128i T1 = _mm_set1_epi16(13036), T2 = _mm_set1_epi16(27146);
  const __m128i T3 = _mm_set1_epi16(-21746), C4 = _mm_set1_epi16(23170);
  const __m128i t0 = _mm_adds_epi16(R[0], R[4]);
  const __m128i t1 = _mm_subs_epi16(R[0], R[4]);
  const __m128i e0 = _mm_adds_epi16(_mm_mulhi_epi16(T2, R[6]), R[2]);
  const __m128i e1 = _mm_subs_epi16(_mm_mulhi_epi16(T2, R[2]), R[6]);
  const __m128i A0 = _mm_adds_epi16(t0, e0), A3 = _mm_subs_epi16(t0, e0);
  const __m128i A1 = _mm_adds_epi16(t1, e1), A2 = _mm_subs_epi16(t1, e1);
  const __m128i p0 = _mm_adds_epi16(_mm_mulhi_epi16(T1, R[7]), R[1]);
  const __m128i p1 = _mm_subs_epi16(_mm_mulhi_epi16(T1, R[1]), R[7]);
  const __m128i u3 = _mm_adds_epi16(_mm_mulhi_epi16(T3, R[3]), R[3]);
  const __m128i u5 = _mm_adds_epi16(_mm_mulhi_epi16(T3, R[5]), R[5]);
  const __m128i q1 = _mm_subs_epi16(u3, R[5]);
  const __m128i q0 = _mm_adds_epi16(u5, R[3]);
  const __m128i B0 = _mm_adds_epi16(p0, q0), B3 = _mm_subs_epi16(p1, q1);
  const __m128i s0 = _mm_subs_epi16(p0, q0), s1 = _mm_adds_epi16(p1, q1);
  const __m128i h1 = _mm_mulhi_epi16(C4, _mm_adds_epi16(s0, s1));
  const __m128i h2 = _mm_mulhi_epi16(C4, _mm_subs_epi16(s0, s1));
  const __m128i B1 = _mm_adds_epi16(h1, h1), B2 = _mm_adds_epi16(h2, h2);
  _mm_storeu_si128(p + 0, _mm_srai_epi16(_mm_adds_epi16(A0, B0), 6));
  _mm_storeu_si128(p + 7, _mm_srai_epi16(_mm_subs_epi16(A0, B0), 6));
  _mm_storeu_si128(p + 1, _mm_srai_epi16(_mm_adds_epi16(A1, B1), 6));
  _mm_storeu_si128(p + 6, _mm_srai_epi16(_mm_subs_epi16(A1, B1), 6));
  _mm_storeu_si128(p + 2, _mm_srai_epi16(_mm_adds_epi16(A2, B2), 6));
  _mm_storeu_si128(p + 5, _mm_srai_epi16(_mm_subs_epi16(A2, B2), 6));
  _mm_storeu_si128(p + 3, _mm_srai_epi16(_mm_adds_epi16(A3, B3), 6));
  _mm_storeu_si128(p + 4, _mm_srai_epi16(_mm_subs_epi16(A3, B3), 6));
}

}  // namespace tsr::dv::idct
