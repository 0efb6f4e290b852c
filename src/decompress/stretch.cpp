// Tessaron stretch stage.
//
// Decode direction: the segment decoders leave the picture in tempBuffer at the
// coded width (1280, 1440 or 960).  Each row is converted from planar Y/Cr/Cb to
// packed RGB where needed, mirrored for a 180-degree rotation, sharpened and
// widened to the display width (1920 or 1280) in the host's bitmap.
// Encode direction: the host's picture is mirrored, sharpened and narrowed to
// the coded width in tempBuffer.
//
// Rows are split among WorkerCount threads (slot m takes rows m*H/N ..
// (m+1)*H/N - 1); each slot owns three line buffers that live for the process.
// Row k of the destination is made from row k of the source; both use the same
// pitch.  Every stage limits the pixels it touches to what the rows it reads
// and writes hold, so a picture of unexpected width is left unfinished rather
// than written past.
#include "decompress/stretch.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define TSR_STRETCH_SSE2 1
#if defined(__i386__)
#define TSR_REALIGN __attribute__((force_align_arg_pointer))
#else
#define TSR_REALIGN
#endif
#endif

namespace tsr {
namespace {

constexpr int kLinePixels = 1920;
constexpr int kLineBytes = kLinePixels * 4 + 4;

struct StretchJob {
  int firstRow = 0;
  int lastRow = -1;
  StretchParams p;
  uint8_t* line[3] = {nullptr, nullptr, nullptr};
  // The line buffers live as long as the library: a host that unloads the
  // codec gets them back.
  ~StretchJob() {
    for (uint8_t* l : line) platform::release(l);
  }
};
StretchJob gJobs[dv::kWorkerSlots];

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int sat16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline int wrap16(int v) { return int(int16_t(uint16_t(unsigned(v)))); }
inline int avg(int a, int b) { return (a + b + 1) >> 1; }
inline int16_t loadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

int codedWidthOf(int f) { return f == 1 ? 1280 : (f == 3 ? 1440 : 960); }

int rowPitch(int width, int bytesPerPixel, bool yuy2) {
  if (yuy2) return width * 2;
  int pitch = width * bytesPerPixel;
  if (bytesPerPixel == 3) pitch = (pitch + 3) & ~3;
  return pitch;
}

// ---- Pixel helpers (B, G, R[, fourth]) -------------------------------------

template <int BPP>
inline void copyPixel(uint8_t* d, const uint8_t* s) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  if (BPP == 4) d[3] = s[3];
}

// Weighted sum of two pixels ((wa*a + wb*b) >> shift): 0 in the fourth byte.
template <int BPP>
inline void weighPixel(uint8_t* d, const uint8_t* a, int wa, const uint8_t* b, int wb, int shift) {
  d[0] = uint8_t((wa * a[0] + wb * b[0]) >> shift);
  d[1] = uint8_t((wa * a[1] + wb * b[1]) >> shift);
  d[2] = uint8_t((wa * a[2] + wb * b[2]) >> shift);
  if (BPP == 4) d[3] = 0;
}

// Rounded average: the fourth byte is averaged as well.
template <int BPP>
inline void averagePixel(uint8_t* d, const uint8_t* a, const uint8_t* b) {
  d[0] = uint8_t(avg(a[0], b[0]));
  d[1] = uint8_t(avg(a[1], b[1]));
  d[2] = uint8_t(avg(a[2], b[2]));
  if (BPP == 4) d[3] = uint8_t(avg(a[3], b[3]));
}

// ---- Decode-direction stages ------------------------------------------------

// Planar row (Y at 0.., Cr at byte `width`, Cb at byte 2*width, 16-bit, one
// sample per pixel pair) to n packed pixels.  n is a multiple of 8.
template <int BPP>
void convertRow(uint8_t* out, const uint8_t* in, int width, int n) {
  const uint8_t* cr = in + width;
  const uint8_t* cb = in + 2 * width;
  const int pairs = n / 2;
  for (int j = 0; j < pairs; ++j) {
    const int jn = j + 1 < pairs ? j + 1 : j;
    const int cr0 = loadS16(cr + 2 * j), cb0 = loadS16(cb + 2 * j);
    const int cr1 = sat16(cr0 + loadS16(cr + 2 * jn)) >> 1;
    const int cb1 = sat16(cb0 + loadS16(cb + 2 * jn)) >> 1;
    for (int h = 0; h < 2; ++h) {
      const int y = wrap16(74 * in[2 * j + h]);
      const int r = h ? cr1 : cr0, b = h ? cb1 : cb0;
      uint8_t* d = out + (2 * j + h) * BPP;
      d[0] = clamp255(wrap16(y + wrap16(129 * b)) >> 6);
      d[1] = clamp255(wrap16(y - wrap16(25 * b) - wrap16(52 * r)) >> 6);
      d[2] = clamp255(wrap16(y + wrap16(102 * r)) >> 6);
      if (BPP == 4) d[3] = 0;
    }
  }
}

// Left-right mirror of n whole pixels (in place when out == in).
void mirrorRow(uint8_t* out, const uint8_t* in, int n, int bpp) {
  if (out == in) {
    uint8_t t[4];
    for (int i = 0; i < n / 2; ++i) {
      uint8_t* a = out + i * bpp;
      uint8_t* b = out + (n - 1 - i) * bpp;
      std::memcpy(t, a, bpp);
      std::memcpy(a, b, bpp);
      std::memcpy(b, t, bpp);
    }
    return;
  }
  for (int i = 0; i < n; ++i) std::memcpy(out + i * bpp, in + (n - 1 - i) * bpp, bpp);
}

// Decode sharpen: ends copied, clamp((18*p[i] - p[i-1] - p[i+1]) >> 4).
template <int BPP>
void sharpenDecodeRow(uint8_t* out, const uint8_t* in, int n) {
  if (n <= 0) return;
  copyPixel<BPP>(out, in);
  if (n == 1) return;
  for (int i = 1; i < n - 1; ++i) {
    const uint8_t* c = in + i * BPP;
    uint8_t* d = out + i * BPP;
    for (int k = 0; k < 3; ++k) d[k] = clamp255(sat16(sat16(18 * c[k] - c[k - BPP]) - c[k + BPP]) >> 4);
    if (BPP == 4) d[3] = 0;
  }
  copyPixel<BPP>(out + (n - 1) * BPP, in + (n - 1) * BPP);
}

// ---- SSE2 kernels (32-bit pixels), bit-exact with the scalar ones ------------

#if TSR_STRETCH_SSE2
// Eight planar pixels (group starting at pixel x, not the row's last group) to
// eight B, G, R, 0 pixels.
__attribute__((target("sse2"))) inline void convert8Sse2(uint8_t* out, const uint8_t* in, int width, int x) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)), zero),
                                    _mm_set1_epi16(74));
  auto chroma = [&](const uint8_t* plane) {
    const __m128i c0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + x));      // pairs j..j+3
    const __m128i c1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + x + 2));  // pairs j+1..j+4
    const __m128i mid = _mm_srai_epi16(_mm_adds_epi16(c0, c1), 1);
    return _mm_unpacklo_epi16(c0, mid);  // even pixels the pair's sample, odd ones the interpolation
  };
  const __m128i cr = chroma(in + width), cb = chroma(in + 2 * width);
  const __m128i b = _mm_srai_epi16(_mm_add_epi16(y, _mm_mullo_epi16(cb, _mm_set1_epi16(129))), 6);
  const __m128i g = _mm_srai_epi16(
      _mm_sub_epi16(_mm_sub_epi16(y, _mm_mullo_epi16(cb, _mm_set1_epi16(25))), _mm_mullo_epi16(cr, _mm_set1_epi16(52))),
      6);
  const __m128i r = _mm_srai_epi16(_mm_add_epi16(y, _mm_mullo_epi16(cr, _mm_set1_epi16(102))), 6);
  const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
  const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, r0));
}

