// AVX2 pair writer of the half-resolution decoder: the pixels of two block
// row pairs at once (one in each 128-bit lane), written by the SSE2 row code.
// The same bytes as the SSE2 and scalar forms.  Built for 64-bit x86 only.
#include "dvcprohd/half_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "dvcprohd/half_rows.h"
#define TSR_HALF_AVX2 1
#endif

namespace tsr::dv::half {

#if TSR_HALF_AVX2
namespace {

using namespace rows;

#define TSR_AVX2 __attribute__((target("avx2")))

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

// Units of row pairs i (low lanes) and i + 1 (high lanes) for blocks y0 and y1.
TSR_AVX2 inline void rgbUnits2(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb, int i,
                               __m256i& first, __m256i& second) {
  const __m256i kB = _mm256_set1_epi32((75 << 16) | 129);
  const __m256i kR = _mm256_set1_epi32((75 << 16) | 102);
  const __m256i kG = _mm256_set1_epi32(static_cast<int>(uint32_t(uint16_t(-52)) << 16 | 75u));  // (75, -52)
  const int r = 2 * i;
  const __m256i L = quadLuma2(y0, y1, r);
  const __m256i vr = pairChroma2(cr, r), vb = pairChroma2(cb, r);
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

TSR_AVX2 inline void yuy2Units2(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb, int i,
                                __m256i& first, __m256i& second) {
  const __m256i bias = _mm256_set1_epi16(128);
  const int r = 2 * i;
  const __m256i Y = _mm256_add_epi16(quadLuma2(y0, y1, r), bias);
  const __m256i vr = _mm256_add_epi16(pairChroma2(cr, r), bias), vb = _mm256_add_epi16(pairChroma2(cb, r), bias);
  const __m256i yb = _mm256_packus_epi16(Y, Y);
  const __m256i ycb = _mm256_unpacklo_epi8(yb, _mm256_packus_epi16(vb, vb));
  const __m256i ycr = _mm256_unpacklo_epi8(yb, _mm256_packus_epi16(vr, vr));
  first = _mm256_unpacklo_epi16(ycb, ycr);
  second = _mm256_unpackhi_epi16(ycb, ycr);
}

template <int G, int P>
TSR_AVX2 void writePairAvx2(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb,
                            uint8_t* const dst[2], long rowStep, long pairStep, const int n[2], const bool swap[2]) {
  for (int i = 0; i < 4; i += 2) {
    __m256i u[2];
    if (G == 2)
      yuy2Units2(y0, y1, cr, cb, i, u[0], u[1]);
    else
      rgbUnits2(y0, y1, cr, cb, i, u[0], u[1]);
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

template <int G>
constexpr PairWriter pairWritersOf[kPatterns] = {&writePairAvx2<G, k1111>, &writePairAvx2<G, k2121>,
                                                 &writePairAvx2<G, k2222>, &writePairAvx2<G, k3333>,
                                                 &writePairAvx2<G, k3233>, &writePairAvx2<G, k2122>};

#undef TSR_AVX2

}  // namespace

namespace avx2 {
PairWriter pairWriter(int bytesPerPixel, int pattern) {
  if (pattern < 0 || pattern >= kPatterns) return nullptr;
  switch (bytesPerPixel) {
    case 2: return pairWritersOf<2>[pattern];
    case 3: return pairWritersOf<3>[pattern];
    case 4: return pairWritersOf<4>[pattern];
    default: return nullptr;
  }
}
bool built() { return true; }
}  // namespace avx2
#else
namespace avx2 {
PairWriter pairWriter(int, int) { return nullptr; }
bool built() { return false; }
}  // namespace avx2
#endif

}  // namespace tsr::dv::half
