// Tessaron inverse DCT: the column pass shared by the SSE2 transforms of the
// full decoder and of the half decoder.  Include after <emmintrin.h>.
#pragma once

namespace tsr::dv::idct {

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
