// Scaling of a 24-bit proxy picture to the host's output bitmap (the Red
// level), nearest or bilinear, with the red fidelity mark.
#include "picture/proxy_scaler.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "overlay/overlay.h"
#include "picture/pixel_pack.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define TSR_PROXY_SSE2 1
#if defined(__i386__)
// The 32-bit Windows callers keep the stack 4-byte aligned: realign where vectors may spill.
#define TSR_PROXY_REALIGN __attribute__((force_align_arg_pointer))
#else
#define TSR_PROXY_REALIGN
#endif
#endif
// AVX2 kernels in 64-bit builds only (no 32-byte stack alignment questions on i686).
#if defined(__x86_64__)
#include <immintrin.h>
#define TSR_PROXY_AVX2 1
#endif

namespace tsr {
namespace {

using picture::clampByte;
#if TSR_PROXY_SSE2
using picture::packPixels24;
using picture::store12;
#endif

int bestIsaOf() {
  const platform::CpuFeatures f = platform::cpuFeatures();
#if TSR_PROXY_AVX2
  if (f.avx2) return int(ProxyIsa::kAvx2);
#endif
#if TSR_PROXY_SSE2
  if (f.sse2) return int(ProxyIsa::kSse2);
#endif
  (void)f;
  return int(ProxyIsa::kScalar);
}
const int gBestIsa = bestIsaOf();
std::atomic<int> gIsa{gBestIsa};

}  // namespace

namespace {

int16_t sat16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// One colour byte of the bilinear filter in 16-bit arithmetic with 7-bit fractions.
int lerp7(int a, int b, int f) {
  const int16_t diff = sat16(b - a);
  const int16_t product = int16_t(diff * f);  // low 16 bits of the product, as the SIMD multiply keeps
  return sat16(a + (product >> 7));
}

// What every scaling method needs of one call.
struct ScaleJob {
  uint8_t* destination;
  const uint8_t* source;
  int dstWidth, H, srcWidth, srcHeight;
  int dstBpp, sbpp;
  size_t dstPitch, srcPitch;
  bool rotate180, flipRows;
  uint8_t* outRow(int r) const { return destination + size_t(flipRows ? H - 1 - r : r) * dstPitch; }
};

// The reference: each output pixel worked out on its own.
void scaleScalar(const ScaleJob& j, bool bilinear, int bitCount) {
  const int sbpp = j.sbpp, dstBpp = j.dstBpp, dstWidth = j.dstWidth, srcWidth = j.srcWidth;
  auto outPixel = [&](uint8_t* row, int i) { return row + size_t(j.rotate180 ? dstWidth - 1 - i : i) * dstBpp; };
  if (bilinear) {
    const int64_t yStep = (int64_t(j.srcHeight) << 7) / j.H;
    const int64_t xStep = (int64_t(srcWidth - 1) << 7) / dstWidth;
    for (int r = 0; r < j.H; ++r) {
      const int64_t yAcc = r * yStep;
      const int sy = int(yAcc >> 7), fy = int(yAcc & 127);
      const int sy2 = (sy + 1 >= j.srcHeight - 1) ? sy : sy + 1;
      const uint8_t* top = j.source + size_t(sy) * j.srcPitch;
      const uint8_t* low = j.source + size_t(sy2) * j.srcPitch;
      uint8_t* row = j.outRow(r);
      for (int i = 0; i < dstWidth; ++i) {
        const int64_t xAcc = i * xStep;
        const int sx = int(xAcc >> 7), fx = int(xAcc & 127);
        const int sx2 = std::min(sx + 1, srcWidth - 1);
        uint8_t* p = outPixel(row, i);
        for (int c = 0; c < 3; ++c) {
          const int t = lerp7(top[sx * sbpp + c], top[sx2 * sbpp + c], fx);
          const int b = lerp7(low[sx * sbpp + c], low[sx2 * sbpp + c], fx);
          p[c] = clampByte(lerp7(t, b, fy));
        }
        if (dstBpp == 4) p[3] = 0;
      }
    }
  } else {
    const int shift = bitCount == 24 ? 10 : 14;
    const int64_t yStep = (int64_t(j.srcHeight) << shift) / j.H;
    const int64_t xStep = (int64_t(srcWidth) << shift) / dstWidth;
    for (int r = 0; r < j.H; ++r) {
      const uint8_t* src = j.source + size_t((r * yStep) >> shift) * j.srcPitch;
      uint8_t* row = j.outRow(r);
      for (int i = 0; i < dstWidth; ++i) {
        const uint8_t* s = src + size_t((i * xStep) >> shift) * sbpp;
        uint8_t* p = outPixel(row, i);
        p[0] = s[0];
        p[1] = s[1];
        p[2] = s[2];
        if (dstBpp == 4) p[3] = 0;
      }
    }
  }
}

// ---- Row kernels of the vector levels ------------------------------------------
// An output row depends only on the source rows it is made from, so the vector
// levels make each distinct row once: nearest neighbour copies a row that repeats
// the one before it, and bilinear keeps the horizontally filtered source rows
// (output order, mirrored for rotate180) and blends two of them per output row.
// Pixels are read as 4 bytes at a time; `wide` says the source row may be read one
// byte past its last pixel: every row but the last (the caller's buffer may end with
// the last row's last pixel, whatever the pitch of the rows before it).

inline uint32_t load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Nearest neighbour: output position p takes source pixel ((i * xStep) >> shift),
// i = p, or dstWidth - 1 - p when mirrored; positions from `from` on.
void nearestRowScalar(uint8_t* out, const uint8_t* src, const ScaleJob& j, int64_t xStep, int shift, int from) {
  for (int p = from; p < j.dstWidth; ++p) {
    const int i = j.rotate180 ? j.dstWidth - 1 - p : p;
    const uint8_t* s = src + size_t((i * xStep) >> shift) * 3;
    uint8_t* o = out + size_t(p) * j.dstBpp;
    o[0] = s[0];
    o[1] = s[1];
    o[2] = s[2];
    if (j.dstBpp == 4) o[3] = 0;
  }
}

#if TSR_PROXY_SSE2
TSR_PROXY_REALIGN void nearestRowSse2(uint8_t* out, const uint8_t* src, const ScaleJob& j, int64_t xStep, int shift,
                                      bool wide) {
  if (!wide) return nearestRowScalar(out, src, j, xStep, shift, 0);
  const int w = j.dstWidth;
  const int step = int(j.rotate180 ? -xStep : xStep);
  int acc = int(j.rotate180 ? (w - 1) * xStep : 0);
  auto at = [&](int a) { return src + size_t(a >> shift) * 3; };
  int p = 0;
  if (j.dstBpp == 4) {
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    for (; p + 4 <= w; p += 4, acc += 4 * step) {
      const __m128i v = _mm_set_epi32(int(load4(at(acc + 3 * step))), int(load4(at(acc + 2 * step))),
                                      int(load4(at(acc + step))), int(load4(at(acc))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * p), _mm_and_si128(v, mask));
    }
  } else {
    // Four bytes a pixel, each store's fourth byte taken over by the next pixel.
    for (; p + 1 < w; ++p, acc += step) {
      const uint32_t v = load4(at(acc));
      std::memcpy(out + 3 * p, &v, 4);
    }
  }
  nearestRowScalar(out, src, j, xStep, shift, p);
}
#endif

#if TSR_PROXY_AVX2
// Eight 32-bit pixels B, G, R, x as 24 bytes B, G, R at out (writing up to 28 bytes).
__attribute__((target("avx2"))) inline void store24x8(uint8_t* out, __m256i v) {
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                         9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(v, order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
}

// Byte offsets (3 per source pixel) of eight positions from acc, acc + step...
__attribute__((target("avx2"))) inline __m256i offsets3(__m256i acc, int shift) {
  const __m256i sx = _mm256_srl_epi32(acc, _mm_cvtsi32_si128(shift));
  return _mm256_add_epi32(sx, _mm256_add_epi32(sx, sx));
}

__attribute__((target("avx2"))) void nearestRowAvx2(uint8_t* out, const uint8_t* src, const ScaleJob& j,
                                                    int64_t xStep, int shift, bool wide) {
  if (!wide) return nearestRowScalar(out, src, j, xStep, shift, 0);
  const int w = j.dstWidth;
  const int step = int(j.rotate180 ? -xStep : xStep);
  const int start = int(j.rotate180 ? (w - 1) * xStep : 0);
  __m256i acc = _mm256_add_epi32(_mm256_set1_epi32(start),
                                 _mm256_mullo_epi32(_mm256_set1_epi32(step), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  const __m256i advance = _mm256_set1_epi32(8 * step);
  const int* base = reinterpret_cast<const int*>(src);
  int p = 0;
  if (j.dstBpp == 4) {
    const __m256i mask = _mm256_set1_epi32(0x00FFFFFF);
    for (; p + 8 <= w; p += 8, acc = _mm256_add_epi32(acc, advance)) {
      const __m256i v = _mm256_i32gather_epi32(base, offsets3(acc, shift), 1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * p), _mm256_and_si256(v, mask));
    }
  } else {
    for (; p + 10 <= w; p += 8, acc = _mm256_add_epi32(acc, advance))
      store24x8(out + 3 * p, _mm256_i32gather_epi32(base, offsets3(acc, shift), 1));
  }
  nearestRowScalar(out, src, j, xStep, shift, p);
}
#endif

void scaleNearestFast(const ScaleJob& j, int bitCount, int isa) {
  const int shift = bitCount == 24 ? 10 : 14;
  const int64_t yStep = (int64_t(j.srcHeight) << shift) / j.H;
  const int64_t xStep = (int64_t(j.srcWidth) << shift) / j.dstWidth;
  const size_t rowBytes = size_t(j.dstWidth) * j.dstBpp;
  const uint8_t* previous = nullptr;
  int64_t previousSy = -1;
  for (int r = 0; r < j.H; ++r) {
    const int64_t sy = (r * yStep) >> shift;
    uint8_t* row = j.outRow(r);
    if (sy == previousSy) {
      std::memcpy(row, previous, rowBytes);
      continue;
    }
    const uint8_t* src = j.source + size_t(sy) * j.srcPitch;
    const bool wide = sy + 1 < j.srcHeight;
    (void)wide;
    switch (isa) {
#if TSR_PROXY_AVX2
      case int(ProxyIsa::kAvx2): nearestRowAvx2(row, src, j, xStep, shift, wide); break;
#endif
#if TSR_PROXY_SSE2
      case int(ProxyIsa::kSse2): nearestRowSse2(row, src, j, xStep, shift, wide); break;
#endif
      default: nearestRowScalar(row, src, j, xStep, shift, 0); break;
    }
    previous = row;
    previousSy = sy;
  }
}

// Bilinear.  The horizontal filter of a source row, position by position, with
// the offsets and fractions worked out once per call: t = a + (((b - a) * fx) >> 7)
// never leaves 0..255 nor the 16-bit range, so it is kept as bytes.
constexpr int kBilinearMaxWidth = 720;  // bilinear outputs are narrower than this
struct BilinearPlan {
  int32_t offA[kBilinearMaxWidth + 8], offB[kBilinearMaxWidth + 8];
  int32_t fx[kBilinearMaxWidth + 8];  // fraction in both 16-bit halves
};

void horizontalScalar(uint8_t* out, const uint8_t* src, const BilinearPlan& plan, int bpp, int from, int to) {
  for (int p = from; p < to; ++p) {
    const uint8_t* a = src + plan.offA[p];
    const uint8_t* b = src + plan.offB[p];
    const int f = plan.fx[p] & 0xFFFF;
    uint8_t* o = out + size_t(p) * bpp;
    for (int c = 0; c < 3; ++c) o[c] = uint8_t(a[c] + (((b[c] - a[c]) * f) >> 7));
    if (bpp == 4) o[3] = 0;
  }
}

// out = t + (((b - t) * fy) >> 7), byte by byte.
void verticalScalar(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy, size_t from, size_t n) {
  for (size_t k = from; k < n; ++k) out[k] = uint8_t(t[k] + (((b[k] - t[k]) * fy) >> 7));
}

#if TSR_PROXY_SSE2
// a + (((b - a) * f) >> 7) on eight 16-bit lanes of bytes.
inline __m128i blend16(__m128i a, __m128i b, __m128i f) {
  return _mm_add_epi16(a, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, a), f), 7));
}

// Four positions a step: the pixels' four bytes (the fourth masked off), blended
// in 16-bit lanes, written as 4 or 3 bytes (the buffer has room past the row).
TSR_PROXY_REALIGN void horizontalSse2(uint8_t* out, const uint8_t* src, const BilinearPlan& plan, int bpp, int n,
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
      const __m128i lo = blend16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi32(f, f));
      const __m128i hi = blend16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi32(f, f));
      const __m128i v = _mm_packus_epi16(lo, hi);
      if (bpp == 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * p), v);
      else
        store12(out + 3 * p, packPixels24(v));
    }
  }
  horizontalScalar(out, src, plan, bpp, p, n);
}