__attribute__((target("sse2"))) TSR_REALIGN void convertRow32Sse2(uint8_t* out, const uint8_t* in, int width,
                                                                   int n) {
  int x = 0;
  for (; x + 8 < n; x += 8) convert8Sse2(out + 4 * x, in, width, x);
  // The last group repeats its last chroma sample: the scalar rule.
  if (x < n) {
    uint8_t tmp[32];
    const int pairs = n / 2;
    for (int j = x / 2; j < pairs; ++j) {
      const int jn = j + 1 < pairs ? j + 1 : j;
      const int cr0 = loadS16(in + width + 2 * j), cb0 = loadS16(in + 2 * width + 2 * j);
      const int cr1 = sat16(cr0 + loadS16(in + width + 2 * jn)) >> 1;
      const int cb1 = sat16(cb0 + loadS16(in + 2 * width + 2 * jn)) >> 1;
      for (int h = 0; h < 2; ++h) {
        const int yv = wrap16(74 * in[2 * j + h]);
        const int rr = h ? cr1 : cr0, bb = h ? cb1 : cb0;
        uint8_t* d = tmp + (2 * j + h - x) * 4;
        d[0] = clamp255(wrap16(yv + wrap16(129 * bb)) >> 6);
        d[1] = clamp255(wrap16(yv - wrap16(25 * bb) - wrap16(52 * rr)) >> 6);
        d[2] = clamp255(wrap16(yv + wrap16(102 * rr)) >> 6);
        d[3] = 0;
      }
    }
    std::memcpy(out + 4 * x, tmp, size_t(n - x) * 4);
  }
}

