// AVX2 kernels of the half-resolution decoder: the pair writer (the pixels of
// two block row pairs at once, one in each 128-bit lane) and the DC-only
// macroblock writer (both block pairs' pixels at once, with whole rows of
// two blocks side by side shuffled into place at 1280 -> 960), written by
// the SSE2 row code otherwise.  The same bytes as the SSE2 and scalar forms.  Built for 64-bit
// x86 only.
#include <initializer_list>

#include "dvcprohd/half_dsp.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "dvcprohd/x86/half_rows.h"
#include "dvcprohd/x86/idct_avx2_pair.h"
#define TSR_HALF_AVX2 1
#endif

namespace tsr::dv::half {

#if TSR_HALF_AVX2
namespace {

using namespace rows;

// Rows r and r + 2 of a block, one in each lane.
TSR_AVX2 inline __m256i rowsApart(const int16_t* block, int r) {
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
  const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * r + 16));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Row pairs i and i + 1 (r = 2 i) of a block pair: per lane, the 2 x 2 luma
// averages of y0 (lanes 0..3) and y1 (4..7).  Samples lie in -512..511, so
// 32-bit pair sums give the 16-bit result.
TSR_AVX2 inline __m256i quadLuma2(const int16_t* y0, const int16_t* y1, int r) {
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i sa = _mm256_madd_epi16(_mm256_add_epi16(rowsApart(y0, r), rowsApart(y0, r + 1)), ones);
  const __m256i sb = _mm256_madd_epi16(_mm256_add_epi16(rowsApart(y1, r), rowsApart(y1, r + 1)), ones);
  return _mm256_srai_epi16(_mm256_packs_epi32(sa, sb), 2);
}
TSR_AVX2 inline __m256i pairChroma2(const int16_t* c, int r) {
  return _mm256_srai_epi16(_mm256_add_epi16(rowsApart(c, r), rowsApart(c, r + 1)), 1);
}

// Units of eight samples a lane (luma averages L, chroma vr, vb): per lane,
// samples 0..3 in `first` and 4..7 in `second`.
TSR_AVX2 inline void rgbConvert2(__m256i L, __m256i vr, __m256i vb, __m256i& first, __m256i& second) {
  const __m256i kB = _mm256_set1_epi32((75 << 16) | 129);
  const __m256i kR = _mm256_set1_epi32((75 << 16) | 102);
  const __m256i kG = _mm256_set1_epi32(static_cast<int>(uint32_t(uint16_t(-52)) << 16 | 75u));  // (75, -52)
  const __m256i yp =
      _mm256_add_epi16(_mm256_srai_epi16(_mm256_mullo_epi16(L, _mm256_set1_epi16(29)), 5), _mm256_set1_epi16(112));
  const __m256i B = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(vb, yp), kB), 6),
                                       _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(vb, yp), kB), 6));
  const __m256i R = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(vr, yp), kR), 6),
                                       _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(vr, yp), kR), 6));
  const __m256i Gp = _mm256_packs_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(yp, vr), kG),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(yp, vr), kG));
  const __m256i G = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mullo_epi16(vb, _mm256_set1_epi16(-25)), Gp), 6);
  const __m256i bg = _mm256_unpacklo_epi8(_mm256_packus_epi16(B, B), _mm256_packus_epi16(G, G));
  const __m256i rz = _mm256_unpacklo_epi8(_mm256_packus_epi16(R, R), _mm256_setzero_si256());
  first = _mm256_unpacklo_epi16(bg, rz);
  second = _mm256_unpackhi_epi16(bg, rz);
}
TSR_AVX2 inline void yuy2Convert2(__m256i L, __m256i vr, __m256i vb, __m256i& first, __m256i& second) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i Y = _mm256_add_epi16(L, bias);
  vr = _mm256_add_epi16(vr, bias);
  vb = _mm256_add_epi16(vb, bias);
  const __m256i yb = _mm256_packus_epi16(Y, Y);
  const __m256i ycb = _mm256_unpacklo_epi8(yb, _mm256_packus_epi16(vb, vb));
  const __m256i ycr = _mm256_unpacklo_epi8(yb, _mm256_packus_epi16(vr, vr));
  first = _mm256_unpacklo_epi16(ycb, ycr);
  second = _mm256_unpackhi_epi16(ycb, ycr);
}