TSR_PROXY_REALIGN void verticalSse2(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy, size_t n) {
  if (n < 16) return verticalScalar(out, t, b, fy, 0, n);
  const __m128i zero = _mm_setzero_si128(), f = _mm_set1_epi16(int16_t(fy));
  for (size_t k = 0;; k += 16) {
    if (k + 16 > n) k = n - 16;  // the last 16 bytes again: the same values
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i lo = blend16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero), f);
    const __m128i hi = blend16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero), f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
    if (k + 16 >= n) break;
  }
}
#endif

#if TSR_PROXY_AVX2
__attribute__((target("avx2"))) inline __m256i blend16x16(__m256i a, __m256i b, __m256i f) {
  return _mm256_add_epi16(a, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(b, a), f), 7));
}

__attribute__((target("avx2"))) void horizontalAvx2(uint8_t* out, const uint8_t* src, const BilinearPlan& plan,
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
      const __m256i lo =
          blend16x16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi32(f, f));
      const __m256i hi =
          blend16x16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi32(f, f));
      const __m256i v = _mm256_packus_epi16(lo, hi);
      if (bpp == 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * p), v);
      else
        store24x8(out + 3 * p, v);
    }
  }
  horizontalScalar(out, src, plan, bpp, p, n);
}

__attribute__((target("avx2"))) void verticalAvx2(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy,
                                                  size_t n) {
  if (n < 32) return verticalSse2(out, t, b, fy, n);
  const __m256i zero = _mm256_setzero_si256(), f = _mm256_set1_epi16(int16_t(fy));
  for (size_t k = 0;; k += 32) {
    if (k + 32 > n) k = n - 32;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    const __m256i lo = blend16x16(_mm256_unpacklo_epi8(x, zero), _mm256_unpacklo_epi8(y, zero), f);
    const __m256i hi = blend16x16(_mm256_unpackhi_epi8(x, zero), _mm256_unpackhi_epi8(y, zero), f);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_packus_epi16(lo, hi));
    if (k + 32 >= n) break;
  }
}
#endif

