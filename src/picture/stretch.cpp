// Tessaron stretch stage.
//
// Decode direction: the segment decoders leave the picture in tempBuffer at the
// coded width (1280, 1440 or 960).  Each row is converted from planar Y/Cr/Cb to
// packed RGB where needed, mirrored for a 180-degree rotation, sharpened and
// widened to the display width (1920 or 1280) in the host's bitmap.
// Encode direction: the host's picture is mirrored, sharpened and narrowed to
// the coded width in tempBuffer.
//
// Rows are shared among WorkerCount threads, which take runs of rows from one
// counter (or, in a frame decode, from the decoder's job queue); each worker
// slot owns three line buffers that live for the process.
// Row k of the destination is made from row k of the source; both use the same
// pitch.  Every stage limits the pixels it touches to what the rows it reads
// and writes hold, so a picture of unexpected width is left unfinished rather
// than written past.
//
// Row kernels come at three levels, chosen once from the processor's features
// (setStretchIsa forces one): the scalar forms, which define the bytes; SSE2
// forms of conversion, sharpen, 32-bit widening and narrowing; and AVX2 forms
// of every row step.  The AVX2 Blue rows are converted into B, G and R byte
// planes and sharpened from there, widening and narrowing follow per-format
// plans of byte shuffles and multiply-adds, and a row's last vector step moves
// back to end at the row's last whole group (groups made twice get the same
// bytes), so only a few pixels at a row's ends take the scalar forms.
#include "picture/stretch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define TSR_STRETCH_SSE2 1
#if defined(__i386__)
#define TSR_REALIGN __attribute__((force_align_arg_pointer))
#else
#define TSR_REALIGN
#endif
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TSR_STRETCH_AVX2 1
#endif