// Three-tap sharpen of the bytes [begin, end) of a row of bpp-byte pixels:
// clamp((weight * p[k] - p[k - bpp] - p[k + bpp]) >> shift), the subtractions
// saturating; the fourth byte of 32-bit pixels becomes 0.  Returns the first
// byte not done (a multiple of 16 bytes past begin).
__attribute__((target("sse2"))) TSR_REALIGN int sharpenBytesSse2(uint8_t* out, const uint8_t* in, int begin, int end,
                                                                  int bpp, int weight, int shift) {
  const __m128i zero = _mm_setzero_si128(), w = _mm_set1_epi16(short(weight));
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i keep = bpp == 4 ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi8(char(0xFF));
  int k = begin;
  for (; k + 16 <= end; k += 16) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k - bpp));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + bpp));
    const __m128i lo = _mm_sra_epi16(
        _mm_subs_epi16(_mm_subs_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), w), _mm_unpacklo_epi8(l, zero)),
                       _mm_unpacklo_epi8(r, zero)),
        count);
    const __m128i hi = _mm_sra_epi16(
        _mm_subs_epi16(_mm_subs_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), w), _mm_unpackhi_epi8(l, zero)),
                       _mm_unpackhi_epi8(r, zero)),
        count);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_and_si128(_mm_packus_epi16(lo, hi), keep));
  }
  return k;
}

// Decode sharpen of 32-bit pixels: four pixels per step.
__attribute__((target("sse2"))) TSR_REALIGN void sharpenDecodeRow32Sse2(uint8_t* out, const uint8_t* in, int n) {
  if (n < 6) {
    sharpenDecodeRow<4>(out, in, n);
    return;
  }
  const __m128i zero = _mm_setzero_si128(), k18 = _mm_set1_epi16(18);
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  std::memcpy(out, in, 4);
  int i = 1;
  for (; i + 4 <= n - 1; i += 4) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * (i - 1)));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * (i + 1)));
    const __m128i lo = _mm_srai_epi16(
        _mm_subs_epi16(_mm_subs_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), k18), _mm_unpacklo_epi8(l, zero)),
                       _mm_unpacklo_epi8(r, zero)),
        4);
    const __m128i hi = _mm_srai_epi16(
        _mm_subs_epi16(_mm_subs_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), k18), _mm_unpackhi_epi8(l, zero)),
                       _mm_unpackhi_epi8(r, zero)),
        4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_and_si128(_mm_packus_epi16(lo, hi), keep));
  }
  for (; i < n - 1; ++i) {
    const uint8_t* c = in + i * 4;
    uint8_t* d = out + i * 4;
    for (int k = 0; k < 3; ++k) d[k] = clamp255(sat16(sat16(18 * c[k] - c[k - 4]) - c[k + 4]) >> 4);
    d[3] = 0;
  }
  std::memcpy(out + 4 * (n - 1), in + 4 * (n - 1), 4);
}

// Widening of 32-bit pixels: one 2-to-3 or 3-to-4 group per step.  The first
// group (whose left neighbour is pixel 0 itself) and the tail are the scalar
// ones; every store of four pixels stays below width - 1.
__attribute__((target("sse2"))) TSR_REALIGN void widenRow32Sse2(uint8_t* out, const uint8_t* in, int n, int width,
                                                                 int formatIndex);
#endif

// Kernel choice, made once from the processor's features.
std::atomic<bool> gUseSimd{
#if TSR_STRETCH_SSE2
    platform::cpuFeatures().sse2
#else
    false
#endif
};

void convertRow32(uint8_t* out, const uint8_t* in, int width, int n) {
#if TSR_STRETCH_SSE2
  if (gUseSimd.load(std::memory_order_relaxed)) return convertRow32Sse2(out, in, width, n);
#endif
  convertRow<4>(out, in, width, n);
}

