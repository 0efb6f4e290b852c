// SSE2 entries of placement at scale 1: the scalar entries' bytes (the
// saturating adds and the packs clamp as the scalar clamps do).
#include "platform/cpu.h"

#if TSR_X86
#include <emmintrin.h>

#include "dvcprohd/place_dsp.h"
#include "dvcprohd/x86/place_rows.h"

namespace tsr::dv::place {

namespace {

// Turns transformed luma and chroma samples into output rows in two layouts: planar, with luma, cr
// and cb sections `width` bytes apart in one row, and interleaved YUY2. The row8 entries write 8
// pixels of one row; the pair16 entries write two luma blocks side by side over eight rows, moving
// by `step` bytes. initSse2 installs them in the dispatch table, planar at index 0 and YUY2 at
// index 1, so both layouts of an entry must keep one signature.
TSR_SSE2 TSR_REALIGN void row8PlanarSse2(uint8_t* row, int width, int c0, const int16_t* y, const int16_t* vr,
                                         const int16_t* vb) {
  const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i vr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr));
  const __m128i vb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vb));
  // The multiply keeps only the low 16 bits, so luma must stay within -1129..1129 for the product
  // to fit. A sample of 100 gives 2916 >> 5 = 91, then 203 after the 112 is added.
  __m128i l = _mm_adds_epi16(_mm_mullo_epi16(luma, _mm_set1_epi16(29)), _mm_set1_epi16(16));
  l = _mm_add_epi16(_mm_srai_epi16(l, 5), _mm_set1_epi16(112));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(row + c0), _mm_packus_epi16(l, l));
  // Planar chroma is copied as raw 16-bit words, four per row, with no offset or clamp.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(row + width + c0), vr4);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * width + c0), vb4);
}

TSR_SSE2 TSR_REALIGN void row8Yuy2Sse2(uint8_t* row, int, int c0, const int16_t* y, const int16_t* vr,
                                       const int16_t* vb) {
  const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i vr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr));
  const __m128i vb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vb));
  const __m128i k128 = _mm_set1_epi16(128);
  const __m128i yb = _mm_packus_epi16(_mm_adds_epi16(luma, k128), _mm_setzero_si128());
  // Putting vb first makes the final interleave come out as Y Cb Y Cr.
  const __m128i cc = _mm_adds_epi16(_mm_unpacklo_epi16(vb4, vr4), k128);
  const __m128i cbytes = _mm_packus_epi16(cc, _mm_setzero_si128());
  // YUY2 takes two bytes a pixel, hence 2 * c0; this writes 16 bytes.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * c0), _mm_unpacklo_epi8(yb, cbytes));
}

TSR_SSE2 TSR_REALIGN void pair16PlanarSse2(uint8_t* row, long step, int width, int c0, const int16_t* Y0,
                                           const int16_t* Y1, const int16_t* cr, const int16_t* cb) {
  const __m128i* y0 = reinterpret_cast<const __m128i*>(Y0);
  const __m128i* y1 = reinterpret_cast<const __m128i*>(Y1);
  const __m128i* vr = reinterpret_cast<const __m128i*>(cr);
  const __m128i* vb = reinterpret_cast<const __m128i*>(cb);
  const __m128i k29 = _mm_set1_epi16(29), k16 = _mm_set1_epi16(16), k112 = _mm_set1_epi16(112);
  for (int r = 0; r < 8; ++r, row += step) {
    __m128i a = _mm_adds_epi16(_mm_mullo_epi16(_mm_loadu_si128(y0 + r), k29), k16);
    __m128i b = _mm_adds_epi16(_mm_mullo_epi16(_mm_loadu_si128(y1 + r), k29), k16);
    a = _mm_add_epi16(_mm_srai_epi16(a, 5), k112);
    b = _mm_add_epi16(_mm_srai_epi16(b, 5), k112);
    // The pack puts Y0's eight pixels first and Y1's after them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + c0), _mm_packus_epi16(a, b));
    // Eight chroma words serve the 16 pixels, again stored unconverted.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + width + c0), _mm_loadu_si128(vr + r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * width + c0), _mm_loadu_si128(vb + r));
  }
}

TSR_SSE2 TSR_REALIGN void pair16Yuy2Sse2(uint8_t* row, long step, int, int c0, const int16_t* Y0, const int16_t* Y1,
                                         const int16_t* cr, const int16_t* cb) {
  const __m128i* y0 = reinterpret_cast<const __m128i*>(Y0);
  const __m128i* y1 = reinterpret_cast<const __m128i*>(Y1);
  const __m128i* vr = reinterpret_cast<const __m128i*>(cr);
  const __m128i* vb = reinterpret_cast<const __m128i*>(cb);
  const __m128i k128 = _mm_set1_epi16(128);
  for (int r = 0; r < 8; ++r, row += step) {
    // A sample of 200 becomes 328 and packs to 255; anything below -128 packs to 0.
    const __m128i yb = _mm_packus_epi16(_mm_adds_epi16(_mm_loadu_si128(y0 + r), k128),
                                        _mm_adds_epi16(_mm_loadu_si128(y1 + r), k128));
    // The helper takes cb before cr, the reverse of this function's parameters.
    storeYuy2Row16(row + 2 * c0, yb, _mm_loadu_si128(vb + r), _mm_loadu_si128(vr + r));
  }
}

}  // namespace

void initSse2(PlaceDsp& dsp) {
  dsp.row8[0] = &row8PlanarSse2;
  dsp.row8[1] = &row8Yuy2Sse2;
  dsp.pair16[0] = &pair16PlanarSse2;
  dsp.pair16[1] = &pair16Yuy2Sse2;
}

}  // namespace tsr::dv::place
#endif