namespace tsr {
namespace {

constexpr int kLinePixels = 1920;
constexpr int kLineBytes = kLinePixels * 4 + 4;

struct StretchJob {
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
void mirrorRowScalar(uint8_t* out, const uint8_t* in, int n, int bpp) {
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

#if TSR_STRETCH_AVX2
// ---- Two-tap resampling plans -------------------------------------------------
//
// Widening, narrowing and the 32-to-24-bit packing all make every output byte
// as (wl * in[L] + wr * in[R] + rd) >> 6 of two input bytes: the weights of
// each kernel scaled to a shift of 6 (a shift of 3 is weights times 8, of 2
// times 16, the rounded average 32, 32 and 32).  A plan lists, for one period
// of whole pixel groups, which two bytes and weights make each output byte, in
// pieces of 8 output bytes that each read one 16-byte window of the input, so
// that a byte shuffle gathers the pairs and one multiply-add weighs them.

// One output pixel of a group: its left and right input pixels (relative to the
// group's first input pixel), weights and rounding; the fourth byte of 32-bit
// outputs is averaged like the colours (averageFourth) or 0.
struct Tap {
  int left, right, wl, wr, rd;
  bool averageFourth;
};

constexpr int kMaxPieces = 36;

struct TwoTapPlan {
  bool usable = false;
  int inGroupBytes = 0, outGroupBytes = 0;
  int groups = 0, pieces = 0;        // per period
  int minStart = 0, maxEnd = 0;      // input bytes read by a period, relative to its first group's
  bool rounds = false;               // any rounding term
  int start[kMaxPieces] = {};
  alignas(32) uint8_t shuffle[kMaxPieces][16] = {};
  alignas(32) int8_t weight[kMaxPieces][16] = {};
  alignas(32) int16_t round[kMaxPieces][8] = {};
};

TwoTapPlan makePlan(const Tap* taps, int outPixels, int inPixels, int inBpp, int outBpp) {
  TwoTapPlan t;
  t.inGroupBytes = inPixels * inBpp;
  t.outGroupBytes = outPixels * outBpp;
  t.groups = 1;
  while ((t.groups * t.outGroupBytes) % 32) ++t.groups;
  t.pieces = t.groups * t.outGroupBytes / 8;
  if (t.pieces > kMaxPieces) return t;
  t.minStart = 1 << 30;
  t.maxEnd = -(1 << 30);
  for (int k = 0; k < t.pieces; ++k) {
    int left[8], right[8], wl[8], wr[8], rd[8];
    int lo = 1 << 30, hi = -(1 << 30);
    for (int b = 0; b < 8; ++b) {
      const int byte = 8 * k + b, pixel = byte / outBpp, channel = byte % outBpp;
      const Tap& tap = taps[pixel % outPixels];
      const int base = (pixel / outPixels) * t.inGroupBytes + channel;
      left[b] = base + tap.left * inBpp;
      right[b] = base + tap.right * inBpp;
      const bool zero = channel == 3 && !tap.averageFourth;
      wl[b] = zero ? 0 : tap.wl;
      wr[b] = zero ? 0 : tap.wr;
      rd[b] = zero ? 0 : tap.rd;
      if (!zero) {
        lo = std::min({lo, left[b], right[b]});
        hi = std::max({hi, left[b], right[b]});
      }
    }
    if (lo > hi) lo = hi = left[0];  // a piece of fourth bytes only
    if (hi - lo > 15) return t;
    // Stored in the order (0, 2, 1, 3) of each four, so that packing the
    // vectors of pieces 0 and 2 and of 1 and 3 leaves 32 bytes in order.
    const int at = (k & ~3) | ((k & 1) << 1) | ((k & 2) >> 1);
    t.start[at] = lo;
    t.minStart = std::min(t.minStart, lo);
    t.maxEnd = std::max(t.maxEnd, lo + 16);
    for (int b = 0; b < 8; ++b) {
      const bool zero = wl[b] == 0 && wr[b] == 0;
      t.shuffle[at][2 * b] = uint8_t(zero ? 0 : left[b] - lo);
      t.shuffle[at][2 * b + 1] = uint8_t(zero ? 0 : right[b] - lo);
      t.weight[at][2 * b] = int8_t(wl[b]);
      t.weight[at][2 * b + 1] = int8_t(wr[b]);
      t.round[at][b] = int16_t(rd[b]);
      if (rd[b]) t.rounds = true;
    }
  }
  t.usable = true;
  return t;
}

// Widening of 32-bit pixels in whole pixels: each vector of 8 output pixels
// takes its left and right pixels from one 8-pixel load by a pixel
// permutation, the pairs' bytes interleaved for the multiply-add.
struct PixelPlan {
  bool usable = false;
  int groups = 0, inPixels = 0, outPixels = 0;  // per period
  int inGroup = 0, outGroup = 0;                // pixels per group
  int vectors = 0;                              // of 8 output pixels, at most 3
  int base[3] = {};                             // first input pixel loaded, relative to the period's
  alignas(32) int32_t left[3][8] = {}, right[3][8] = {};
  alignas(32) int8_t weightLo[3][32] = {}, weightHi[3][32] = {};
  alignas(32) int16_t roundLo[3][16] = {}, roundHi[3][16] = {};
  bool rounds = false;
};

PixelPlan makePixelPlan(const Tap* taps, int outPixels, int inPixels) {
  PixelPlan t;
  t.groups = 1;
  while ((t.groups * outPixels) % 8) ++t.groups;
  t.inPixels = t.groups * inPixels;
  t.outPixels = t.groups * outPixels;
  t.inGroup = inPixels;
  t.outGroup = outPixels;
  t.vectors = t.outPixels / 8;
  if (t.vectors > 3) return t;
  for (int m = 0; m < t.vectors; ++m) {
    int l[8], r[8], lo = 1 << 30;
    for (int s = 0; s < 8; ++s) {
      const int q = 8 * m + s;
      const Tap& tap = taps[q % outPixels];
      l[s] = (q / outPixels) * inPixels + tap.left;
      r[s] = (q / outPixels) * inPixels + tap.right;
      lo = std::min({lo, l[s], r[s]});
    }
    t.base[m] = lo;
    for (int s = 0; s < 8; ++s) {
      if (l[s] - lo > 7 || r[s] - lo > 7) return t;
      t.left[m][s] = l[s] - lo;
      t.right[m][s] = r[s] - lo;
      const Tap& tap = taps[(8 * m + s) % outPixels];
      const int lane = s / 4, inLane = s % 4;
      int8_t* w = inLane < 2 ? t.weightLo[m] : t.weightHi[m];
      int16_t* rd = inLane < 2 ? t.roundLo[m] : t.roundHi[m];
      for (int ch = 0; ch < 4; ++ch) {
        const int lane16 = lane * 8 + (inLane % 2) * 4 + ch;
        const bool zero = ch == 3 && !tap.averageFourth;
        w[2 * lane16] = int8_t(zero ? 0 : tap.wl);
        w[2 * lane16 + 1] = int8_t(zero ? 0 : tap.wr);
        rd[lane16] = int16_t(zero ? 0 : tap.rd);
        if (rd[lane16]) t.rounds = true;
      }
    }
  }
  t.usable = true;
  return t;
}

struct TwoTapPlans {
  PixelPlan widen32[2];                     // [0] 2 to 3, [1] 3 to 4
  TwoTapPlan widen2to3[2], widen3to4[2];    // [0] 32-bit to 24-bit output, [1] 32-bit to 32-bit
  TwoTapPlan widen2to3From24, widen3to4From24;  // 24-bit to 24-bit
  TwoTapPlan narrow3to2[2], narrow4to3[2];  // [0] 24-bit, [1] 32-bit
  TwoTapPlan pack32to24;
};

const TwoTapPlans& twoTapPlans() {
  static const TwoTapPlans plans = [] {
    TwoTapPlans p;
    const Tap w23[] = {{-1, 0, 11, 53, 0, false}, {0, 1, 32, 32, 32, true}, {1, 2, 53, 11, 0, false}};
    const Tap w34[] = {{-1, 0, 8, 56, 0, false}, {0, 1, 24, 40, 0, false}, {1, 2, 40, 24, 0, false},
                       {2, 3, 56, 8, 0, false}};
    const Tap n32[] = {{0, 1, 48, 16, 0, false}, {1, 2, 16, 48, 0, false}};
    const Tap n43[] = {{0, 1, 53, 11, 0, false}, {1, 2, 32, 32, 32, true}, {2, 3, 11, 53, 0, false}};
    const Tap copy[] = {{0, 0, 64, 0, 0, false}};
    for (int i = 0; i < 2; ++i) {
      p.widen2to3[i] = makePlan(w23, 3, 2, 4, 3 + i);
      p.widen3to4[i] = makePlan(w34, 4, 3, 4, 3 + i);
      p.narrow3to2[i] = makePlan(n32, 2, 3, 3 + i, 3 + i);
      p.narrow4to3[i] = makePlan(n43, 3, 4, 3 + i, 3 + i);
    }
    p.pack32to24 = makePlan(copy, 1, 1, 4, 3);
    p.widen2to3From24 = makePlan(w23, 3, 2, 3, 3);
    p.widen3to4From24 = makePlan(w34, 4, 3, 3, 3);
    p.widen32[0] = makePixelPlan(w23, 3, 2);
    p.widen32[1] = makePixelPlan(w34, 4, 3);
    return p;
  }();
  return plans;
}

// Groups g with g * step < limit (limit <= 0: none).
inline int groupsBelow(int limit, int step) { return limit > 0 ? (limit + step - 1) / step : 0; }
#endif

// ---- AVX2 kernels, bit-exact with the scalar ones -------------------------------

#if TSR_STRETCH_AVX2
// Two pieces of a plan (16 output bytes as 16-bit lanes) from the input of a period.
template <bool Rounds>
__attribute__((target("avx2"))) inline __m256i twoTapPiecesAvx2(const uint8_t* in, const TwoTapPlan& t, int k) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t.start[k]));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t.start[k + 1]));
  __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
  v = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.shuffle[k])));
  v = _mm256_maddubs_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.weight[k])));
  if (Rounds) v = _mm256_add_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.round[k])));
  return _mm256_srli_epi16(v, 6);
}

// Groups [g, end) of a plan, whole periods, the last one moved back to end at
// `end` (groups made twice get the same bytes).  Reads only input bytes in
// [0, inLimit).  Returns the first group not done.
template <bool Rounds>
__attribute__((target("avx2"))) int twoTapPeriodsAvx2(uint8_t* out, const uint8_t* in, const TwoTapPlan& t, int g,
                                                       int end, int inLimit) {
  // The last period that reads inside the input, and the first.
  if (!t.usable || inLimit - t.maxEnd < 0 || int64_t(g) * t.inGroupBytes + t.minStart < 0) return g;
  end = std::min(end, (inLimit - t.maxEnd) / t.inGroupBytes + t.groups);
  if (end - g < t.groups) return g;
  const int pieces = t.pieces, groups = t.groups;
  const size_t inStep = size_t(groups) * t.inGroupBytes, outStep = size_t(groups) * t.outGroupBytes;
  const uint8_t* src = in + size_t(g) * t.inGroupBytes;
  uint8_t* dst = out + size_t(g) * t.outGroupBytes;
  const uint8_t* const lastSrc = in + size_t(end - groups) * t.inGroupBytes;
  uint8_t* const lastDst = out + size_t(end - groups) * t.outGroupBytes;
  for (int periods = (end - g - 1) / groups;; --periods) {
    if (periods == 0) {
      src = lastSrc;
      dst = lastDst;
    }
    for (int k = 0; k < pieces; k += 4) {
      const __m256i v =
          _mm256_packus_epi16(twoTapPiecesAvx2<Rounds>(src, t, k), twoTapPiecesAvx2<Rounds>(src, t, k + 2));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * k), v);
    }
    if (periods == 0) return end;
    src += inStep;
    dst += outStep;
  }
}