void sharpenDecodeRow24(uint8_t* out, const uint8_t* in, int n) {
#if TSR_STRETCH_SSE2
  if (gUseSimd.load(std::memory_order_relaxed) && n > 8) {
    copyPixel<3>(out, in);
    for (int i = sharpenBytesSse2(out, in, 3, (n - 1) * 3, 3, 18, 4) / 3; i < n - 1; ++i) {
      const uint8_t* c = in + i * 3;
      for (int k = 0; k < 3; ++k) out[i * 3 + k] = clamp255(sat16(sat16(18 * c[k] - c[k - 3]) - c[k + 3]) >> 4);
    }
    copyPixel<3>(out + (n - 1) * 3, in + (n - 1) * 3);
    return;
  }
#endif
  sharpenDecodeRow<3>(out, in, n);
}

void sharpenDecodeRow32(uint8_t* out, const uint8_t* in, int n) {
#if TSR_STRETCH_SSE2
  if (gUseSimd.load(std::memory_order_relaxed)) return sharpenDecodeRow32Sse2(out, in, n);
#endif
  sharpenDecodeRow<4>(out, in, n);
}

// Copies in[p], in[p+1], ... to out[j], ... at least once and while j < width - 1,
// then repeats the last pixel copied in out[width - 1].  Input indexes past the
// row repeat its last pixel.
template <int BPP>
void tailCopy(uint8_t* out, const uint8_t* in, int j, int p, int width, int n) {
  const uint8_t* last = in;
  do {
    last = in + std::min(p, n - 1) * BPP;
    copyPixel<BPP>(out + j * BPP, last);
    ++j;
    ++p;
  } while (j < width - 1);
  copyPixel<BPP>(out + (width - 1) * BPP, last);
}

// n coded pixels to width display pixels: 2 to 3 (FormatIndex 1) or 3 to 4.
template <int BPP>
void widenRow(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex) {
  if (width <= 0 || n <= 0) return;
  int j = 0, p = 0;
  if (formatIndex == 1) {
    for (; j < width - 4 && p + 2 < n; j += 3, p += 2) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, p ? a - BPP : a, 11, a, 53, 6);
      averagePixel<BPP>(out + (j + 1) * BPP, a, a + BPP);
      weighPixel<BPP>(out + (j + 2) * BPP, a + BPP, 53, a + 2 * BPP, 11, 6);
    }
  } else {
    for (; j < width - 4 && p + 3 < n; j += 4, p += 3) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, p ? a - BPP : a, 1, a, 7, 3);
      weighPixel<BPP>(out + (j + 1) * BPP, a, 3, a + BPP, 5, 3);
      weighPixel<BPP>(out + (j + 2) * BPP, a + BPP, 5, a + 2 * BPP, 3, 3);
      weighPixel<BPP>(out + (j + 3) * BPP, a + 2 * BPP, 7, a + 3 * BPP, 1, 3);
    }
  }
  tailCopy<BPP>(out, in, j, p, width, n);
}

#if TSR_STRETCH_SSE2
__attribute__((target("sse2"))) TSR_REALIGN void widenRow32Sse2(uint8_t* out, const uint8_t* in, int n, int width,
                                                                 int formatIndex) {
  if (width <= 0 || n <= 0) return;
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  auto pair = [&](__m128i v, int wa, int wb) {  // v: two pixels in 16-bit lanes -> (wa*a + wb*b) in the low half
    const __m128i m = _mm_mullo_epi16(v, _mm_set_epi16(short(wb), short(wb), short(wb), short(wb), short(wa),
                                                        short(wa), short(wa), short(wa)));
    return _mm_add_epi16(m, _mm_srli_si128(m, 8));
  };
  int j = 0, p = 0;
  if (formatIndex == 1) {
    if (j < width - 4 && p + 2 < n) {  // first group: in[-1] is in[0]
      weighPixel<4>(out, in, 11, in, 53, 6);
      averagePixel<4>(out + 4, in, in + 4);
      weighPixel<4>(out + 8, in + 4, 53, in + 8, 11, 6);
      j = 3, p = 2;
    }
    for (; j < width - 4 && p + 2 < n; j += 3, p += 2) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * (p - 1)));  // a b c d
      const __m128i ab = _mm_unpacklo_epi8(x, zero), cd = _mm_unpackhi_epi8(x, zero);
      const __m128i w = _mm_srli_epi16(_mm_unpacklo_epi64(pair(ab, 11, 53), pair(cd, 53, 11)), 6);
      const __m128i outer = _mm_and_si128(_mm_packus_epi16(w, zero), keep);      // out[j], out[j+2]
      const __m128i mid = _mm_avg_epu8(_mm_srli_si128(x, 4), _mm_srli_si128(x, 8));  // avg(b, c)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_unpacklo_epi32(outer, mid));
    }
  } else {
    if (j < width - 4 && p + 3 < n) {
      weighPixel<4>(out, in, 1, in, 7, 3);
      weighPixel<4>(out + 4, in, 3, in + 4, 5, 3);
      weighPixel<4>(out + 8, in + 4, 5, in + 8, 3, 3);
      weighPixel<4>(out + 12, in + 8, 7, in + 12, 1, 3);
      j = 4, p = 3;
    }
    for (; j < width - 4 && p + 3 < n; j += 4, p += 3) {
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * (p - 1)));  // a b c d
      const __m128i x2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4 * (p + 2)));  // d e
      const __m128i ab = _mm_unpacklo_epi8(x1, zero), bc = _mm_unpacklo_epi8(_mm_srli_si128(x1, 4), zero);
      const __m128i cd = _mm_unpackhi_epi8(x1, zero), de = _mm_unpacklo_epi8(x2, zero);
      const __m128i w01 = _mm_srli_epi16(_mm_unpacklo_epi64(pair(ab, 1, 7), pair(bc, 3, 5)), 3);
      const __m128i w23 = _mm_srli_epi16(_mm_unpacklo_epi64(pair(cd, 5, 3), pair(de, 7, 1)), 3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_and_si128(_mm_packus_epi16(w01, w23), keep));
    }
  }
  tailCopy<4>(out, in, j, p, width, n);
}
#endif

