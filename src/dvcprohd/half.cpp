// Half-resolution segment decoder: every block from its own bits in one pass,
// one sample per 2 x 2 (or 4 x 4) pixels, optionally widened to display width
// while writing.
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"

namespace tsr::dv {

namespace {

struct Sample {
  int16_t L, cr, cb;
};

// A finished output pixel: B, G, R for RGB; Y, Cb, Cr bytes for YUY2.
struct Px {
  uint8_t c0, c1, c2;
};

inline Px toPixel(const Sample& s, bool yuy2) {
  if (yuy2) return {clampByte(s.L + 128), clampByte(s.cb + 128), clampByte(s.cr + 128)};
  uint8_t rgb[3];
  storeRgb(rgb, s.L, s.cr, s.cb);
  return {rgb[0], rgb[1], rgb[2]};
}

// Writes `count` copies of one pixel at column x of one or two rows, clipped to
// the column `end`.  RGB pixels get B, G, R; YUY2 pixels get Y and the chroma
// byte of their column (Cb on even columns, Cr on odd ones).  Everything is
// taken by value: the byte stores would otherwise force reloads.
__attribute__((always_inline)) inline void emit(bool yuy2, int g, uint8_t* rowA, uint8_t* rowB, int x, int count,
                                                int end, Px p) {
  if (x + count > end) count = end - x;
  if (count <= 0) return;
  if (yuy2) {
    for (uint8_t* row : {rowA, rowB}) {
      if (!row) continue;
      uint8_t* px = row + 2L * x;
      for (int i = 0; i < count; ++i) {
        px[2 * i] = p.c0;
        px[2 * i + 1] = ((x + i) & 1) ? p.c2 : p.c1;
      }
    }
    return;
  }
  for (uint8_t* row : {rowA, rowB}) {
    if (!row) continue;
    uint8_t* px = row + static_cast<long>(x) * g;
    for (int i = 0; i < count; ++i, px += g) {
      px[0] = p.c0;
      px[1] = p.c1;
      px[2] = p.c2;
    }
  }
}

inline uint8_t* rowAt(const OutputTarget& t, int outRow) {
  const int mem = t.flip ? t.height - 1 - outRow : outRow;
  if (outRow < 0 || mem < 0 || mem >= t.height) return nullptr;
  return t.base + t.stride * mem;
}

// P(r, j): 2 x 2 luma average with the vertical chroma average of its column.
inline Sample halfSample(const int16_t* Y, const int16_t* cr, const int16_t* cb, int r, int j) {
  const int16_t* y0 = Y + 8 * r + 2 * j;
  Sample s;
  s.L = static_cast<int16_t>(static_cast<int16_t>(y0[0] + y0[1] + y0[8] + y0[9]) >> 2);
  s.cr = static_cast<int16_t>(static_cast<int16_t>(cr[8 * r + j] + cr[8 * r + 8 + j]) >> 1);
  s.cb = static_cast<int16_t>(static_cast<int16_t>(cb[8 * r + j] + cb[8 * r + 8 + j]) >> 1);
  return s;
}

// The four pixels P(r, 0..3) of a block row pair, converted.
inline void halfRowPixels(const int16_t* Y, const int16_t* cr, const int16_t* cb, int r, bool yuy2, Px out[4],
                          bool simd = true) {
#if defined(__SSE2__)
  if (!yuy2 && simd) {
    // The sums stay far inside 16 bits (samples are within -512..511), so the
    // 32-bit pair sums give the same L as 16-bit arithmetic.
    const __m128i rows = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + 8 * r)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + 8 * r + 8)));
    const __m128i L32 = _mm_srai_epi32(_mm_madd_epi16(rows, _mm_set1_epi16(1)), 2);
    const __m128i L = _mm_packs_epi32(L32, L32);
    auto pairAverage = [r](const int16_t* c) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 8 * r));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 8 * r + 8));
      return _mm_srai_epi16(_mm_add_epi16(a, b), 1);
    };
    const __m128i vr = pairAverage(cr), vb = pairAverage(cb);
    const __m128i yp = _mm_add_epi16(_mm_srai_epi16(_mm_mullo_epi16(L, _mm_set1_epi16(29)), 5), _mm_set1_epi16(112));
    auto pairs = [](int16_t a, int16_t b) { return _mm_set_epi16(b, a, b, a, b, a, b, a); };
    const __m128i B = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(vb, yp), pairs(129, 75)), 6);
    const __m128i R = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(vr, yp), pairs(102, 75)), 6);
    const __m128i Gp = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(yp, vr), pairs(75, -52)), _mm_setzero_si128());
    const __m128i G = _mm_srai_epi16(_mm_adds_epi16(_mm_mullo_epi16(vb, _mm_set1_epi16(-25)), Gp), 6);
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes),
                    _mm_packus_epi16(_mm_unpacklo_epi64(_mm_packs_epi32(B, B), G), _mm_packs_epi32(R, R)));
    for (int j = 0; j < 4; ++j) out[j] = {bytes[j], bytes[4 + j], bytes[8 + j]};
    return;
  }