int twoTapAvx2(uint8_t* out, const uint8_t* in, const TwoTapPlan& t, int g, int end, int inLimit) {
  return t.rounds ? twoTapPeriodsAvx2<true>(out, in, t, g, end, inLimit)
                  : twoTapPeriodsAvx2<false>(out, in, t, g, end, inLimit);
}

// A constant the compiler must keep in a register: its vector multiplies stay
// one instruction instead of becoming shift-and-add sequences.
__attribute__((target("avx2"))) inline __m256i opaque(__m256i v) {
  __asm__("" : "+x"(v));
  return v;
}

// The constants of one vector of a pixel plan, held in registers.
struct PixelVector {
  __m256i left, right, weightLo, weightHi, roundLo, roundHi;
};

__attribute__((target("avx2"))) inline __m256i load256(const void* p) {
  return _mm256_load_si256(static_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline PixelVector pixelVectorOf(const PixelPlan& t, int m) {
  return {load256(t.left[m]),     load256(t.right[m]),   load256(t.weightLo[m]),
          load256(t.weightHi[m]), load256(t.roundLo[m]), load256(t.roundHi[m])};
}

// 8 output pixels from the 8 input pixels at src.
template <bool Rounds>
__attribute__((target("avx2"))) inline void pixelVectorAvx2(uint8_t* dst, const uint8_t* src, const PixelVector& c) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i l = _mm256_permutevar8x32_epi32(v, c.left), r = _mm256_permutevar8x32_epi32(v, c.right);
  __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(l, r), c.weightLo);
  __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(l, r), c.weightHi);
  if (Rounds) {
    lo = _mm256_add_epi16(lo, c.roundLo);
    hi = _mm256_add_epi16(hi, c.roundHi);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_packus_epi16(_mm256_srli_epi16(lo, 6), _mm256_srli_epi16(hi, 6)));
}

// Groups [g, end) of a pixel plan of 1 or 3 vectors, as twoTapAvx2 (n: the
// input's pixels).
template <int Vectors, bool Rounds>
__attribute__((target("avx2"))) int pixelPlanAvx2(uint8_t* out, const uint8_t* in, const PixelPlan& t, int g, int end,
                                                   int n) {
  const int b0 = t.base[0], b1 = Vectors > 1 ? t.base[1] : b0, b2 = Vectors > 1 ? t.base[2] : b0;
  const int lowBase = std::min({b0, b1, b2}), highBase = std::max({b0, b1, b2});
  // The last period that reads inside the row, and the first.
  if (n - 8 - highBase < 0 || g * t.inGroup + lowBase < 0) return g;
  end = std::min(end, (n - 8 - highBase) / t.inGroup + t.groups);
  if (end - g < t.groups) return g;
  const PixelVector c0 = pixelVectorOf(t, 0);
  const PixelVector c1 = pixelVectorOf(t, Vectors > 1 ? 1 : 0), c2 = pixelVectorOf(t, Vectors > 1 ? 2 : 0);
  // Pointers step a period at a time; the last period starts at end - groups.
  const int groups = t.groups;
  const size_t inStep = size_t(4) * t.inPixels, outStep = size_t(4) * t.outPixels;
  const uint8_t* src = in + size_t(4) * g * t.inGroup;
  uint8_t* dst = out + size_t(4) * g * t.outGroup;
  const uint8_t* const lastSrc = in + size_t(4) * (end - groups) * t.inGroup;
  uint8_t* const lastDst = out + size_t(4) * (end - groups) * t.outGroup;
  for (int periods = (end - g - 1) / groups;; --periods) {
    if (periods == 0) {
      src = lastSrc;
      dst = lastDst;
    }
    pixelVectorAvx2<Rounds>(dst, src + 4 * b0, c0);
    if (Vectors > 1) {
      pixelVectorAvx2<Rounds>(dst + 32, src + 4 * b1, c1);
      pixelVectorAvx2<Rounds>(dst + 64, src + 4 * b2, c2);
    }
    if (periods == 0) return end;
    src += inStep;
    dst += outStep;
  }
}

// Three-tap sharpen of the bytes [begin, end) (end - begin >= 32), as
// sharpenBytesSse2; the last step moves back to end at `end`.  With 8-bit
// inputs neither subtraction can saturate, so each half is one multiply-add
// of (centre, left) by (Weight, -1) less the right byte.
template <int Shift>
__attribute__((target("avx2"))) inline void sharpen32Avx2(uint8_t* out, const uint8_t* in, int bpp, __m256i w,
                                                           __m256i keep) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in - bpp));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + bpp));
  const __m256i lo = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, l), w), _mm256_unpacklo_epi8(r, zero)), Shift);
  const __m256i hi = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, l), w), _mm256_unpackhi_epi8(r, zero)), Shift);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_and_si256(_mm256_packus_epi16(lo, hi), keep));
}

template <int Weight, int Shift>
__attribute__((target("avx2"))) void sharpenBytesAvx2(uint8_t* out, const uint8_t* in, int begin, int end, int bpp) {
  const __m256i w = _mm256_set1_epi16(short(uint16_t(0xFF00 | Weight)));
  const __m256i keep = bpp == 4 ? _mm256_set1_epi32(0x00FFFFFF) : _mm256_set1_epi8(char(0xFF));
  int k = begin;
  for (; k + 32 < end; k += 32) sharpen32Avx2<Shift>(out + k, in + k, bpp, w, keep);
  sharpen32Avx2<Shift>(out + end - 32, in + end - 32, bpp, w, keep);
}

// Sixteen chroma values (pair samples and their interpolations) of pixels x..x+15.
__attribute__((target("avx2"))) inline __m256i chroma16Avx2(const uint8_t* plane, int x) {
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + x));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + x + 2));
  const __m128i mid = _mm_srai_epi16(_mm_adds_epi16(c0, c1), 1);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(c0, mid)), _mm_unpackhi_epi16(c0, mid), 1);
}

// Eight chroma values of pixels x..x+7; in the row's last group the last pair
// repeats its own sample.
template <bool Last>
__attribute__((target("avx2"))) inline __m128i chroma8Avx2(const uint8_t* plane, int x) {
  const __m128i c0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + x));
  const __m128i c1 = Last ? _mm_shufflelo_epi16(c0, _MM_SHUFFLE(3, 3, 2, 1))
                          : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + x + 2));
  return _mm_unpacklo_epi16(c0, _mm_srai_epi16(_mm_adds_epi16(c0, c1), 1));
}