void scaleBilinearFast(const ScaleJob& j, int isa) {
  const int n = j.dstWidth, bpp = j.dstBpp;
  BilinearPlan plan;
  const int64_t xStep = (int64_t(j.srcWidth - 1) << 7) / n;
  for (int p = 0; p < n; ++p) {
    const int i = j.rotate180 ? n - 1 - p : p;
    const int64_t xAcc = i * xStep;
    const int sx = int(xAcc >> 7), fx = int(xAcc & 127);
    plan.offA[p] = 3 * sx;
    plan.offB[p] = 3 * std::min(sx + 1, j.srcWidth - 1);
    plan.fx[p] = fx | (fx << 16);
  }
  // Two filtered source rows, with 32 bytes of room past the row for the kernels' wide stores.
  alignas(32) uint8_t rows[2][kBilinearMaxWidth * 4 + 32];
  int held[2] = {-1, -1};
  const size_t rowBytes = size_t(n) * bpp;
  auto filtered = [&](int sy, int keep) {
    for (int s = 0; s < 2; ++s)
      if (held[s] == sy) return s;
    const int s = keep == 0 ? 1 : keep == 1 ? 0 : (held[0] == -1 ? 0 : 1);
    const uint8_t* src = j.source + size_t(sy) * j.srcPitch;
    const bool wide = sy + 1 < j.srcHeight;
    (void)wide;
    switch (isa) {
#if TSR_PROXY_AVX2
      case int(ProxyIsa::kAvx2): horizontalAvx2(rows[s], src, plan, bpp, n, wide); break;
#endif
#if TSR_PROXY_SSE2
      case int(ProxyIsa::kSse2): horizontalSse2(rows[s], src, plan, bpp, n, wide); break;
#endif
      default: horizontalScalar(rows[s], src, plan, bpp, 0, n); break;
    }
    held[s] = sy;
    return s;
  };

  const int64_t yStep = (int64_t(j.srcHeight) << 7) / j.H;
  for (int r = 0; r < j.H; ++r) {
    const int64_t yAcc = r * yStep;
    const int sy = int(yAcc >> 7), fy = int(yAcc & 127);
    const int sy2 = (sy + 1 >= j.srcHeight - 1) ? sy : sy + 1;
    // The lower row first when the upper one is not held, so the upper one does not push it out.
    int top, low;
    if (held[0] == sy || held[1] == sy) {
      top = filtered(sy, -1);
      low = filtered(sy2, top);
    } else {
      low = filtered(sy2, -1);
      top = sy2 == sy ? low : filtered(sy, low);
    }
    uint8_t* out = j.outRow(r);
    switch (isa) {
#if TSR_PROXY_AVX2
      case int(ProxyIsa::kAvx2): verticalAvx2(out, rows[top], rows[low], fy, rowBytes); break;
#endif
#if TSR_PROXY_SSE2
      case int(ProxyIsa::kSse2): verticalSse2(out, rows[top], rows[low], fy, rowBytes); break;
#endif
      default: verticalScalar(out, rows[top], rows[low], fy, 0, rowBytes); break;
    }
  }
}

}  // namespace