void widenRow32(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex) {
#if TSR_STRETCH_SSE2
  if (gUseSimd.load(std::memory_order_relaxed)) return widenRow32Sse2(out, in, n, width, formatIndex);
#endif
  widenRow<4>(out, in, n, width, formatIndex);
}

// ---- Encode-direction stages --------------------------------------------------

// Encode sharpen: two pixels at each end copied, clamp((10*p[i] - p[i-1] - p[i+1]) >> 3).
template <int BPP>
void sharpenEncodeRow(uint8_t* out, const uint8_t* in, int n) {
  int i = 0;
#if TSR_STRETCH_SSE2
  if (gUseSimd.load(std::memory_order_relaxed) && n > 8) {
    // Pixels 0 and 1 are copied; the vector part covers whole pixels of the
    // interior, the scalar loop the rest.
    copyPixel<BPP>(out, in);
    copyPixel<BPP>(out + BPP, in + BPP);
    const int done = sharpenBytesSse2(out, in, 2 * BPP, (n - 2) * BPP, BPP, 10, 3);
    i = done / BPP;
    // A pixel split by the vector end is finished whole by the scalar loop.
  }
#endif
  for (; i < n; ++i) {
    const uint8_t* c = in + i * BPP;
    uint8_t* d = out + i * BPP;
    if (i < 2 || i > n - 3) {
      copyPixel<BPP>(d, c);
      continue;
    }
    for (int k = 0; k < 3; ++k) d[k] = clamp255(sat16(sat16(10 * c[k] - c[k - BPP]) - c[k + BPP]) >> 3);
    if (BPP == 4) d[3] = 0;
  }
}

#if TSR_STRETCH_SSE2
// 3 display pixels to 2 coded pixels, (3a + b) >> 2 and (b + 3c) >> 2 per colour
// byte (the fourth byte of 32-bit pixels 0), one group of three per step in
// 16-bit lanes.  A step stores 8 bytes: for 24-bit pixels its last two belong
// to the next group and are written again by it (or by the scalar tail).
// Returns the number of groups done; the scalar loop goes on from there.
template <int BPP>
__attribute__((target("sse2"))) TSR_REALIGN int narrowRow3to2Sse2(uint8_t* out, const uint8_t* in, int n, int c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wa = BPP == 3 ? _mm_setr_epi16(3, 3, 3, 1, 1, 1, 0, 0) : _mm_setr_epi16(3, 3, 3, 0, 1, 1, 1, 0);
  const __m128i wb = BPP == 3 ? _mm_setr_epi16(1, 1, 1, 3, 3, 3, 0, 0) : _mm_setr_epi16(1, 1, 1, 0, 3, 3, 3, 0);
  int g = 0;
  for (;; ++g) {
    const int j = 2 * g, p = 3 * g;
    if (!(j < c - 2 && p + 2 < n)) break;      // the scalar loop's own end
    if ((p + 1) * BPP + 8 > n * BPP) break;    // both loads inside the row
    if (j * BPP + 8 > c * BPP) break;          // the store inside the coded row
    const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + p * BPP)), zero);
    const __m128i y =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + (p + 1) * BPP)), zero);
    const __m128i r = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(x, wa), _mm_mullo_epi16(y, wb)), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j * BPP), _mm_packus_epi16(r, r));
  }
  return g;
}