// Sixteen planar pixels from x (not the row's last group) to B, G, R, 0.
__attribute__((target("avx2"))) inline void convert16Avx2(uint8_t* out, const uint8_t* in, int width, int x) {
  const __m256i y = _mm256_mullo_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x))), opaque(_mm256_set1_epi16(74)));
  const __m256i cr = chroma16Avx2(in + width, x), cb = chroma16Avx2(in + 2 * width, x);
  const __m256i b = _mm256_srai_epi16(_mm256_add_epi16(y, _mm256_mullo_epi16(cb, opaque(_mm256_set1_epi16(129)))), 6);
  const __m256i g = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_sub_epi16(y, _mm256_mullo_epi16(cb, opaque(_mm256_set1_epi16(25)))),
                       _mm256_mullo_epi16(cr, opaque(_mm256_set1_epi16(52)))),
      6);
  const __m256i r = _mm256_srai_epi16(_mm256_add_epi16(y, _mm256_mullo_epi16(cr, opaque(_mm256_set1_epi16(102)))), 6);
  const __m256i br = _mm256_packus_epi16(b, r);                           // per half: B0-7, R0-7
  const __m256i g0 = _mm256_packus_epi16(g, _mm256_setzero_si256());     // per half: G0-7, zeros
  const __m256i bg = _mm256_unpacklo_epi8(br, g0), r0 = _mm256_unpackhi_epi8(br, g0);
  const __m256i p0 = _mm256_unpacklo_epi16(bg, r0), p1 = _mm256_unpackhi_epi16(bg, r0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(p0, p1, 0x31));
}

template <bool Last>
__attribute__((target("avx2"))) inline void convert8Avx2(uint8_t* out, const uint8_t* in, int width, int x) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y = _mm_mullo_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x))),
                                    _mm_set1_epi16(74));
  const __m128i cr = chroma8Avx2<Last>(in + width, x), cb = chroma8Avx2<Last>(in + 2 * width, x);
  const __m128i b = _mm_srai_epi16(_mm_add_epi16(y, _mm_mullo_epi16(cb, _mm_set1_epi16(129))), 6);
  const __m128i g = _mm_srai_epi16(
      _mm_sub_epi16(_mm_sub_epi16(y, _mm_mullo_epi16(cb, _mm_set1_epi16(25))), _mm_mullo_epi16(cr, _mm_set1_epi16(52))),
      6);
  const __m128i r = _mm_srai_epi16(_mm_add_epi16(y, _mm_mullo_epi16(cr, _mm_set1_epi16(102))), 6);
  const __m128i br = _mm_packus_epi16(b, r), g0 = _mm_packus_epi16(g, zero);
  const __m128i bg = _mm_unpacklo_epi8(br, g0), r0 = _mm_unpackhi_epi8(br, g0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, r0));
}

// Planar row to n 32-bit pixels (n a multiple of 8), the last group in vector
// form too.
__attribute__((target("avx2"))) void convertRow32Avx2(uint8_t* out, const uint8_t* in, int width, int n) {
  if (n < 8) return;
  int x = 0;
  for (; x + 16 < n; x += 16) convert16Avx2(out + 4 * x, in, width, x);
  if (x + 8 < n) {
    convert8Avx2<false>(out + 4 * x, in, width, x);
    x += 8;
  }
  convert8Avx2<true>(out + 4 * x, in, width, x);
}

// Converted and sharpened rows in one pass over planes: the colour conversion
// leaves B, G and R each in a byte plane (kPlaneBytes apart), where a
// sharpening step reads its neighbours one byte either side and the
// interleaving to B, G, R, 0 comes once, after the sharpen.
constexpr int kPlaneBytes = 2048;
static_assert(kPlaneBytes >= kLinePixels && 3 * kPlaneBytes <= kLineBytes, "three byte planes fit a line buffer");

// Thirty-two chroma values of pixels x..x+31 as two vectors, pixels 0-7 and
// 16-23 in `lo`, 8-15 and 24-31 in `hi` (the order of a byte unpack).
__attribute__((target("avx2"))) inline void chroma32Avx2(const uint8_t* plane, int x, __m256i& lo, __m256i& hi) {
  const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + x));
  const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + x + 2));
  const __m256i mid = _mm256_srai_epi16(_mm256_adds_epi16(c0, c1), 1);
  lo = _mm256_unpacklo_epi16(c0, mid);
  hi = _mm256_unpackhi_epi16(c0, mid);
}

// B, G, R of 16 pixels (any order) as 16-bit values before clamping.
struct Rgb16 {
  __m256i b, g, r;
};
__attribute__((target("avx2"))) inline Rgb16 rgbOf(__m256i y, __m256i cr, __m256i cb, __m256i k129, __m256i k25,
                                                   __m256i k52, __m256i k102) {
  return {_mm256_srai_epi16(_mm256_add_epi16(y, _mm256_mullo_epi16(cb, k129)), 6),
          _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(y, _mm256_mullo_epi16(cb, k25)), _mm256_mullo_epi16(cr, k52)),
                            6),
          _mm256_srai_epi16(_mm256_add_epi16(y, _mm256_mullo_epi16(cr, k102)), 6)};
}

// Planar row to n pixels (n a multiple of 8) in three byte planes.
__attribute__((target("avx2"))) void convertPlanesAvx2(uint8_t* planes, const uint8_t* in, int width, int n) {
  const __m256i zero = _mm256_setzero_si256(), k74 = opaque(_mm256_set1_epi16(74));
  const __m256i k129 = opaque(_mm256_set1_epi16(129)), k25 = opaque(_mm256_set1_epi16(25));
  const __m256i k52 = opaque(_mm256_set1_epi16(52)), k102 = opaque(_mm256_set1_epi16(102));
  uint8_t* pb = planes;
  uint8_t* pg = planes + kPlaneBytes;
  uint8_t* pr = planes + 2 * kPlaneBytes;
  int x = 0;
  for (; x + 32 < n; x += 32) {
    const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i ylo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(yv, zero), k74);
    const __m256i yhi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(yv, zero), k74);
    __m256i crlo, crhi, cblo, cbhi;
    chroma32Avx2(in + width, x, crlo, crhi);
    chroma32Avx2(in + 2 * width, x, cblo, cbhi);
    const Rgb16 lo = rgbOf(ylo, crlo, cblo, k129, k25, k52, k102);
    const Rgb16 hi = rgbOf(yhi, crhi, cbhi, k129, k25, k52, k102);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pb + x), _mm256_packus_epi16(lo.b, hi.b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pg + x), _mm256_packus_epi16(lo.g, hi.g));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pr + x), _mm256_packus_epi16(lo.r, hi.r));
  }
  // The rest in groups of 8, the row's last group repeating its last chroma sample.
  for (; x < n; x += 8) {
    const __m128i y = _mm_mullo_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x))),
                                      _mm256_castsi256_si128(k74));
    const bool last = x + 8 >= n;
    const __m128i cr = last ? chroma8Avx2<true>(in + width, x) : chroma8Avx2<false>(in + width, x);
    const __m128i cb = last ? chroma8Avx2<true>(in + 2 * width, x) : chroma8Avx2<false>(in + 2 * width, x);
    const Rgb16 v = rgbOf(_mm256_castsi128_si256(y), _mm256_castsi128_si256(cr), _mm256_castsi128_si256(cb), k129,
                          k25, k52, k102);
    const __m128i b = _mm256_castsi256_si128(v.b), g = _mm256_castsi256_si128(v.g), r = _mm256_castsi256_si128(v.r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pb + x), _mm_packus_epi16(b, b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pg + x), _mm_packus_epi16(g, g));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pr + x), _mm_packus_epi16(r, r));
  }
}