#endif
  for (int j = 0; j < 4; ++j) out[j] = toPixel(halfSample(Y, cr, cb, r, j), yuy2);
}

// Q(r, h): every other luma sample of a 4 x 4 area; chroma single or averaged.
inline Sample quarterSample(const int16_t* Y, const int16_t* cr, const int16_t* cb, int r, int h, bool exact) {
  const int16_t* y0 = Y + 8 * r + 4 * h;
  Sample s;
  s.L = static_cast<int16_t>(static_cast<int16_t>(y0[0] + y0[2] + y0[16] + y0[18]) >> 2);
  const int e = 8 * r + 2 * h;
  if (exact) {
    s.cr = static_cast<int16_t>(static_cast<int16_t>(cr[e] + cr[e + 1] + cr[e + 8] + cr[e + 9]) >> 2);
    s.cb = static_cast<int16_t>(static_cast<int16_t>(cb[e] + cb[e + 1] + cb[e + 8] + cb[e + 9]) >> 2);
  } else {
    s.cr = cr[e];
    s.cb = cb[e];
  }
  return s;
}

void writeHalfBlock(const OutputTarget& t, const SegmentDecoder& d, const int16_t* Y, const int16_t* cr,
                    const int16_t* cb, PicturePosition pos, int mode, int l) {
  const int s = t.scale;
  if (s >= 16) return;
  const int f = t.formatIndex;
  const bool exact = t.width * s == FormatTable[f].codedWidth;
  const int xq = pos.x / s, yq = pos.y / s;
  const int h = 8 / s;
  const bool bottom = is1080(f) && yq >= 1072 / s;
  // The 32 x 8 bottom half-row has no field arrangement: its four blocks lie
  // side by side on the same eight lines.
  const bool field = mode && is1080(f) && s < 4 && !bottom;
  int cu, r0;  // column at coded width, first row
  if (bottom) {
    cu = 2 * xq + l * h;
    r0 = yq;
  } else {
    cu = xq + ((l & 1) ? h : 0);
    r0 = yq + ((l >= 2 && !field) ? h : 0);
  }
  if (field && l >= 2) r0 += 1;
  // The block owns the columns [c0, end): up to where the block to its right
  // starts.  Writes are held inside them, so that blocks of different workers
  // never write the same pixels, and a block whose pixels fall short of its
  // columns repeats its last pixel, so that no column is left unwritten.
  int c0 = cu, end = cu + h;
  if (d.fullWidth) {
    const int coded = FormatTable[f].codedWidth / s;
    int num, den, limit;
    switch (f) {
      case 1: num = 1920, den = 1280, limit = 1906 / s; break;
      case 3: num = 1920, den = 1440, limit = 1908 / s; break;
      default: num = 1280, den = 960, limit = 1266 / s; break;
    }
    c0 = cu * num / den;
    if (c0 > limit) c0 = limit;
    if (end >= coded) {
      end = t.width;
    } else {
      end = end * num / den;
      if (end > limit) end = limit;
    }
  }
  if (end > t.width) end = t.width;
  const bool yuy2 = t.yuy2;
  const int g = t.bytesPerPixel;
  auto put = [yuy2, g, end](uint8_t* rowA, uint8_t* rowB, int& x, int count, Px p) {
    emit(yuy2, g, rowA, rowB, x, count, end, p);
    x += count;
  };
  auto pad = [yuy2, g, end, c0](uint8_t* rowA, uint8_t* rowB, int x, Px p) {
    if (x < end && x > c0) emit(yuy2, g, rowA, rowB, x, end - x, end, p);
  };

  if (s == 1) {
    // Repeat counts of P(r, 0..3) along the row.
    int reps[4];
    if (t.yuy2) {
      const int a[4] = {2, 2, 2, 2}, b[4] = {4, 2, 4, 4};
      std::memcpy(reps, exact ? a : b, sizeof reps);
    } else if (exact) {
      reps[0] = reps[1] = reps[2] = reps[3] = 2;
    } else if (field || is1080(f)) {
      reps[0] = reps[1] = reps[2] = reps[3] = 3;
    } else {
      reps[0] = 3, reps[1] = 2, reps[2] = 3, reps[3] = 3;
    }
    for (int r = 0; r < 8; r += 2) {
      uint8_t* rowA = rowAt(t, field ? r0 + 2 * r : r0 + r);
      uint8_t* rowB = rowAt(t, field ? r0 + 2 * r + 2 : r0 + r + 1);
      int x = c0;
      Px px[4];
      halfRowPixels(Y, cr, cb, r, yuy2, px);
      for (int j = 0; j < 4; ++j) put(rowA, rowB, x, reps[j], px[j]);
      pad(rowA, rowB, x, px[3]);
    }
    return;
  }
  if (s == 2) {
    if (field && l >= 2) return;  // only the first field's lines, each twice
    const int reps[4] = {exact ? 1 : 2, 1, exact ? 1 : 2, 1};
    for (int r = 0; r < 8; r += 2) {
      uint8_t* rowA = rowAt(t, field ? r0 + r : r0 + r / 2);
      uint8_t* rowB = field ? rowAt(t, r0 + r + 1) : nullptr;
      int x = c0;
      Px px[4];
      halfRowPixels(Y, cr, cb, r, yuy2, px);
      for (int j = 0; j < 4; ++j) put(rowA, rowB, x, reps[j], px[j]);
      pad(rowA, rowB, x, px[3]);
    }
    return;
  }
  // Scales 4 and 8.
  for (int r = 0; r < 8; r += s) {
    uint8_t* row = rowAt(t, r0 + r / s);
    int x = c0;
    Px p = toPixel(quarterSample(Y, cr, cb, r, 0, exact), yuy2);
    put(row, nullptr, x, 1, p);
    if (s == 4) {
      p = toPixel(quarterSample(Y, cr, cb, r, 1, exact), yuy2);
      put(row, nullptr, x, exact ? 1 : 2, p);
    }
    pad(row, nullptr, x, p);
  }
}

}  // namespace

