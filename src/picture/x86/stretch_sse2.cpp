// SSE2 entries of the stretch stage (32-bit conversion, sharpening and
// widening; sharpening and narrowing of both pixel sizes): the scalar entries'
// bytes, the rows' ends made by the scalar steps.
#include "platform/cpu.h"

#if TSR_X86
#include <emmintrin.h>

#include "picture/stretch_dsp.h"
#include "picture/stretch_rows.h"

namespace tsr::picture::stretch {

// Eight planar pixels (group starting at pixel x, not the row's last group) to
// eight B, G, R, 0 pixels.
TSR_SSE2 inline void convert8Sse2(uint8_t* out, const uint8_t* in, int width, int x) {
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

TSR_SSE2 TSR_REALIGN void convertRow32Sse2(uint8_t* out, const uint8_t* in, int width,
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
TSR_SSE2 TSR_REALIGN int sharpenBytesSse2(uint8_t* out, const uint8_t* in, int begin, int end,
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
TSR_SSE2 TSR_REALIGN void sharpenDecodeRow32Sse2(uint8_t* out, const uint8_t* in, int n) {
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

TSR_SSE2 TSR_REALIGN void widenRow32Sse2(uint8_t* out, const uint8_t* in, int n, int width,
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

// 3 display pixels to 2 coded pixels, (3a + b) >> 2 and (b + 3c) >> 2 per colour
// byte (the fourth byte of 32-bit pixels 0), one group of three per step in
// 16-bit lanes.  A step stores 8 bytes: for 24-bit pixels its last two belong
// to the next group and are written again by it (or by the scalar tail).
// Returns the number of groups done; the scalar loop goes on from there.
template <int BPP>
TSR_SSE2 TSR_REALIGN int narrowRow3to2Sse2(uint8_t* out, const uint8_t* in, int n, int c) {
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
TSR_SSE2 TSR_REALIGN int narrowRow4to3Sse2(uint8_t* out, const uint8_t* in, int n, int c) {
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

TSR_SSE2 TSR_REALIGN void sharpenDecodeRow24Sse2(uint8_t* out, const uint8_t* in, int n) {
  if (n > 8) {
    copyPixel<3>(out, in);
    for (int i = sharpenBytesSse2(out, in, 3, (n - 1) * 3, 3, 18, 4) / 3; i < n - 1; ++i) {
      const uint8_t* c = in + i * 3;
      for (int k = 0; k < 3; ++k) out[i * 3 + k] = clamp255(sat16(sat16(18 * c[k] - c[k - 3]) - c[k + 3]) >> 4);
    }
    copyPixel<3>(out + (n - 1) * 3, in + (n - 1) * 3);
    return;
  }
  sharpenDecodeRow<3>(out, in, n);
}

template <int BPP>
TSR_SSE2 TSR_REALIGN void sharpenEncodeRowSse2(uint8_t* out, const uint8_t* in, int n) {
  int i = 0;
  if (n > 8) {
    // Pixels 0 and 1 are copied; the vector part covers whole pixels of the
    // interior, the scalar loop the rest.
    copyPixel<BPP>(out, in);
    copyPixel<BPP>(out + BPP, in + BPP);
    const int done = sharpenBytesSse2(out, in, 2 * BPP, (n - 2) * BPP, BPP, 10, 3);
    i = done / BPP;
    // A pixel split by the vector end is finished whole by the scalar loop.
  }
  sharpenEncodeRowFrom<BPP>(out, in, n, i);
}
template void sharpenEncodeRowSse2<3>(uint8_t*, const uint8_t*, int);
template void sharpenEncodeRowSse2<4>(uint8_t*, const uint8_t*, int);

template <int BPP>
TSR_SSE2 TSR_REALIGN void narrowRowSse2From(uint8_t* out, const uint8_t* in, int n, int c, int formatIndex, int j, int p) {
  if (j == 0) {
    const int groups = formatIndex == 1 ? narrowRow3to2Sse2<BPP>(out, in, n, c) : narrowRow4to3Sse2<BPP>(out, in, n, c);
    j = (formatIndex == 1 ? 2 : 3) * groups;
    p = (formatIndex == 1 ? 3 : 4) * groups;
  }
  narrowRowFrom<BPP>(out, in, n, c, formatIndex, j, p);
}
template void narrowRowSse2From<3>(uint8_t*, const uint8_t*, int, int, int, int, int);
template void narrowRowSse2From<4>(uint8_t*, const uint8_t*, int, int, int, int, int);

namespace {
template <int BPP>
TSR_SSE2 TSR_REALIGN void narrowRowSse2(uint8_t* out, const uint8_t* in, int n, int c, int formatIndex) {
  if (c <= 0 || n <= 0) return;
  narrowRowSse2From<BPP>(out, in, n, c, formatIndex, 0, 0);
}

TSR_SSE2 TSR_REALIGN void widenRow32to24Sse2(uint8_t* out, uint8_t* scratch, const uint8_t* in, int n, int width, int formatIndex) {
  widenRow32Sse2(scratch, in, n, width, formatIndex);
  for (int i = 0; i < width; ++i) std::memcpy(out + 3 * i, scratch + 4 * i, 3);
}
}  // namespace

void initSse2(StretchDsp& dsp) {
  dsp.convert32 = &convertRow32Sse2;
  dsp.sharpenDecode[0] = &sharpenDecodeRow24Sse2;
  dsp.sharpenDecode[1] = &sharpenDecodeRow32Sse2;
  dsp.widen32 = &widenRow32Sse2;
  dsp.widen32to24 = &widenRow32to24Sse2;
  dsp.sharpenEncode[0] = &sharpenEncodeRowSse2<3>;
  dsp.sharpenEncode[1] = &sharpenEncodeRowSse2<4>;
  dsp.narrow[0] = &narrowRowSse2<3>;
  dsp.narrow[1] = &narrowRowSse2<4>;
  dsp.rows24Through32 = true;
}

}  // namespace tsr::picture::stretch
#endif