// Decode sharpen of 32 bytes of one plane at p.
__attribute__((target("avx2"))) inline __m256i sharpenPlaneAvx2(const uint8_t* p, __m256i w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i lo = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, l), w), _mm256_unpacklo_epi8(r, zero)), 4);
  const __m256i hi = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, l), w), _mm256_unpackhi_epi8(r, zero)), 4);
  return _mm256_packus_epi16(lo, hi);
}

// 32 pixels of B, G and R bytes (in order) to B, G, R, 0 pixels.
__attribute__((target("avx2"))) inline void interleave32Avx2(uint8_t* out, __m256i b, __m256i g, __m256i r) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bglo = _mm256_unpacklo_epi8(b, g), bghi = _mm256_unpackhi_epi8(b, g);
  const __m256i rlo = _mm256_unpacklo_epi8(r, zero), rhi = _mm256_unpackhi_epi8(r, zero);
  const __m256i q0 = _mm256_unpacklo_epi16(bglo, rlo), q1 = _mm256_unpackhi_epi16(bglo, rlo);  // 0-3|16-19, 4-7|20-23
  const __m256i q2 = _mm256_unpacklo_epi16(bghi, rhi), q3 = _mm256_unpackhi_epi16(bghi, rhi);  // 8-11|24-27, 12-15|28-31
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(q0, q1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(q2, q3, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(q0, q1, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_permute2x128_si256(q2, q3, 0x31));
}

// Sharpened n-pixel row (n >= 34) of 32-bit pixels from the planes: the two
// end pixels unsharpened, the interior 32 pixels a step, the last step moved
// back to end at pixel n - 2.
__attribute__((target("avx2"))) void sharpenPlanesAvx2(uint8_t* out, const uint8_t* planes, int n) {
  const __m256i w = _mm256_set1_epi16(short(uint16_t(0xFF00 | 18)));
  const uint8_t* pb = planes;
  const uint8_t* pg = planes + kPlaneBytes;
  const uint8_t* pr = planes + 2 * kPlaneBytes;
  for (int x = 1;;) {
    const bool last = x + 32 >= n - 1;
    if (last) x = n - 1 - 32;
    interleave32Avx2(out + 4 * x, sharpenPlaneAvx2(pb + x, w), sharpenPlaneAvx2(pg + x, w), sharpenPlaneAvx2(pr + x, w));
    if (last) break;
    x += 32;
  }
  for (int x : {0, n - 1}) {
    uint8_t* d = out + 4 * x;
    d[0] = pb[x];
    d[1] = pg[x];
    d[2] = pr[x];
    d[3] = 0;
  }
}
#endif

// Kernel choice, made once from the processor's features.
int bestIsa() {
  const platform::CpuFeatures f = platform::cpuFeatures();
#if TSR_STRETCH_AVX2
  if (f.avx2) return int(StretchIsa::kAvx2);
#endif
#if TSR_STRETCH_SSE2
  if (f.sse2) return int(StretchIsa::kSse2);
#endif
  (void)f;
  return int(StretchIsa::kScalar);
}
std::atomic<int> gIsa{bestIsa()};
inline bool useSse2() { return gIsa.load(std::memory_order_relaxed) >= int(StretchIsa::kSse2); }
inline bool useAvx2() { return gIsa.load(std::memory_order_relaxed) >= int(StretchIsa::kAvx2); }

#if TSR_STRETCH_AVX2
// Mirror of n 32-bit pixels (out != in): 8 pixels a step, reversed by a pixel
// permute, the last n % 8 one at a time.
__attribute__((target("avx2"))) void mirror32Avx2(uint8_t* out, const uint8_t* in, int n) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * (n - 8 - i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_permutevar8x32_epi32(v, reverse));
  }
  for (; i < n; ++i) std::memcpy(out + 4 * i, in + 4 * (n - 1 - i), 4);
}

// Mirror of n 24-bit pixels (out != in): 5 pixels a step, loaded with the byte
// before them and reversed by a byte shuffle; each 16-byte store's last byte
// is written again by the next step, and no load or store leaves the rows.
__attribute__((target("avx2"))) void mirror24Avx2(uint8_t* out, const uint8_t* in, int n) {
  const __m128i reverse = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, 0);
  int i = 0;
  for (; i + 6 <= n; i += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * (n - 5 - i) - 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(v, reverse));
  }
  for (; i < n; ++i) std::memcpy(out + 3 * i, in + 3 * (n - 1 - i), 3);
}
#endif

#if TSR_STRETCH_AVX2
// YUY2 widening makes every output byte a copy of an input byte or the
// rounded average of two: one byte shuffle gathers the left bytes, one the
// right ones (the same byte for a copy), and one average makes the pieces.
struct AveragePlan {
  bool usable = false;
  int inGroupBytes = 0, outGroupBytes = 0, groups = 0, pieces = 0;  // pieces of 16 output bytes a period
  int minStart = 0, maxEnd = 0;
  int start[8] = {};
  alignas(32) uint8_t left[8][16] = {}, right[8][16] = {};
};

// pairs[b] = input bytes (relative to the group's) averaged into output byte b.
AveragePlan makeAveragePlan(const uint8_t (*pairs)[2], int inGroupBytes, int outGroupBytes) {
  AveragePlan t;
  t.inGroupBytes = inGroupBytes;
  t.outGroupBytes = outGroupBytes;
  t.groups = 1;
  while ((t.groups * outGroupBytes) % 32) ++t.groups;
  t.pieces = t.groups * outGroupBytes / 16;
  if (t.pieces > 8) return t;
  t.minStart = 1 << 30;
  t.maxEnd = -(1 << 30);
  for (int k = 0; k < t.pieces; ++k) {
    int l[16], r[16], lo = 1 << 30, hi = -(1 << 30);
    for (int b = 0; b < 16; ++b) {
      const int byte = 16 * k + b, base = (byte / outGroupBytes) * inGroupBytes;
      l[b] = base + pairs[byte % outGroupBytes][0];
      r[b] = base + pairs[byte % outGroupBytes][1];
      lo = std::min({lo, l[b], r[b]});
      hi = std::max({hi, l[b], r[b]});
    }
    if (hi - lo > 15) return t;
    t.start[k] = lo;
    t.minStart = std::min(t.minStart, lo);
    t.maxEnd = std::max(t.maxEnd, lo + 16);
    for (int b = 0; b < 16; ++b) {
      t.left[k][b] = uint8_t(l[b] - lo);
      t.right[k][b] = uint8_t(r[b] - lo);
    }
  }
  t.usable = true;
  return t;
}