void halfRowRgb(const int16_t* Y, const int16_t* cr, const int16_t* cb, int r, uint8_t out[4][3], bool simd) {
  Px px[4];
  halfRowPixels(Y, cr, cb, r, false, px, simd);
  for (int j = 0; j < 4; ++j) {
    out[j][0] = px[j].c0;
    out[j][1] = px[j].c1;
    out[j][2] = px[j].c2;
  }
}

void decodeSegmentHalf(SegmentDecoder& d, int c, int a, int k, uint8_t* output, int width, int height,
                       const uint8_t* frame, bool yuy2, int formatIndex) {
  if (!isValidFormat(formatIndex) || !output || !frame) return;
  const OutputTarget t = makeTarget(d, output, width, height, yuy2, formatIndex);
  if (!d.ensureCoefficients()) return;
  std::memset(d.coefficients, 0, kSegmentBlocks * 64 * sizeof(int16_t));
  for (int m = 0; m < 5; ++m) {
    const uint8_t* dif = frame + difLocation(formatIndex, c, a, m, k).offset;
    d.qno = dif[3] & 0x0F;
    for (int b = 0; b < 8; ++b) {
      const uint8_t* second = readBlockHeader(d, dif, m, b);
      decodeBlockFast(second, d.step, b < 6 ? 68 : 52, d.block(m, b), true, 1);
    }
  }
  for (int m = 0; m < 5; ++m) {
    for (int b = 4; b < 8; ++b) inverseDct(d.block(m, b));
    const PicturePosition pos = picturePosition(formatIndex, c, m, a, k);
    for (int l = 0; l < 4; ++l) {
      inverseDct(d.block(m, l));
      const int half = l < 2 ? 0 : 1;
      const int column = (l & 1) ? 4 : 0;
      writeHalfBlock(t, d, d.block(m, l), d.block(m, 4 + half) + column, d.block(m, 6 + half) + column, pos,
                     d.dctModes[m], l);
    }
  }
}

}  // namespace tsr::dv