// Units of row pairs i (low lanes) and i + 1 (high lanes) for blocks y0 and y1.
TSR_AVX2 inline void rgbUnits2(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb, int i,
                               __m256i& first, __m256i& second) {
  const int r = 2 * i;
  rgbConvert2(quadLuma2(y0, y1, r), pairChroma2(cr, r), pairChroma2(cb, r), first, second);
}

TSR_AVX2 inline void yuy2Units2(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb, int i,
                                __m256i& first, __m256i& second) {
  const int r = 2 * i;
  yuy2Convert2(quadLuma2(y0, y1, r), pairChroma2(cr, r), pairChroma2(cb, r), first, second);
}

// 32-bit pixels at 1280 -> 960 (six pixels a block row), the two blocks side
// by side and filling their rows: each output row of a pair is 48 bytes, one
// 256-bit and one 128-bit store that keep every fourth byte.
TSR_AVX2 inline void row48(uint8_t* dst, __m256i first, __m128i last) {
  __m256i* p = reinterpret_cast<__m256i*>(dst);
  const __m256i keep = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  _mm256_storeu_si256(p, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(p), keep), first));
  blend4(dst + 32, last);
}
// The pair writer's stores, from units(i, first, second), which gives the
// units of row pairs i and i + 1 (i = 0, 2) as rgbUnits2 does.
template <int G, int P, typename Units>
TSR_AVX2 inline void writeUnits(Units units, uint8_t* const dst[2], long rowStep, long pairStep, const int n[2],
                                const bool swap[2]) {
  if (G == 4 && P == k2121 && n[0] == unitsOf(k2121) && n[1] == unitsOf(k2121) && dst[0] &&
      dst[1] == dst[0] + 4 * unitsOf(k2121)) {
    // Both blocks' rows side by side: units a0..a3 and b0..b3 of a row pair
    // become a0 a0 a1 a2 a2 a3 b0 b0 | b1 b2 b2 b3.
    const __m256i first = _mm256_setr_epi32(0, 0, 1, 2, 2, 3, 4, 4), last = _mm256_setr_epi32(5, 6, 6, 7, 7, 7, 7, 7);
    for (int i = 0; i < 4; i += 2) {
      __m256i u[2];
      units(i, u[0], u[1]);
      // Row pair i from the low lanes, i + 1 from the high ones.
      const __m256i lo = _mm256_permute2x128_si256(u[0], u[1], 0x20), hi = _mm256_permute2x128_si256(u[0], u[1], 0x31);
      for (int h = 0; h < 2; ++h) {
        const __m256i ab = h ? hi : lo;
        uint8_t* row = dst[0] + rowStep * (i + h);
        const __m256i f = _mm256_permutevar8x32_epi32(ab, first);
        const __m128i l = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(ab, last));
        row48(row, f, l);
        if (pairStep) row48(row + pairStep, f, l);
      }
    }
    return;
  }
  for (int i = 0; i < 4; i += 2) {
    __m256i u[2];
    units(i, u[0], u[1]);
    for (int b = 0; b < 2; ++b) {
      if (!dst[b]) continue;
      for (int h = 0; h < 2; ++h) {
        __m128i v = h ? _mm256_extracti128_si256(u[b], 1) : _mm256_castsi256_si128(u[b]);
        if (G == 2 && swap[b]) v = swapChroma(v);
        uint8_t* row = dst[b] + rowStep * (i + h);
        writeRow<G, P>(row, pairStep ? row + pairStep : nullptr, v, n[b]);
      }
    }
  }
}

template <int G, int P>
TSR_AVX2 void writePairAvx2(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb,
                            uint8_t* const dst[2], long rowStep, long pairStep, const int n[2], const bool swap[2]) {
  writeUnits<G, P>(
      [&](int i, __m256i& first, __m256i& second) __attribute__((always_inline, target("avx2"))) {
        if (G == 2)
          yuy2Units2(y0, y1, cr, cb, i, first, second);
        else
          rgbUnits2(y0, y1, cr, cb, i, first, second);
      },
      dst, rowStep, pairStep, n, swap);
}

