// AVX2 entries of the proxy scaler's rows: the scalar entries' bytes.  64-bit
// builds only.
#include "platform/cpu.h"

#if TSR_X86_64
#include <immintrin.h>

#include "picture/proxy_dsp.h"

namespace tsr::picture::proxy {

namespace {

// Eight 32-bit pixels B, G, R, x as 24 bytes B, G, R at out (writing up to 28 bytes).
TSR_AVX2 inline void store24x8(uint8_t* out, __m256i v) {
  // The shuffle works inside each 128-bit half: four pixels close up into the low 12 bytes and the
  // -1 entries zero the upper four.
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                         9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(v, order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  // Starts at byte 12 to cover the first store's four zero bytes, so the order of the two stores
  // matters. Its own four zeros land in bytes 24 to 27, which the caller must have room for.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
}

// Byte offsets (3 per source pixel) of eight positions from acc, acc + step...
TSR_AVX2 inline __m256i offsets3(__m256i acc, int shift) {
  const __m256i sx = _mm256_srl_epi32(acc, _mm_cvtsi32_si128(shift));
  return _mm256_add_epi32(sx, _mm256_add_epi32(sx, sx));
}

TSR_AVX2 void nearestRowAvx2(uint8_t* out, const uint8_t* src, const ScaleJob& j,
                                                    int64_t xStep, int shift, bool wide) {
  if (!wide) return nearestRowScalar(out, src, j, xStep, shift, 0);
  const int w = j.dstWidth;
  // Mirroring walks the source backwards: the first output pixel samples at (w - 1) * xStep and
  // the last one at 0. Positions are kept in 32-bit lanes, so (w - 1) * xStep has to fit an int.
  const int step = int(j.rotate180 ? -xStep : xStep);
  const int start = int(j.rotate180 ? (w - 1) * xStep : 0);
  __m256i acc = _mm256_add_epi32(_mm256_set1_epi32(start),
                                 _mm256_mullo_epi32(_mm256_set1_epi32(step), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  const __m256i advance = _mm256_set1_epi32(8 * step);
  const int* base = reinterpret_cast<const int*>(src);
  int p = 0;
  if (j.dstBpp == 4) {
    // A gather reads four bytes per three-byte pixel; the mask clears the extra one, which belongs
    // to the next pixel.
    const __m256i mask = _mm256_set1_epi32(0x00FFFFFF);
    for (; p + 8 <= w; p += 8, acc = _mm256_add_epi32(acc, advance)) {
      const __m256i v = _mm256_i32gather_epi32(base, offsets3(acc, shift), 1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * p), _mm256_and_si256(v, mask));
    }
  } else {
    // Eight pixels take 24 bytes but the store writes 28, which reaches into a tenth pixel, hence
    // p + 10. With w = 17 one block is made and the scalar row finishes pixels 8 to 16.
    for (; p + 10 <= w; p += 8, acc = _mm256_add_epi32(acc, advance))
      store24x8(out + 3 * p, _mm256_i32gather_epi32(base, offsets3(acc, shift), 1));
  }
  nearestRowScalar(out, src, j, xStep, shift, p);
}

TSR_AVX2 inline __m256i blend16x16(__m256i a, __m256i b, __m256i f) {
  // a + ((b - a) * f >> 7) in 16-bit lanes; a weight up to 128 keeps the product in range (255 *
  // 128 = 32640). The arithmetic shift rounds down: a = 10, b = 5, f = 64 gives 10 - 3 = 7.
  return _mm256_add_epi16(a, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(b, a), f), 7));
}

TSR_AVX2 void horizontalAvx2(uint8_t* out, const uint8_t* src, const BilinearPlan& plan,
                                                    int bpp, int n, bool wide) {
  int p = 0;
  if (wide) {
    const int* base = reinterpret_cast<const int*>(src);
    const __m256i zero = _mm256_setzero_si256(), mask = _mm256_set1_epi32(0x00FFFFFF);
    for (; p + 8 <= n; p += 8) {
      const __m256i a = _mm256_and_si256(
          _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.offA + p)), 1), mask);
      const __m256i b = _mm256_and_si256(
          _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.offB + p)), 1), mask);
      const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.fx + p));
      // Each pixel takes 32 bits of fx, which the unpacks below double to span its four 16-bit
      // channels, so both halves must hold the weight.
      const __m256i lo =
          blend16x16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi32(f, f));
      const __m256i hi =
          blend16x16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi32(f, f));
      // Unpack and pack both work per 128-bit half, so the pixels come out in their original
      // order.
      const __m256i v = _mm256_packus_epi16(lo, hi);
      if (bpp == 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * p), v);
      else
        store24x8(out + 3 * p, v);
    }
  }
  horizontalScalar(out, src, plan, bpp, p, n);
}

TSR_AVX2 void verticalAvx2(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy,
                                                  size_t n) {
  // The loop steps its last block back to n - 32, which would wrap around for a shorter row.
  if (n < 32) return verticalSse2(out, t, b, fy, n);
  const __m256i zero = _mm256_setzero_si256(), f = _mm256_set1_epi16(int16_t(fy));
  for (size_t k = 0;; k += 32) {
    // The last block overlaps the one before: n = 40 blends bytes 0 to 31, then 8 to 39. The
    // repeated bytes come out the same only while out does not overlap t or b.
    if (k + 32 > n) k = n - 32;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    const __m256i lo = blend16x16(_mm256_unpacklo_epi8(x, zero), _mm256_unpacklo_epi8(y, zero), f);
    const __m256i hi = blend16x16(_mm256_unpackhi_epi8(x, zero), _mm256_unpackhi_epi8(y, zero), f);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_packus_epi16(lo, hi));
    if (k + 32 >= n) break;
  }
}

}  // namespace

void initAvx2(ProxyDsp& dsp) {
  dsp.nearestRow = &nearestRowAvx2;
  dsp.horizontal = &horizontalAvx2;
  dsp.vertical = &verticalAvx2;
}

}  // namespace tsr::picture::proxy
#endif