void ProxyScaler(uint8_t* destination, const uint8_t* source, int dstWidth, int dstHeight, int srcWidth,
                 int srcHeight, int bitCount, int srcBytesPerPixel, bool rotate180, bool markFidelity) {
  if (!destination || !source || dstWidth <= 0 || dstHeight == 0 || srcWidth <= 0 || srcHeight <= 0) return;
  // Only RGB outputs show a proxy; other outputs are left as they are, without the
  // red mark, which would claim a proxy picture that is not there.
  if (bitCount != 24 && bitCount != 32) return;

  ScaleJob j;
  j.destination = destination;
  j.source = source;
  j.dstWidth = dstWidth;
  j.H = dstHeight < 0 ? -dstHeight : dstHeight;
  j.srcWidth = srcWidth;
  j.srcHeight = srcHeight;
  j.flipRows = dstHeight < 0;
  if (rotate180) j.flipRows = !j.flipRows;
  j.rotate180 = rotate180;
  j.dstBpp = bitCount / 8;
  j.sbpp = srcBytesPerPixel;
  j.dstPitch = bitCount == 24 ? (size_t(dstWidth) * 3 + 3) & ~size_t(3) : size_t(dstWidth) * 4;
  j.srcPitch = (size_t(srcWidth) * srcBytesPerPixel + 3) & ~size_t(3);

  const bool bilinear = srcWidth < dstWidth && dstWidth < 720;
  const int isa = gIsa.load(std::memory_order_relaxed);
  // The vector levels keep source offsets in 32 bits (14 fractional bits of a
  // 16-bit width fit); anything wider, and other source pixel sizes, take the reference.
  const bool fast = isa > int(ProxyIsa::kScalar) && srcBytesPerPixel == 3 && srcWidth <= 65535;
  if (!fast)
    scaleScalar(j, bilinear, bitCount);
  else if (bilinear)
    scaleBilinearFast(j, isa);
  else
    scaleNearestFast(j, bitCount, isa);

  if (markFidelity) overlay::DrawFidelityMark(destination, dstWidth, dstHeight, bitCount, overlay::Level::Red);
}

bool setProxyIsa(ProxyIsa isa) {
  if (int(isa) < int(ProxyIsa::kScalar) || int(isa) > gBestIsa) return false;
  gIsa.store(int(isa), std::memory_order_relaxed);
  return true;
}

ProxyIsa proxyIsa() { return ProxyIsa(gIsa.load(std::memory_order_relaxed)); }
ProxyIsa bestProxyIsa() { return ProxyIsa(gBestIsa); }

}  // namespace tsr