// [0] 2 pairs to 3 (FormatIndex 1), [1] 3 pairs to 4: Y0 U Y1 V in each pair.
const AveragePlan* averagePlans() {
  static const std::array<AveragePlan, 2> plans = [] {
    const uint8_t twoToThree[12][2] = {{0, 0}, {1, 1}, {0, 2}, {3, 3}, {2, 2}, {1, 1},
                                       {4, 4}, {7, 7}, {4, 6}, {5, 5}, {6, 6}, {7, 7}};
    const uint8_t threeToFour[16][2] = {{0, 0}, {1, 1}, {0, 2},  {3, 3},  {2, 4},  {1, 5},   {4, 4},   {3, 7},
                                        {6, 6}, {5, 9}, {6, 8},  {7, 11}, {8, 10}, {9, 9},   {10, 10}, {11, 11}};
    return std::array<AveragePlan, 2>{makeAveragePlan(twoToThree, 8, 12), makeAveragePlan(threeToFour, 12, 16)};
  }();
  return plans.data();
}

// Groups [g, end) of an average plan, as twoTapAvx2.
__attribute__((target("avx2"))) int averagePlanAvx2(uint8_t* out, const uint8_t* in, const AveragePlan& t, int g,
                                                     int end, int inLimit) {
  if (!t.usable || inLimit - t.maxEnd < 0 || int64_t(g) * t.inGroupBytes + t.minStart < 0) return g;
  end = std::min(end, (inLimit - t.maxEnd) / t.inGroupBytes + t.groups);
  if (end - g < t.groups) return g;
  const int pieces = t.pieces, groups = t.groups;
  const size_t inStep = size_t(groups) * t.inGroupBytes, outStep = size_t(groups) * t.outGroupBytes;
  const uint8_t* src = in + size_t(g) * t.inGroupBytes;
  uint8_t* dst = out + size_t(g) * t.outGroupBytes;
  const uint8_t* const lastSrc = in + size_t(end - groups) * t.inGroupBytes;
  uint8_t* const lastDst = out + size_t(end - groups) * t.outGroupBytes;
  for (int periods = (end - g - 1) / groups;; --periods) {
    if (periods == 0) {
      src = lastSrc;
      dst = lastDst;
    }
    for (int k = 0; k < pieces; k += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.start[k]));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.start[k + 1]));
      const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
      const __m256i l = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.left[k])));
      const __m256i r = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.right[k])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * k), _mm256_avg_epu8(l, r));
    }
    if (periods == 0) return end;
    src += inStep;
    dst += outStep;
  }
}

// Mirror of n YUY2 pairs (out != in): 8 pairs a step, reversed by a pixel
// permute, each pair's luma bytes swapped by a byte shuffle.
__attribute__((target("avx2"))) void mirrorPairsAvx2(uint8_t* out, const uint8_t* in, int n) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                        10, 9, 8, 11, 14, 13, 12, 15);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * (n - 8 - i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, reverse), swap));
  }
  for (; i < n; ++i) {
    const uint8_t* s = in + 4 * (n - 1 - i);
    uint8_t* d = out + 4 * i;
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = s[3];
  }
}
#endif

void mirrorRow(uint8_t* out, const uint8_t* in, int n, int bpp) {
#if TSR_STRETCH_AVX2
  if (bpp == 4 && out != in && useAvx2()) return mirror32Avx2(out, in, n);
  if (bpp == 3 && out != in && useAvx2()) return mirror24Avx2(out, in, n);
#endif
  mirrorRowScalar(out, in, n, bpp);
}

void convertRow32(uint8_t* out, const uint8_t* in, int width, int n) {
#if TSR_STRETCH_AVX2
  if (useAvx2()) return convertRow32Avx2(out, in, width, n);
#endif
#if TSR_STRETCH_SSE2
  if (useSse2()) return convertRow32Sse2(out, in, width, n);
#endif
  convertRow<4>(out, in, width, n);
}