// 4 display pixels to 3 coded pixels: (53a + 11b) >> 6, the rounded average of
// b and c (the fourth byte of 32-bit pixels included), (11c + 53d) >> 6; the
// other fourth bytes 0.  One group of four per step in 16-bit lanes, every lane
// (wL * x + wR * y + round) >> 6 of the bytes at the group and one pixel on,
// the average as (32x + 32y + 32) >> 6.  A step stores 16 bytes, of which the
// group owns 3 * BPP; the rest is written again by the next group (or by the
// scalar tail).  Returns the number of groups done.
template <int BPP>
__attribute__((target("sse2"))) TSR_REALIGN int narrowRow4to3Sse2(uint8_t* out, const uint8_t* in, int n, int c) {
  const __m128i zero = _mm_setzero_si128();
  __m128i wl0, wl1, wr0, wr1, rd0, rd1;
  if (BPP == 3) {
    wl0 = _mm_setr_epi16(53, 53, 53, 32, 32, 32, 11, 11);
    wr0 = _mm_setr_epi16(11, 11, 11, 32, 32, 32, 53, 53);
    rd0 = _mm_setr_epi16(0, 0, 0, 32, 32, 32, 0, 0);
    wl1 = _mm_setr_epi16(11, 0, 0, 0, 0, 0, 0, 0);
    wr1 = _mm_setr_epi16(53, 0, 0, 0, 0, 0, 0, 0);
    rd1 = zero;
  } else {
    wl0 = _mm_setr_epi16(53, 53, 53, 0, 32, 32, 32, 32);
    wr0 = _mm_setr_epi16(11, 11, 11, 0, 32, 32, 32, 32);
    rd0 = _mm_setr_epi16(0, 0, 0, 0, 32, 32, 32, 32);
    wl1 = _mm_setr_epi16(11, 11, 11, 0, 0, 0, 0, 0);
    wr1 = _mm_setr_epi16(53, 53, 53, 0, 0, 0, 0, 0);
    rd1 = zero;
  }
  int g = 0;
  for (;; ++g) {
    const int j = 3 * g, p = 4 * g;
    if (!(j < c - 3 && p + 3 < n)) break;      // the scalar loop's own end
    if ((p + 1) * BPP + 16 > n * BPP) break;   // both loads inside the row
    if (j * BPP + 16 > c * BPP) break;         // the store inside the coded row
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p * BPP));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (p + 1) * BPP));
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), wl0),
                                    _mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), wr0)),
                      rd0),
        6);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), wl1),
                                    _mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), wr1)),
                      rd1),
        6);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * BPP), _mm_packus_epi16(lo, hi));
  }
  return g;
}
#endif

// n display pixels to c coded pixels: 3 to 2 (FormatIndex 1) or 4 to 3.
template <int BPP>
void narrowRow(uint8_t* out, const uint8_t* in, int n, int c, int formatIndex) {
  if (c <= 0 || n <= 0) return;
  int j = 0, p = 0;
  if (formatIndex == 1) {
#if TSR_STRETCH_SSE2
    if (gUseSimd.load(std::memory_order_relaxed)) {
      const int groups = narrowRow3to2Sse2<BPP>(out, in, n, c);
      j = 2 * groups;
      p = 3 * groups;
    }
#endif
    for (; j < c - 2 && p + 2 < n; j += 2, p += 3) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, a, 3, a + BPP, 1, 2);
      weighPixel<BPP>(out + (j + 1) * BPP, a + BPP, 1, a + 2 * BPP, 3, 2);
    }
  } else {
#if TSR_STRETCH_SSE2
    if (gUseSimd.load(std::memory_order_relaxed)) {
      const int groups = narrowRow4to3Sse2<BPP>(out, in, n, c);
      j = 3 * groups;
      p = 4 * groups;
    }
#endif
    for (; j < c - 3 && p + 3 < n; j += 3, p += 4) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, a, 53, a + BPP, 11, 6);
      averagePixel<BPP>(out + (j + 1) * BPP, a + BPP, a + 2 * BPP);
      weighPixel<BPP>(out + (j + 2) * BPP, a + 2 * BPP, 11, a + 3 * BPP, 53, 6);
    }
  }
  tailCopy<BPP>(out, in, j, p, c, n);
}

// ---- YUY2 (decode direction) -------------------------------------------------