// The pair writer on coefficient blocks: both block pairs through the inverse
// DCT in registers (row r of y0 and y1, and of cr and cb, side by side), their
// pixels written, and the four blocks cleared.
template <int G, int P>
TSR_AVX2 void transformPairAvx2(int16_t* y0, int16_t* y1, int16_t* cr, int16_t* cb, uint8_t* const dst[2],
                                long rowStep, long pairStep, const int n[2], const bool swap[2]) {
  __m256i Y[8], C[8];
  idct::avx2::transformPair(y0, y1, Y);
  idct::avx2::transformPair(cr, cb, C);
  const __m256i zero = _mm256_setzero_si256();
  for (int16_t* block : {y0, y1, cr, cb})
    for (int q = 0; q < 4; ++q) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block) + q, zero);
  const __m256i ones = _mm256_set1_epi16(1);
  writeUnits<G, P>(
      [&](int i, __m256i& first, __m256i& second) __attribute__((always_inline, target("avx2"))) {
        // Row pairs i and i + 1 of both luma blocks: per 128-bit lane y0's four
        // 2 x 2 averages, then y1's, as quadLuma2 has them.
        const int r = 2 * i;
        const __m256i s0 = _mm256_madd_epi16(_mm256_add_epi16(Y[r], Y[r + 1]), ones);
        const __m256i s1 = _mm256_madd_epi16(_mm256_add_epi16(Y[r + 2], Y[r + 3]), ones);
        const __m256i L = _mm256_srai_epi16(_mm256_permute4x64_epi64(_mm256_packs_epi32(s0, s1), 0xD8), 2);
        // Vertical chroma averages: row pair i of cr and cb, then i + 1.
        const __m256i c0 = _mm256_srai_epi16(_mm256_add_epi16(C[r], C[r + 1]), 1);
        const __m256i c1 = _mm256_srai_epi16(_mm256_add_epi16(C[r + 2], C[r + 3]), 1);
        const __m256i vr = _mm256_permute2x128_si256(c0, c1, 0x20), vb = _mm256_permute2x128_si256(c0, c1, 0x31);
        if (G == 2)
          yuy2Convert2(L, vr, vb, first, second);
        else
          rgbConvert2(L, vr, vb, first, second);
      },
      dst, rowStep, pairStep, n, swap);
}

template <int G>
constexpr PairWriter pairWritersOf[kPatterns] = {&writePairAvx2<G, k1111>, &writePairAvx2<G, k2121>,
                                                 &writePairAvx2<G, k2222>, &writePairAvx2<G, k3333>,
                                                 &writePairAvx2<G, k3233>, &writePairAvx2<G, k2122>};
template <int G>
constexpr TransformPairWriter transformWritersOf[kPatterns] = {
    &transformPairAvx2<G, k1111>, &transformPairAvx2<G, k2121>, &transformPairAvx2<G, k2222>,
    &transformPairAvx2<G, k3333>, &transformPairAvx2<G, k3233>, &transformPairAvx2<G, k2122>};

