// SSE2 entries of the proxy scaler's rows: the scalar entries' bytes.
#include "platform/cpu.h"

#if TSR_X86
#include <emmintrin.h>

#include "picture/pixel_pack.h"
#include "picture/proxy_dsp.h"

namespace tsr::picture::proxy {

namespace {

// Vector steps cover the front of the row and nearestRowScalar finishes it from pixel p. They keep
// positions in int and load four bytes per three-byte source pixel, so wide may be set only where
// both are in bounds.
TSR_SSE2 TSR_REALIGN void nearestRowSse2(uint8_t* out, const uint8_t* src, const ScaleJob& j, int64_t xStep, int shift,
                                    bool wide) {
  if (!wide) return nearestRowScalar(out, src, j, xStep, shift, 0);
  const int w = j.dstWidth;
  const int step = int(j.rotate180 ? -xStep : xStep);
  // A rotated row starts at the last position and steps back: with w = 4 the positions are 3, 2, 1
  // and 0 times xStep.
  int acc = int(j.rotate180 ? (w - 1) * xStep : 0);
  auto at = [&](int a) { return src + size_t(a >> shift) * 3; };
  int p = 0;
  if (j.dstBpp == 4) {
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    for (; p + 4 <= w; p += 4, acc += 4 * step) {
      // _mm_set_epi32 takes its highest lane first, so the position at acc lands in the first
      // output pixel.
      const __m128i v = _mm_set_epi32(int(load4(at(acc + 3 * step))), int(load4(at(acc + 2 * step))),
                                      int(load4(at(acc + step))), int(load4(at(acc))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * p), _mm_and_si128(v, mask));
    }
  } else {
    // Four bytes a pixel, each store's fourth byte taken over by the next pixel.
    for (; p + 1 < w; ++p, acc += step) {
      const uint32_t v = load4(at(acc));
      // Stopping one pixel early keeps the extra byte inside the row: with w = 5 the last store
      // covers bytes 9 to 12 of 15.
      std::memcpy(out + 3 * p, &v, 4);
    }
  }
  nearestRowScalar(out, src, j, xStep, shift, p);
}

// a + (((b - a) * f) >> 7) on eight 16-bit lanes of bytes.
TSR_SSE2 inline __m128i blend16(__m128i a, __m128i b, __m128i f) {
  // The product fits a signed lane while f is 0 to 128 (255 * 128 = 32640). The shift rounds down:
  // a = 10, b = 7, f = 64 gives -192 >> 7 = -2, so 8.
  return _mm_add_epi16(a, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, a), f), 7));
}

// Four positions a step: the pixels' four bytes (the fourth masked off), blended
// in 16-bit lanes, written as 4 or 3 bytes (the buffer has room past the row).
TSR_SSE2 TSR_REALIGN void horizontalSse2(uint8_t* out, const uint8_t* src, const BilinearPlan& plan, int bpp, int n,
                                      bool wide) {
  int p = 0;
  if (wide) {
    const __m128i zero = _mm_setzero_si128(), mask = _mm_set1_epi32(0x00FFFFFF);
    for (; p + 4 <= n; p += 4) {
      const __m128i a = _mm_and_si128(_mm_set_epi32(int(load4(src + plan.offA[p + 3])), int(load4(src + plan.offA[p + 2])),
                                                    int(load4(src + plan.offA[p + 1])), int(load4(src + plan.offA[p]))),
                                      mask);
      const __m128i b = _mm_and_si128(_mm_set_epi32(int(load4(src + plan.offB[p + 3])), int(load4(src + plan.offB[p + 2])),
                                                    int(load4(src + plan.offB[p + 1])), int(load4(src + plan.offB[p]))),
                                      mask);
      const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.fx + p));
      // Doubling each 32-bit entry of f spreads it over its pixel's four lanes, so both 16-bit
      // halves of an entry act as weights.
      const __m128i lo = blend16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi32(f, f));
      const __m128i hi = blend16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi32(f, f));
      const __m128i v = _mm_packus_epi16(lo, hi);
      if (bpp == 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * p), v);
      else
        store12(out + 3 * p, packPixels24(v));
    }
  }
  // Takes the last n % 4 pixels, or the whole row when wide is false.
  horizontalScalar(out, src, plan, bpp, p, n);
}

}  // namespace

TSR_SSE2 TSR_REALIGN void verticalSse2(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy, size_t n) {
  // Shorter rows must leave here, since n - 16 below would wrap around.
  if (n < 16) return verticalScalar(out, t, b, fy, 0, n);
  const __m128i zero = _mm_setzero_si128(), f = _mm_set1_epi16(int16_t(fy));
  for (size_t k = 0;; k += 16) {
    // With n = 40 the steps start at 0, 16 and 24, so bytes 24 to 31 are blended twice. That needs
    // out to be separate from t and b.
    if (k + 16 > n) k = n - 16;  // the last 16 bytes again: the same values
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i lo = blend16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero), f);
    const __m128i hi = blend16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero), f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
    if (k + 16 >= n) break;
  }
}
// The entries fall back to scalar code themselves for narrow or short rows, so callers can use
// these pointers without checking sizes for them.
void initSse2(ProxyDsp& dsp) {
  dsp.nearestRow = &nearestRowSse2;
  dsp.horizontal = &horizontalSse2;
  dsp.vertical = &verticalSse2;
  dsp.rows = true;
}

}  // namespace tsr::picture::proxy
#endif