void sharpenDecodeRow24(uint8_t* out, const uint8_t* in, int n) {
#if TSR_STRETCH_AVX2
  if (useAvx2() && n >= 13) {
    copyPixel<3>(out, in);
    sharpenBytesAvx2<18, 4>(out, in, 3, (n - 1) * 3, 3);
    copyPixel<3>(out + (n - 1) * 3, in + (n - 1) * 3);
    return;
  }
#endif
#if TSR_STRETCH_SSE2
  if (useSse2() && n > 8) {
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
#if TSR_STRETCH_AVX2
  if (useAvx2() && n >= 10) {
    std::memcpy(out, in, 4);
    sharpenBytesAvx2<18, 4>(out, in, 4, (n - 1) * 4, 4);
    std::memcpy(out + 4 * (n - 1), in + 4 * (n - 1), 4);
    return;
  }
#endif
#if TSR_STRETCH_SSE2
  if (useSse2()) return sharpenDecodeRow32Sse2(out, in, n);
#endif
  sharpenDecodeRow<4>(out, in, n);
}

// Copies in[p], in[p+1], ... to out[j], ... at least once and while j < width - 1,
// then repeats the last pixel copied in out[width - 1].  Input indexes past the
// row repeat its last pixel.
// (Input pixels of SB bytes, output pixels of DB <= SB bytes.)
template <int SB, int DB = SB>
void tailCopy(uint8_t* out, const uint8_t* in, int j, int p, int width, int n) {
  const uint8_t* last = in;
  do {
    last = in + std::min(p, n - 1) * SB;
    copyPixel<DB>(out + j * DB, last);
    ++j;
    ++p;
  } while (j < width - 1);
  copyPixel<DB>(out + (width - 1) * DB, last);
}

// n coded pixels to width display pixels: 2 to 3 (FormatIndex 1) or 3 to 4,
// from group g0 on (the groups before it already made).  Input pixels of SB
// bytes, output pixels of DB <= SB bytes.
template <int SB, int DB = SB>
void widenRowFrom(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex, int g0) {
  if (width <= 0 || n <= 0) return;
  if (formatIndex == 1) {
    int j = 3 * g0, p = 2 * g0;
    for (; j < width - 4 && p + 2 < n; j += 3, p += 2) {
      const uint8_t* a = in + p * SB;
      weighPixel<DB>(out + j * DB, p ? a - SB : a, 11, a, 53, 6);
      averagePixel<DB>(out + (j + 1) * DB, a, a + SB);
      weighPixel<DB>(out + (j + 2) * DB, a + SB, 53, a + 2 * SB, 11, 6);
    }
    tailCopy<SB, DB>(out, in, j, p, width, n);
  } else {
    int j = 4 * g0, p = 3 * g0;
    for (; j < width - 4 && p + 3 < n; j += 4, p += 3) {
      const uint8_t* a = in + p * SB;
      weighPixel<DB>(out + j * DB, p ? a - SB : a, 1, a, 7, 3);
      weighPixel<DB>(out + (j + 1) * DB, a, 3, a + SB, 5, 3);
      weighPixel<DB>(out + (j + 2) * DB, a + SB, 5, a + 2 * SB, 3, 3);
      weighPixel<DB>(out + (j + 3) * DB, a + 2 * SB, 7, a + 3 * SB, 1, 3);
    }
    tailCopy<SB, DB>(out, in, j, p, width, n);
  }
}

template <int BPP>
void widenRow(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex) {
  widenRowFrom<BPP>(out, in, n, width, formatIndex, 0);
}

#if TSR_STRETCH_AVX2
// Widening of SB-byte pixels to DB-byte pixels (32 to 32, 32 to 24 or 24 to
// 24 bits): the first group (whose left neighbour is pixel 0 itself) and the
// groups and tail the plan's periods do not reach are the scalar ones.
template <int DB, int SB = 4>
void widenRowAvx2(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex) {
  if (width <= 0 || n <= 0) return;
  const bool twoToThree = formatIndex == 1;
  const int outPixels = twoToThree ? 3 : 4, inPixels = twoToThree ? 2 : 3;
  const int groups = std::min(groupsBelow(width - 4, outPixels), groupsBelow(n - inPixels, inPixels));
  const TwoTapPlans& plans = twoTapPlans();
  int done = 1;
  if (groups > 1) {
    const PixelPlan& pixels = plans.widen32[twoToThree ? 0 : 1];
    if (SB == 3)
      done = twoTapAvx2(out, in, twoToThree ? plans.widen2to3From24 : plans.widen3to4From24, 1, groups, n * 3);
    else if (DB == 4 && pixels.usable && pixels.vectors == 3 && pixels.rounds)
      done = pixelPlanAvx2<3, true>(out, in, pixels, 1, groups, n);
    else if (DB == 4 && pixels.usable && pixels.vectors == 1 && !pixels.rounds)
      done = pixelPlanAvx2<1, false>(out, in, pixels, 1, groups, n);
    else
      done = twoTapAvx2(out, in, twoToThree ? plans.widen2to3[DB - 3] : plans.widen3to4[DB - 3], 1, groups, n * 4);
  }
  if (done == 1) return widenRowFrom<SB, DB>(out, in, n, width, formatIndex, 0);
  // Group 0 (its left neighbour is pixel 0), then the rest from the first group
  // the periods left.
  if (twoToThree) {
    weighPixel<DB>(out, in, 11, in, 53, 6);
    averagePixel<DB>(out + DB, in, in + SB);
    weighPixel<DB>(out + 2 * DB, in + SB, 53, in + 2 * SB, 11, 6);
  } else {
    weighPixel<DB>(out, in, 1, in, 7, 3);
    weighPixel<DB>(out + DB, in, 3, in + SB, 5, 3);
    weighPixel<DB>(out + 2 * DB, in + SB, 5, in + 2 * SB, 3, 3);
    weighPixel<DB>(out + 3 * DB, in + 2 * SB, 7, in + 3 * SB, 1, 3);
  }
  widenRowFrom<SB, DB>(out, in, n, width, formatIndex, done);
}
#endif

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
#if TSR_STRETCH_AVX2
  if (useAvx2()) return widenRowAvx2<4>(out, in, n, width, formatIndex);
#endif
#if TSR_STRETCH_SSE2
  if (useSse2()) return widenRow32Sse2(out, in, n, width, formatIndex);
#endif
  widenRow<4>(out, in, n, width, formatIndex);
}

// ---- Encode-direction stages --------------------------------------------------