// A DC-only macroblock (dc: Y0, Y1, Cr0, Cb0 of block pair 0, then those of
// pair 1): the transforms of its blocks are rows of one value each, with
// c = sat16(8 x0 + 32) from the row transform of a row of x0 alone,
//   row 0: ((c + 1) + 1) >> 6, rows 1, 2, 5, 6: c >> 6, rows 3, 4: (c - 1) >> 6,
//   row 7: ((c + 1) - 1) >> 6 (saturating),
// so each row pair of a block is one unit.  Both pairs' units at once: u[b]
// holds block b of pair 0 in its low lane and of pair 1 in its high lane,
// unit i for row pair i.
template <int G>
TSR_AVX2 inline void flatUnits2(const int16_t dc[8], __m256i u[2]) {
  // Per lane: Y0, Y1, Cr, Cb of its pair.
  const __m256i x0 = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dc))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dc + 4)), 1);
  const __m256i wide = _mm256_add_epi32(
      _mm256_slli_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(x0, x0), 16), 3), _mm256_set1_epi32(32));
  const __m256i c = _mm256_packs_epi32(wide, wide);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i A0 = _mm256_adds_epi16(c, one);
  const __m256i v0 = _mm256_srai_epi16(_mm256_adds_epi16(A0, one), 6);
  const __m256i v7 = _mm256_srai_epi16(_mm256_subs_epi16(A0, one), 6);
  const __m256i mid = _mm256_srai_epi16(c, 6);                          // rows 1, 2, 5, 6
  const __m256i low = _mm256_srai_epi16(_mm256_subs_epi16(c, one), 6);  // rows 3, 4
  // Row pair sums (0,1) (2,3) (4,5) (6,7): luma (2a + 2b) >> 2, chroma (a + b) >> 1.
  const __m256i s01 = _mm256_add_epi16(v0, mid), s23 = _mm256_add_epi16(mid, low);
  const __m256i s45 = _mm256_add_epi16(low, mid), s67 = _mm256_add_epi16(mid, v7);
  // Per lane by row pair i: L of Y0 at i, of Y1 at 4 + i; the chroma in both halves.
  const __m256i t0 = _mm256_unpacklo_epi16(s01, s23), t1 = _mm256_unpacklo_epi16(s45, s67);
  const __m256i lumaSums = _mm256_unpacklo_epi32(t0, t1);
  const __m256i chroma = _mm256_srai_epi16(_mm256_unpackhi_epi32(t0, t1), 1);
  const __m256i L = _mm256_srai_epi16(_mm256_add_epi16(lumaSums, lumaSums), 2);
  const __m256i vr = _mm256_unpacklo_epi64(chroma, chroma), vb = _mm256_unpackhi_epi64(chroma, chroma);
  if (G == 2)
    yuy2Convert2(L, vr, vb, u[0], u[1]);
  else
    rgbConvert2(L, vr, vb, u[0], u[1]);
}

template <int I>
TSR_AVX2 inline void rowPair48(uint8_t* row, long pairStep, __m128i u0, __m128i u1) {
  const __m128i a = _mm_shuffle_epi32(u0, I * 0x55), b = _mm_shuffle_epi32(u1, I * 0x55);
  const __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(a), _mm_unpacklo_epi64(a, b), 1);
  row48(row, first, b);
  if (pairStep) row48(row + pairStep, first, b);
}

// 24-bit pixels at 1280 -> 960, the two blocks side by side and filling their
// rows: each output row of a pair is 36 bytes, six pixels of unit a then six
// of unit b, shuffled from a register holding a at byte 8 r and b at 8 r + 4
// (r = 0 or 1: rows 2 h + r of the register's pair of rows): bytes 0..31 in
// one 256-bit store, 32..35 in a 32-bit one.
struct Row36Masks {
  alignas(32) int8_t first[2][32];
  alignas(16) int8_t last[2][16];
  Row36Masks() {
    for (int r = 0; r < 2; ++r) {
      const int a = 8 * r, b = 8 * r + 4;
      auto at = [&](int x) { return int8_t(x < 18 ? a + x % 3 : b + (x - 18) % 3); };
      for (int k = 0; k < 32; ++k) first[r][k] = at(k);  // lane 1 holds bytes 16..31
      for (int k = 0; k < 16; ++k) last[r][k] = k < 4 ? at(32 + k) : int8_t(-128);
    }
  }
};
const Row36Masks kRow36;

TSR_AVX2 inline void row36(uint8_t* row, long pairStep, __m256i both, __m128i one, int r) {
  const __m256i first = _mm256_shuffle_epi8(both, _mm256_load_si256(reinterpret_cast<const __m256i*>(kRow36.first[r])));
  const __m128i last = _mm_shuffle_epi8(one, _mm_load_si128(reinterpret_cast<const __m128i*>(kRow36.last[r])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), first);
  store4(row + 32, last);
  if (pairStep) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + pairStep), first);
    store4(row + pairStep + 32, last);
  }
}

