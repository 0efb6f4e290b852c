// SSE2 entry of the forward DCT: the scalar entry's bits.  The row pass takes
// f(x) +- f(7 - x) with half the multiplies when every sample fits in 15 bits,
// else eight multiply-adds a row; the column pass runs on all eight columns.
#include "platform/cpu.h"

#if TSR_X86
#include <emmintrin.h>

#include "compress/fdct_dsp.h"

namespace tsr::compress::fdct {

namespace {

constexpr RowPairs kRowPairs = makeRowPairs();

TSR_SSE2 inline __m128i vM(__m128i x, __m128i c, __m128i four) {
  return _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(_mm_slli_epi16(x, 3), c), four), 3);
}

TSR_SSE2 TSR_REALIGN void forwardDctSse2(int16_t* block) {
  const auto& K = fdctTables().k;
  const __m128i rounder = _mm_set1_epi32(1024);
  __m128i rows[8];
  __m128i f[8];
  for (int row = 0; row < 8; ++row) f[row] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * row));
  // K(u, 7 - x) = (-1)^u K(u, x): when every sample fits in 15 bits the row sums
  // can be taken over f(x) +- f(7 - x) without overflow and give the same
  // 32-bit totals with half the multiplies.
  __m128i hi = f[0], lo = f[0];
  for (int row = 1; row < 8; ++row) hi = _mm_max_epi16(hi, f[row]), lo = _mm_min_epi16(lo, f[row]);
  const bool narrow = _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(hi, _mm_set1_epi16(16383)),
                                                     _mm_cmplt_epi16(lo, _mm_set1_epi16(-16384)))) == 0;
  if (narrow) {
    // Coefficient pairs of outputs (2j, 2j + 1): K(2j, 0..3) against the sums,
    // K(2j + 1, 0..3) against the differences.
    __m128i kc[4];
    for (int j = 0; j < 4; ++j) kc[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(kRowPairs.v[j]));
    for (int row = 0; row < 8; ++row) {
      const __m128i rev = _mm_shufflehi_epi16(f[row], _MM_SHUFFLE(0, 1, 2, 3));  // f0 f1 f2 f3 f7 f6 f5 f4
      const __m128i swap = _mm_shuffle_epi32(rev, _MM_SHUFFLE(1, 0, 3, 2));     // f7 f6 f5 f4 f0 f1 f2 f3
      const __m128i sd = _mm_unpacklo_epi64(_mm_add_epi16(rev, swap), _mm_sub_epi16(rev, swap));
      const __m128 m0 = _mm_castsi128_ps(_mm_madd_epi16(sd, kc[0])), m1 = _mm_castsi128_ps(_mm_madd_epi16(sd, kc[1]));
      const __m128 m2 = _mm_castsi128_ps(_mm_madd_epi16(sd, kc[2])), m3 = _mm_castsi128_ps(_mm_madd_epi16(sd, kc[3]));
      const __m128i x03 = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0))),
                                        _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1))));
      const __m128i x47 = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(m2, m3, _MM_SHUFFLE(2, 0, 2, 0))),
                                        _mm_castps_si128(_mm_shuffle_ps(m2, m3, _MM_SHUFFLE(3, 1, 3, 1))));
      rows[row] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(x03, rounder), 11),
                                  _mm_srai_epi32(_mm_add_epi32(x47, rounder), 11));
    }
  } else {
    // Per row, eight multiply-adds against the coefficient rows, then a
    // horizontal reduction that brings the eight sums together in output order.
    __m128i kr[8];
    for (int u = 0; u < 8; ++u) kr[u] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(K[u]));
    for (int row = 0; row < 8; ++row) {
      __m128i m[8];
      for (int u = 0; u < 8; ++u) m[u] = _mm_madd_epi16(f[row], kr[u]);
      __m128i outv[2];
      for (int h = 0; h < 2; ++h) {
        __m128i* q = m + 4 * h;
        __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(q[0], q[1]), _mm_unpackhi_epi32(q[0], q[1]));
        __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(q[2], q[3]), _mm_unpackhi_epi32(q[2], q[3]));
        __m128i s = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
        outv[h] = _mm_srai_epi32(_mm_add_epi32(s, rounder), 11);
      }
      rows[row] = _mm_packs_epi32(outv[0], outv[1]);
    }
  }
  const __m128i four = _mm_set1_epi16(4);
  const __m128i c1 = _mm_set1_epi16(kC1), c2 = _mm_set1_epi16(kC2), c3 = _mm_set1_epi16(kC3),
                c4 = _mm_set1_epi16(kC4), c5 = _mm_set1_epi16(kC5), c6 = _mm_set1_epi16(kC6),
                c7 = _mm_set1_epi16(kC7), r2 = _mm_set1_epi16(kR2);
  __m128i* r = rows;
  __m128i s07 = _mm_adds_epi16(r[0], r[7]), s16 = _mm_adds_epi16(r[1], r[6]),
          s25 = _mm_adds_epi16(r[2], r[5]), s34 = _mm_adds_epi16(r[3], r[4]);
  __m128i a0 = _mm_adds_epi16(s07, s34), a1 = _mm_adds_epi16(s16, s25),
          b0 = _mm_subs_epi16(s07, s34), b1 = _mm_subs_epi16(s16, s25);
  __m128i o0 = vM(_mm_adds_epi16(a0, a1), c4, four);
  __m128i o4 = vM(_mm_subs_epi16(a0, a1), c4, four);
  __m128i o2 = _mm_adds_epi16(vM(b0, c2, four), vM(b1, c6, four));
  __m128i o6 = _mm_subs_epi16(vM(b0, c6, four), vM(b1, c2, four));
  __m128i d07 = _mm_subs_epi16(r[0], r[7]), d16 = _mm_subs_epi16(r[1], r[6]),
          d25 = _mm_subs_epi16(r[2], r[5]), d34 = _mm_subs_epi16(r[3], r[4]);
  auto vH = [&](__m128i x) {
    return _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(_mm_slli_epi16(x, 3), r2), four), 2);
  };
  __m128i t0 = vH(_mm_subs_epi16(d16, d25)), t1 = vH(_mm_adds_epi16(d16, d25));
  __m128i e0 = _mm_adds_epi16(d34, t0), e1 = _mm_adds_epi16(d07, t1), e2 = _mm_subs_epi16(d34, t0),
          e3 = _mm_subs_epi16(d07, t1);
  __m128i o1 = _mm_adds_epi16(vM(e0, c7, four), vM(e1, c1, four));
  __m128i o7 = _mm_subs_epi16(vM(e1, c7, four), vM(e0, c1, four));
  __m128i o5 = _mm_adds_epi16(vM(e2, c3, four), vM(e3, c5, four));
  __m128i o3 = _mm_subs_epi16(vM(e3, c3, four), vM(e2, c5, four));
  __m128i* out = reinterpret_cast<__m128i*>(block);
  _mm_store_si128(out + 0, o0);
  _mm_store_si128(out + 1, o1);
  _mm_store_si128(out + 2, o2);
  _mm_store_si128(out + 3, o3);
  _mm_store_si128(out + 4, o4);
  _mm_store_si128(out + 5, o5);
  _mm_store_si128(out + 6, o6);
  _mm_store_si128(out + 7, o7);
}

}  // namespace

void initSse2(FdctDsp& dsp) { dsp.block = &forwardDctSse2; }

}  // namespace tsr::compress::fdct
#endif