// Mirror of n pixel pairs; each pair's two luma bytes change places.
void mirrorPairs(uint8_t* out, const uint8_t* in, int n) {
  auto put = [](uint8_t* d, const uint8_t* s) {
    const uint8_t y0 = s[0], u = s[1], y1 = s[2], v = s[3];
    d[0] = y1;
    d[1] = u;
    d[2] = y0;
    d[3] = v;
  };
  if (out == in) {
    uint8_t t[4];
    for (int i = 0; i < n / 2; ++i) {
      uint8_t* a = out + 4 * i;
      uint8_t* b = out + 4 * (n - 1 - i);
      std::memcpy(t, a, 4);
      put(a, b);
      put(b, t);
    }
    if (n & 1) put(out + 4 * (n / 2), out + 4 * (n / 2));
    return;
  }
  for (int i = 0; i < n; ++i) put(out + 4 * i, in + 4 * (n - 1 - i));
}

// n input pairs widened until outPairs pairs are written.
void widenPairs(uint8_t* out, const uint8_t* in, int n, int outPairs, int formatIndex) {
  if (n <= 0) return;
  const int group = formatIndex == 1 ? 2 : 3;
  int j = 0;
  for (int p = 0; j < outPairs; p += group) {
    uint8_t q[3][4];
    for (int g = 0; g < group; ++g) std::memcpy(q[g], in + 4 * std::min(p + g, n - 1), 4);
    uint8_t o[4][4];
    int produced;
    if (formatIndex == 1) {
      const uint8_t *a = q[0], *b = q[1];  // Y0 U0 Y1 V0, Y2 U1 Y3 V1
      const uint8_t r[3][4] = {{a[0], a[1], uint8_t(avg(a[0], a[2])), a[3]},
                               {a[2], a[1], b[0], b[3]},
                               {uint8_t(avg(b[0], b[2])), b[1], b[2], b[3]}};
      std::memcpy(o, r, sizeof r);
      produced = 3;
    } else {
      const uint8_t *a = q[0], *b = q[1], *c = q[2];
      const uint8_t r[4][4] = {
          {a[0], a[1], uint8_t(avg(a[0], a[2])), a[3]},
          {uint8_t(avg(a[2], b[0])), uint8_t(avg(a[1], b[1])), b[0], uint8_t(avg(a[3], b[3]))},
          {b[2], uint8_t(avg(b[1], c[1])), uint8_t(avg(b[2], c[0])), uint8_t(avg(b[3], c[3]))},
          {uint8_t(avg(c[0], c[2])), c[1], c[2], c[3]}};
      std::memcpy(o, r, sizeof r);
      produced = 4;
    }
    for (int g = 0; g < produced && j < outPairs; ++g, ++j) std::memcpy(out + 4 * j, o[g], 4);
  }
}

// ---- Row passes ----------------------------------------------------------------

// 24-bit Blue rows through 32-bit line buffers, so that the SIMD kernels serve
// them too: B, G, R come out the same, and only the final store drops the
// fourth byte.
void packTo24(uint8_t* out, const uint8_t* in, int n) {
  for (int i = 0; i < n; ++i) std::memcpy(out + 3 * i, in + 4 * i, 3);
}

void decodeRowWide24(const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  const int pitch = rowPitch(p.width, 3, false);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  const int n = std::min({codedWidthOf(p.formatIndex), p.width, kLinePixels}) & ~7;
  uint8_t* cur = job.line[0];
  convertRow32(cur, in, p.width, n);
  if (p.rotate180) {
    if (!p.stretch) {
      for (int i = 0; i < n; ++i) std::memcpy(dst + 3 * i, cur + 4 * (n - 1 - i), 3);
      return;
    }
    mirrorRow(job.line[1], cur, n, 4);
    cur = job.line[1];
  }
  if (!p.stretch) {
    packTo24(dst, cur, n);
    return;
  }
  sharpenDecodeRow32(job.line[2], cur, n);
  widenRow32(job.line[0], job.line[2], n, p.width, p.formatIndex);
  packTo24(dst, job.line[0], p.width);
}