template <int G, int P>
TSR_AVX2 void writeFlatMacroblockAvx2(const int16_t dc[8], uint8_t* const dst[2][2], long rowStep, long pairStep,
                                      const int n[2], const bool swap[2]) {
  __m256i u[2];
  flatUnits2<G>(dc, u);
  if (G == 4 && P == k2121 && n[0] == unitsOf(k2121) && n[1] == unitsOf(k2121) &&
      dst[0][1] == dst[0][0] + 4 * unitsOf(k2121) && dst[1][1] == dst[1][0] + 4 * unitsOf(k2121)) {
    for (int p = 0; p < 2; ++p) {
      const __m128i u0 = p ? _mm256_extracti128_si256(u[0], 1) : _mm256_castsi256_si128(u[0]);
      const __m128i u1 = p ? _mm256_extracti128_si256(u[1], 1) : _mm256_castsi256_si128(u[1]);
      uint8_t* const row = dst[p][0];
      rowPair48<0>(row, pairStep, u0, u1);
      rowPair48<1>(row + rowStep, pairStep, u0, u1);
      rowPair48<2>(row + 2 * rowStep, pairStep, u0, u1);
      rowPair48<3>(row + 3 * rowStep, pairStep, u0, u1);
    }
    return;
  }
  if (G == 3 && P == k2121 && n[0] == unitsOf(k2121) && n[1] == unitsOf(k2121) &&
      dst[0][1] == dst[0][0] + 3 * unitsOf(k2121) && dst[1][1] == dst[1][0] + 3 * unitsOf(k2121)) {
    // Per lane (pair): units a0 b0 a1 b1, and a2 b2 a3 b3.
    const __m256i ab01 = _mm256_unpacklo_epi32(u[0], u[1]), ab23 = _mm256_unpackhi_epi32(u[0], u[1]);
    for (int p = 0; p < 2; ++p) {
      const __m128i lo = p ? _mm256_extracti128_si256(ab01, 1) : _mm256_castsi256_si128(ab01);
      const __m128i hi = p ? _mm256_extracti128_si256(ab23, 1) : _mm256_castsi256_si128(ab23);
      const __m256i lo2 = _mm256_broadcastsi128_si256(lo), hi2 = _mm256_broadcastsi128_si256(hi);
      uint8_t* const row = dst[p][0];
      row36(row, pairStep, lo2, lo, 0);
      row36(row + rowStep, pairStep, lo2, lo, 1);
      row36(row + 2 * rowStep, pairStep, hi2, hi, 0);
      row36(row + 3 * rowStep, pairStep, hi2, hi, 1);
    }
    return;
  }
  for (int p = 0; p < 2; ++p)
    for (int b = 0; b < 2; ++b) {
      __m128i v = p ? _mm256_extracti128_si256(u[b], 1) : _mm256_castsi256_si128(u[b]);
      if (G == 2 && swap[b]) v = swapChroma(v);
      // Every unit of row pair i's row is unit i.
      uniformBlock<G, P>(dst[p][b], rowStep, pairStep, v, n[b]);
    }
}

template <int G>
constexpr FlatMacroblockWriter flatMacroblockWritersOf[kPatterns] = {
    &writeFlatMacroblockAvx2<G, k1111>, &writeFlatMacroblockAvx2<G, k2121>, &writeFlatMacroblockAvx2<G, k2222>,
    &writeFlatMacroblockAvx2<G, k3333>, &writeFlatMacroblockAvx2<G, k3233>, &writeFlatMacroblockAvx2<G, k2122>};

}  // namespace

namespace avx2 {
PairWriter pairWriter(int bytesPerPixel, int pattern) {
  return writerOf(pairWritersOf<2>, pairWritersOf<3>, pairWritersOf<4>, bytesPerPixel, pattern);
}
TransformPairWriter transformPairWriter(int bytesPerPixel, int pattern) {
  return writerOf(transformWritersOf<2>, transformWritersOf<3>, transformWritersOf<4>, bytesPerPixel, pattern);
}
FlatMacroblockWriter flatMacroblockWriter(int bytesPerPixel, int pattern) {
  return writerOf(flatMacroblockWritersOf<2>, flatMacroblockWritersOf<3>, flatMacroblockWritersOf<4>, bytesPerPixel,
                  pattern);
}
bool built() { return true; }
}  // namespace avx2
#else
namespace avx2 {
FlatMacroblockWriter flatMacroblockWriter(int, int) { return nullptr; }
PairWriter pairWriter(int, int) { return nullptr; }
TransformPairWriter transformPairWriter(int, int) { return nullptr; }
bool built() { return false; }
}  // namespace avx2
#endif

// AVX2 puts in its pair writers, DC-only writers and the full decoder's pair
// transform (avx2:: above); its other kernels are SSE2's.
void initAvx2(HalfDsp& dsp) { fillForms(dsp.forms, kAvx2); }

}  // namespace tsr::dv::half
