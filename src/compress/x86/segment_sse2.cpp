// SSE2 entries of the segment encoder: the colour conversion of eight pixels,
// the weighting and the quantisation of a block in eight-lane vectors, and the
// pixel path, QNO search and coding built on them (compress/segment_kernels.h).
// The scalar entries' bits.
#include "platform/cpu.h"

#if TSR_X86
#include <emmintrin.h>

#include "compress/compress.h"

#define TSR_SEGMENT_TARGET TSR_SSE2
#include "compress/segment_kernels.h"

namespace tsr::compress::segment {

namespace {

struct Sse2 {
  static constexpr bool kRunZeroLanes = false;

  TSR_SSE2 static uint64_t quantiseInOrder(const int16_t* w, int sc, bool magnitude, int16_t* levels) {
    uint64_t raster = 0;
    const __m128i zero = _mm_setzero_si128(), scv = _mm_set1_epi16(int16_t(sc)), half = _mm_set1_epi16(64);
    for (int i = 0; i < 64; i += 16) {
      __m128i v0 = _mm_load_si128(reinterpret_cast<const __m128i*>(w + i));
      __m128i v1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w + i + 8));
      if (magnitude) {
        v0 = _mm_max_epi16(v0, _mm_subs_epi16(zero, v0));
        v1 = _mm_max_epi16(v1, _mm_subs_epi16(zero, v1));
      }
      __m128i l0 = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(v0, scv), half), 7);
      __m128i l1 = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(v1, scv), half), 7);
      _mm_store_si128(reinterpret_cast<__m128i*>(levels + i), l0);
      _mm_store_si128(reinterpret_cast<__m128i*>(levels + i + 8), l1);
      const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(l0, zero), _mm_cmpeq_epi16(l1, zero));
      raster |= uint64_t(uint16_t(~_mm_movemask_epi8(eq))) << i;
    }
    return raster;
  }

  static void scanOrder(const int16_t* raster, int16_t* scan) {
    for (int p = 0; p < 64; ++p) scan[p] = raster[dv::ZigZag[p]];
  }

  // Eight pixels (B, G, R bytes, bpp apart) to eight luma samples and the four
  // Cr and Cb samples of their pairs.
  TSR_SSE2 TSR_REALIGN static void convertLine(const uint8_t* px, int bpp, int16_t* y, int16_t* cr, int16_t* cb) {
    // Four vectors of two pixels each as 16-bit B, G, R, x (x unused).
    const __m128i zero = _mm_setzero_si128();
    __m128i p01, p23, p45, p67;
    if (bpp == 4) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
      p01 = _mm_unpacklo_epi8(v0, zero), p23 = _mm_unpackhi_epi8(v0, zero);
      p45 = _mm_unpacklo_epi8(v1, zero), p67 = _mm_unpackhi_epi8(v1, zero);
    } else {
      // 24 bytes: pixels 0..4 from the first load, 3..7 from the second (bytes 8..23).
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 8));
      const __m128i low3 = _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1);
      // B0 G0 R0 B1 G1 R1 .. -> B0 G0 R0 . B1 G1 R1 .
      auto spread = [&](__m128i bytes) {
        const __m128i w = _mm_unpacklo_epi8(bytes, zero);
        return _mm_or_si128(_mm_and_si128(w, low3), _mm_andnot_si128(low3, _mm_slli_si128(w, 2)));
      };
      p01 = spread(v0);
      p23 = spread(_mm_srli_si128(v0, 6));
      p45 = spread(_mm_srli_si128(v1, 4));
      p67 = spread(_mm_srli_si128(v1, 10));
    }
    // Weighted sums of B, G, R per pixel, 16-bit (no sum reaches the limits).
    const __m128i ones = _mm_set1_epi16(1);
    auto dot = [&](int cr_, int cg, int cb_) {
      const __m128i k =
          _mm_set_epi16(0, int16_t(cr_), int16_t(cg), int16_t(cb_), 0, int16_t(cr_), int16_t(cg), int16_t(cb_));
      const __m128i lo = _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(p01, k), _mm_madd_epi16(p23, k)), ones);
      const __m128i hi = _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(p45, k), _mm_madd_epi16(p67, k)), ones);
      return _mm_packs_epi32(lo, hi);
    };
    const __m128i half = _mm_set1_epi16(64);
    auto mix = [&](int cr_, int cg, int cb_) { return _mm_srai_epi16(_mm_add_epi16(dot(cr_, cg, cb_), half), 7); };
    const __m128i luma = _mm_sub_epi16(mix(37, 71, 14), _mm_set1_epi16(122));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), luma);
    // Pair averages (a + b + 1) >> 1 through a multiply-add with ones.
    const __m128i one32 = _mm_set1_epi32(1);
    auto pairs = [&](__m128i v) {
      __m128i s = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, ones), one32), 1);
      return _mm_packs_epi32(s, s);
    };
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), pairs(mix(-19, -37, 56)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), pairs(mix(56, -47, -9)));
  }

  // Weights the AC elements of a transformed block in place:
  // w = mulhi(coefficient << 5, floor(65536 / weight)); returns the largest |w|.
  TSR_SSE2 TSR_REALIGN static int16_t weightBlock(int16_t* blk, const int16_t* recip) {
    const int16_t dc = blk[0];
    const __m128i zero = _mm_setzero_si128();
    __m128i mx = zero;
    for (int i = 0; i < 64; i += 8) {
      __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(blk + i));
      __m128i w = _mm_mulhi_epi16(_mm_slli_epi16(v, 5), _mm_load_si128(reinterpret_cast<const __m128i*>(recip + i)));
      if (i == 0) w = _mm_insert_epi16(w, 0, 0);
      _mm_store_si128(reinterpret_cast<__m128i*>(blk + i), w);
      mx = _mm_max_epi16(mx, _mm_max_epi16(w, _mm_subs_epi16(zero, w)));
    }
    mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 8));
    mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 4));
    mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 2));
    blk[0] = dc;
    return int16_t(_mm_cvtsi128_si32(mx));
  }

  static void forwardDct(int16_t* block) { compress::forwardDct(block); }
};

}  // namespace

void initSse2(SegmentDsp& dsp) {
  dsp.pairCoefficients = &pairCoefficientsOf<Sse2>;
  dsp.convertLine = &Sse2::convertLine;
  dsp.weightBlock = &Sse2::weightBlock;
  fillSearchEntries<Sse2>(dsp);
}

}  // namespace tsr::compress::segment
#endif