// Encode sharpen: two pixels at each end copied, clamp((10*p[i] - p[i-1] - p[i+1]) >> 3).
template <int BPP>
void sharpenEncodeRow(uint8_t* out, const uint8_t* in, int n) {
  int i = 0;
#if TSR_STRETCH_AVX2
  if (useAvx2() && (n - 4) * BPP >= 32) {
    copyPixel<BPP>(out, in);
    copyPixel<BPP>(out + BPP, in + BPP);
    sharpenBytesAvx2<10, 3>(out, in, 2 * BPP, (n - 2) * BPP, BPP);
    copyPixel<BPP>(out + (n - 2) * BPP, in + (n - 2) * BPP);
    copyPixel<BPP>(out + (n - 1) * BPP, in + (n - 1) * BPP);
    return;
  }
#endif
#if TSR_STRETCH_SSE2
  if (useSse2() && n > 8) {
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
#if TSR_STRETCH_AVX2
  if (useAvx2()) {
    const bool threeToTwo = formatIndex == 1;
    const int outPixels = threeToTwo ? 2 : 3, inPixels = threeToTwo ? 3 : 4;
    const int groups = std::min(groupsBelow(c - outPixels, outPixels), groupsBelow(n - inPixels + 1, inPixels));
    const TwoTapPlan& plan = threeToTwo ? twoTapPlans().narrow3to2[BPP - 3] : twoTapPlans().narrow4to3[BPP - 3];
    const int done = twoTapAvx2(out, in, plan, 0, groups, n * BPP);
    j = outPixels * done;
    p = inPixels * done;
  }
#endif
  if (formatIndex == 1) {
#if TSR_STRETCH_SSE2
    if (useSse2() && j == 0) {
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
    if (useSse2() && j == 0) {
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
#if TSR_STRETCH_AVX2
  if (useAvx2() && out != in) return mirrorPairsAvx2(out, in, n);
#endif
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
// From group g0 on (the groups before it already made).
void widenPairsFrom(uint8_t* out, const uint8_t* in, int n, int outPairs, int formatIndex, int g0) {
  if (n <= 0) return;
  const int group = formatIndex == 1 ? 2 : 3;
  int j = g0 * (group + 1);
  for (int p = g0 * group; j < outPairs; p += group) {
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

void widenPairs(uint8_t* out, const uint8_t* in, int n, int outPairs, int formatIndex) {
#if TSR_STRETCH_AVX2
  if (useAvx2() && n > 0) {
    // Groups whose input pairs and output pairs all lie inside the rows.
    const int group = formatIndex == 1 ? 2 : 3;
    const int groups = std::min(n / group, outPairs / (group + 1));
    const AveragePlan& plan = averagePlans()[formatIndex == 1 ? 0 : 1];
    const int done = averagePlanAvx2(out, in, plan, 0, groups, 4 * n);
    return widenPairsFrom(out, in, n, outPairs, formatIndex, done);
  }
#endif
  widenPairsFrom(out, in, n, outPairs, formatIndex, 0);
}

// ---- Row passes ----------------------------------------------------------------

// 24-bit Blue rows through 32-bit line buffers, so that the SIMD kernels serve
// them too: B, G, R come out the same, and only the final store drops the
// fourth byte.
void packTo24(uint8_t* out, const uint8_t* in, int n) {
  int i = 0;
#if TSR_STRETCH_AVX2
  if (useAvx2()) i = twoTapAvx2(out, in, twoTapPlans().pack32to24, 0, n, n * 4);
#endif
  for (; i < n; ++i) std::memcpy(out + 3 * i, in + 4 * i, 3);
}

#if TSR_STRETCH_AVX2
// Converted, mirrored where asked and sharpened row of n >= 34 pixels into
// line 2 through the byte planes in line 0.  The sharpen is symmetric (with
// 8-bit inputs neither subtraction saturates), so mirroring its result gives
// the bytes of sharpening the mirrored row.
void convertAndSharpenAvx2(const StretchJob& job, const uint8_t* in, int width, int n) {
  convertPlanesAvx2(job.line[0], in, width, n);
  if (!job.p.rotate180) return sharpenPlanesAvx2(job.line[2], job.line[0], n);
  sharpenPlanesAvx2(job.line[1], job.line[0], n);
  mirror32Avx2(job.line[2], job.line[1], n);
}
#endif

void decodeRowWide24(const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  const int pitch = rowPitch(p.width, 3, false);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  const int n = std::min({codedWidthOf(p.formatIndex), p.width, kLinePixels}) & ~7;
#if TSR_STRETCH_AVX2
  if (useAvx2() && p.stretch && n >= 34) {
    convertAndSharpenAvx2(job, in, p.width, n);
    return widenRowAvx2<3>(dst, job.line[2], n, p.width, p.formatIndex);
  }
#endif
  uint8_t* cur = job.line[0];
  convertRow32(cur, in, p.width, n);
  if (p.rotate180) {
    if (!p.stretch) {
#if TSR_STRETCH_AVX2
      if (useAvx2()) {
        mirror32Avx2(job.line[1], cur, n);
        return packTo24(dst, job.line[1], n);
      }
#endif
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
#if TSR_STRETCH_AVX2
  if (useAvx2()) return widenRowAvx2<3>(dst, job.line[2], n, p.width, p.formatIndex);
#endif
  widenRow32(job.line[0], job.line[2], n, p.width, p.formatIndex);
  packTo24(dst, job.line[0], p.width);
}

template <int BPP>
void decodeRow(const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  if (BPP == 3 && p.fullQuality && p.scale == 1 && p.width <= kLinePixels &&
      useSse2())
    return decodeRowWide24(job, k);
  const int pitch = rowPitch(p.width, BPP, false);
  const int c = codedWidthOf(p.formatIndex);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  // Coded pixels present in the row: at most the row's width and a line buffer.
  int n = p.fullQuality ? c / std::max(1, p.scale) : p.width;
  n = std::min({n, p.width, kLinePixels});
#if TSR_STRETCH_AVX2
  if (BPP == 4 && useAvx2() && p.fullQuality && p.scale == 1 && p.stretch && (n & ~7) >= 34) {
    convertAndSharpenAvx2(job, in, p.width, n & ~7);
    return widenRow32(dst, job.line[2], n & ~7, p.width, p.formatIndex);
  }
#endif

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
#if TSR_STRETCH_AVX2
  else if (useAvx2())
    widenRowAvx2<3, 3>(dst, in, n, p.width, p.formatIndex);
#endif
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

void rowsOfSlot(int m, int firstRow, int lastRow) {
  const StretchJob& job = gJobs[m];
  const StretchParams& p = job.p;
  for (int k = firstRow; k <= lastRow; ++k) {
    if (p.yuy2)
      yuy2Row(job, k);
    else if (p.decodeDirection)
      p.bytesPerPixel == 4 ? decodeRow<4>(job, k) : decodeRow<3>(job, k);
    else
      p.bytesPerPixel == 4 ? encodeRow<4>(job, k) : encodeRow<3>(job, k);
  }
}

// Fills slot m and gives it its line buffers; false when one cannot be had.
bool setUpStretchJob(int m, const StretchParams& p) {
  StretchJob& job = gJobs[m];
  job.p = p;
  for (uint8_t*& line : job.line) {
    if (!line) line = static_cast<uint8_t*>(platform::allocate(kLineBytes));
    if (!line) return false;
  }
  return true;
}

}  // namespace

bool prepareStretch(const StretchParams& p, int slots) {
  if (!dv::isValidFormat(p.formatIndex)) return false;
  if (!p.yuy2 && p.bytesPerPixel != 3 && p.bytesPerPixel != 4) return false;
  const int n = std::clamp(slots, 1, dv::kWorkerSlots);
  for (int m = 0; m < n; ++m)
    if (!setUpStretchJob(m, p)) return false;
  return true;
}

void stretchRows(int slot, int firstRow, int lastRow) {
  const StretchJob& job = gJobs[slot];
  if (!job.p.destination || !job.p.source) return;
  rowsOfSlot(slot, std::max(firstRow, 0), std::min(lastRow, job.p.height - 1));
}

StretchResult runStretch(const StretchParams& p) {
  if (!p.destination || !p.source || p.height <= 0 || p.width <= 0) return StretchResult::kDone;
  const int n = std::clamp(dv::WorkerCount(), 1, dv::kWorkerSlots);
  if (!prepareStretch(p, n)) return StretchResult::kRefused;
  // Members take runs of rows from one counter, so one the system schedules
  // late leaves its share to the others instead of holding up the pass.
  struct Rows {
    std::atomic<int> next{0};
    int height, run;
  } rows;
  rows.height = p.height;
  rows.run = std::max(1, p.height / (8 * n));
  auto member = [&rows](int m) {
    for (int k; (k = rows.next.fetch_add(rows.run, std::memory_order_relaxed)) < rows.height;)
      stretchRows(m, k, k + rows.run - 1);
  };
  return platform::runTeam(n, member) ? StretchResult::kDone : StretchResult::kNoThread;
}

bool setStretchSimd(bool enabled) {
  const int isa = enabled ? bestIsa() : int(StretchIsa::kScalar);
  gIsa.store(isa, std::memory_order_relaxed);
  return isa != int(StretchIsa::kScalar);
}

bool setStretchIsa(StretchIsa isa) {
  if (int(isa) < int(StretchIsa::kScalar) || int(isa) > bestIsa()) return false;
  gIsa.store(int(isa), std::memory_order_relaxed);
  return true;
}

StretchIsa stretchIsa() { return StretchIsa(gIsa.load(std::memory_order_relaxed)); }

void releaseStretchLineBuffers() {
  for (StretchJob& job : gJobs)
    for (uint8_t*& line : job.line) {
      platform::release(line);
      line = nullptr;
    }
}

}  // namespace tsr
