// The stretch stage's pixel helpers and scalar row steps, shared by the
// scalar entries (stretch.cpp) and the vector ones (x86/), which finish a
// row's ends with them.  Internal to the stretch stage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tsr::picture::stretch {

constexpr int kLinePixels = 1920;
constexpr int kLineBytes = kLinePixels * 4 + 4;

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int sat16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline int wrap16(int v) { return int(int16_t(uint16_t(unsigned(v)))); }
inline int avg(int a, int b) { return (a + b + 1) >> 1; }
inline int16_t loadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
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
inline void mirrorRowScalar(uint8_t* out, const uint8_t* in, int n, int bpp) {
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

// Encode sharpen from pixel i on: two pixels at each end copied,
// clamp((10*p[i] - p[i-1] - p[i+1]) >> 3).
template <int BPP>
void sharpenEncodeRowFrom(uint8_t* out, const uint8_t* in, int n, int i) {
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

// Narrowing from output pixel j and input pixel p on (the groups before them
// already made): n display pixels to c coded pixels, 3 to 2 (FormatIndex 1)
// or 4 to 3.
template <int BPP>
void narrowRowFrom(uint8_t* out, const uint8_t* in, int n, int c, int formatIndex, int j, int p) {
  if (formatIndex == 1) {
    for (; j < c - 2 && p + 2 < n; j += 2, p += 3) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, a, 3, a + BPP, 1, 2);
      weighPixel<BPP>(out + (j + 1) * BPP, a + BPP, 1, a + 2 * BPP, 3, 2);
    }
  } else {
    for (; j < c - 3 && p + 3 < n; j += 3, p += 4) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, a, 53, a + BPP, 11, 6);
      averagePixel<BPP>(out + (j + 1) * BPP, a + BPP, a + 2 * BPP);
      weighPixel<BPP>(out + (j + 2) * BPP, a + 2 * BPP, 11, a + 3 * BPP, 53, 6);
    }
  }
  tailCopy<BPP>(out, in, j, p, c, n);
}

// n input pairs widened until outPairs pairs are written.
// From group g0 on (the groups before it already made).
inline void widenPairsFrom(uint8_t* out, const uint8_t* in, int n, int outPairs, int formatIndex, int g0) {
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

}  // namespace tsr::picture::stretch