template <int BPP>
void decodeRow(const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  if (BPP == 3 && p.fullQuality && p.scale == 1 && p.width <= kLinePixels &&
      gUseSimd.load(std::memory_order_relaxed))
    return decodeRowWide24(job, k);
  const int pitch = rowPitch(p.width, BPP, false);
  const int c = codedWidthOf(p.formatIndex);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  // Coded pixels present in the row: at most the row's width and a line buffer.
  int n = p.fullQuality ? c / std::max(1, p.scale) : p.width;
  n = std::min({n, p.width, kLinePixels});

  if (p.fullQuality && p.scale == 1) {
    const int m = n & ~7;
    uint8_t* out = (p.stretch || p.rotate180) ? job.line[0] : dst;
    if (BPP == 4)
      convertRow32(out, in, p.width, m);
    else
      convertRow<BPP>(out, in, p.width, m);
    n = m;
    in = out;
  }
  if (p.rotate180) {
    uint8_t* out = p.stretch ? job.line[1] : dst;
    mirrorRow(out, in, n, BPP);
    in = out;
  }
  if (!p.stretch) return;
  if (p.scale == 1) {
    if (BPP == 4)
      sharpenDecodeRow32(job.line[2], in, n);
    else
      sharpenDecodeRow24(job.line[2], in, n);
    in = job.line[2];
  }
  if (BPP == 4)
    widenRow32(dst, in, n, p.width, p.formatIndex);
  else
    widenRow<BPP>(dst, in, n, p.width, p.formatIndex);
}

template <int BPP>
void encodeRow(const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  const int pitch = rowPitch(p.width, BPP, false);
  const int c = std::min(codedWidthOf(p.formatIndex), p.width);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  const int n = std::min(p.width, kLinePixels);
  if (p.rotate180) {
    uint8_t* out = p.stretch ? job.line[0] : dst;
    mirrorRow(out, in, p.stretch ? n : c, BPP);
    in = out;
  }
  if (!p.stretch) return;
  if (p.fullQuality) {
    sharpenEncodeRow<BPP>(job.line[1], in, n);
    in = job.line[1];
  }
  narrowRow<BPP>(dst, in, n, c, p.formatIndex);
}

void yuy2Row(const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  if (!p.decodeDirection) return;  // the encoder leaves YUY2 rows alone
  const int pitch = rowPitch(p.width, 2, true);
  const int c = codedWidthOf(p.formatIndex);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  int n = p.fullQuality ? c / std::max(1, p.scale) : p.width;
  n = std::min({n, p.width, kLinePixels * 2}) / 2;
  if (p.rotate180) {
    uint8_t* out = p.stretch ? job.line[0] : dst;
    mirrorPairs(out, in, n);
    in = out;
  }
  if (!p.stretch) return;
  widenPairs(dst, in, n, p.width / 2, p.formatIndex);
}

void stretchWorker(int m) {
  const StretchJob& job = gJobs[m];
  const StretchParams& p = job.p;
  for (int k = job.firstRow; k <= job.lastRow; ++k) {
    if (p.yuy2)
      yuy2Row(job, k);
    else if (p.decodeDirection)
      p.bytesPerPixel == 4 ? decodeRow<4>(job, k) : decodeRow<3>(job, k);
    else
      p.bytesPerPixel == 4 ? encodeRow<4>(job, k) : encodeRow<3>(job, k);
  }
}

// Fills slot m and gives it its line buffers; false when one cannot be had.
bool setUpStretchJob(int m, int n, const StretchParams& p) {
  StretchJob& job = gJobs[m];
  job.p = p;
  job.firstRow = int(int64_t(m) * p.height / n);
  job.lastRow = int(int64_t(m + 1) * p.height / n) - 1;
  for (uint8_t*& line : job.line) {
    if (!line) line = static_cast<uint8_t*>(platform::allocate(kLineBytes));
    if (!line) return false;
  }
  return true;
}

}  // namespace

bool runStretch(const StretchParams& p) {
  if (!p.destination || !p.source || p.height <= 0 || p.width <= 0) return true;
  if (!dv::isValidFormat(p.formatIndex)) return false;
  if (!p.yuy2 && p.bytesPerPixel != 3 && p.bytesPerPixel != 4) return false;
  const int n = std::clamp(dv::WorkerCount(), 1, dv::kWorkerSlots);
  for (int m = 0; m < n; ++m)
    if (!setUpStretchJob(m, n, p)) return false;
  if (!platform::runTeam(n, stretchWorker)) {
    platform::messageBox("Could not create Stretch thread", "Tessaron", vfw::MB_OK);
    return false;
  }
  return true;
}

bool setStretchSimd(bool enabled) {
#if TSR_STRETCH_SSE2
  const bool available = platform::cpuFeatures().sse2;
#else
  const bool available = false;
#endif
  gUseSimd.store(enabled && available, std::memory_order_relaxed);
  return enabled && available;
}

void releaseStretchLineBuffers() {
  for (StretchJob& job : gJobs)
    for (uint8_t*& line : job.line) {
      platform::release(line);
      line = nullptr;
    }
}

}  // namespace tsr
