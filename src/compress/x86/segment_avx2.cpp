// The segment encoder's AVX2 kernels: quantisation of a block's 64 values, and
// the pixel path: 16 pixels of 8 picture rows (two
// horizontally adjacent luma blocks and the chroma block their pairs make) to
// weighted DCT coefficients in one pass.  Each 256-bit register holds the same
// row of two blocks, one per 128-bit lane: the two luma blocks side by side, and
// Cb beside Cr, so every step of the transform works on two blocks at once.
// The results are those of convertLine, forwardDctScalar and weightBlock in
// their scalar forms, bit for bit.  Then the kernels of the QNO search and the
// coding: the zigzag reordering (byte shuffles of broadcast rows), the bit
// estimate of the levels with run 0 (amplitude bytes looked up by shuffle and
// summed under the run-0 mask), the run-0 codes of 64 levels, and the joining
// of 64 codes of up to 16 bits into 16 of up to 64.  The QNO search and the
// coding are built on them (compress/segment_kernels.h), inlined.  Built for
// 64-bit x86 only.
#include "platform/cpu.h"

#if TSR_X86_64
#include <immintrin.h>

#include <cstdint>

// Every processor with AVX2 has POPCNT, which the coding counts run-0 levels with.
#define TSR_SEGMENT_TARGET __attribute__((target("avx2,popcnt")))
#include "compress/segment_kernels.h"

namespace tsr::compress::segment {
namespace {

// Byte shuffles that widen four 24-bit pixels to 32 bits (the fourth byte
// zero): from a lane's bytes 0..11, and from its bytes 4..15.
struct alignas(32) Widen {
  int8_t v[2][32];
};
constexpr Widen makeWiden() {
  Widen w{};
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < 32; ++i) {
      const int x = (i & 15) / 4, byte = i & 3;
      w.v[half][i] = int8_t(byte == 3 ? -128 : 4 * half + 3 * x + byte);
    }
  return w;
}
constexpr Widen kWiden = makeWiden();

// Colour weights per 32-bit pixel (B, G, R, unused) for the byte multiply-add.
struct alignas(32) Weights {
  int8_t v[3][32];  // luma, Cb, Cr
};
constexpr Weights makeWeights() {
  Weights w{};
  constexpr int8_t k[3][4] = {{14, 71, 37, 0}, {56, -37, -19, 0}, {-9, -47, 56, 0}};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 32; ++i) w.v[c][i] = k[c][i & 3];
  return w;
}
constexpr Weights kWeights = makeWeights();

struct alignas(32) RowPairs {
  int16_t v[4][16];  // K(2j, 0..3), K(2j + 1, 0..3), twice
};
constexpr RowPairs makeRowPairs() {
  RowPairs r{};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 16; ++i)
      r.v[j][i] = (i & 7) < 4 ? fdctCoefficient(2 * j, i & 7) : fdctCoefficient(2 * j + 1, (i & 7) - 4);
  return r;
}
constexpr RowPairs kRowPairs = makeRowPairs();

// Column-pass constants, as the scalar transform's.
constexpr int16_t kC1 = 32138, kC2 = 30273, kC3 = 27245, kC4 = 23170, kC5 = 18204, kC6 = 12539,
                  kC7 = 6392, kR2 = 23170;

TSR_AVX2 inline __m256i load2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// (kB B + kG G + kR R + 64) >> 7 of 16 pixels, pixels 0..3 and 8..11 in p0's
// lanes, 4..7 and 12..15 in p1's.  The byte multiply-add gives kB B + kG G and
// kR R per pixel and the horizontal add their sum, in pixel order per lane; no
// partial or whole sum of these weights leaves the 16-bit range.  The rounding
// multiply by 256 gives (s + 64) >> 7: ((256 s >> 14) + 1) >> 1.
TSR_AVX2 inline __m256i mix(__m256i p0, __m256i p1, int c) {
  const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(kWeights.v[c]));
  const __m256i s = _mm256_hadd_epi16(_mm256_maddubs_epi16(p0, k), _mm256_maddubs_epi16(p1, k));
  return _mm256_mulhrs_epi16(s, _mm256_set1_epi16(256));
}

// One picture row of the pair: luma of pixels 0..7 (lane 0) and 8..15 (lane 1),
// and the Cb (lane 0) and Cr (lane 1) of the eight pixel pairs.
template <int Bpp>
TSR_AVX2 inline void convertRow(const uint8_t* px, __m256i& luma, __m256i& chroma) {
  __m256i p0, p1;
  if constexpr (Bpp == 4) {
    p0 = load2(px, px + 32);
    p1 = load2(px + 16, px + 48);
  } else {
    // Loads inside the row's 48 bytes: bytes 0..15 and 24..39, then 8..23 and 32..47.
    p0 = _mm256_shuffle_epi8(load2(px, px + 24), _mm256_load_si256(reinterpret_cast<const __m256i*>(kWiden.v[0])));
    p1 = _mm256_shuffle_epi8(load2(px + 8, px + 32), _mm256_load_si256(reinterpret_cast<const __m256i*>(kWiden.v[1])));
  }
  luma = _mm256_sub_epi16(mix(p0, p1, 0), _mm256_set1_epi16(122));
  // Sums of the pixel pairs (well inside 16 bits), (sum + 1) >> 1:
  // Cb 0-3 Cr 0-3 | Cb 4-7 Cr 4-7 -> Cb 0-7 | Cr 0-7
  const __m256i pairs = _mm256_hadd_epi16(mix(p0, p1, 1), mix(p0, p1, 2));
  chroma = _mm256_permute4x64_epi64(_mm256_srai_epi16(_mm256_add_epi16(pairs, _mm256_set1_epi16(1)), 1),
                                    _MM_SHUFFLE(3, 1, 2, 0));
}

TSR_AVX2 inline __m256i colM(__m256i x, __m256i c) {
  return _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(_mm256_slli_epi16(x, 3), c), _mm256_set1_epi16(4)), 3);
}
TSR_AVX2 inline __m256i colH(__m256i x) {
  return _mm256_srai_epi16(
      _mm256_adds_epi16(_mm256_mulhi_epi16(_mm256_slli_epi16(x, 3), _mm256_set1_epi16(kR2)), _mm256_set1_epi16(4)), 2);
}

// Forward DCT of the two blocks whose rows are r[0..7], in place.  Picture
// samples after conversion lie within -128..133, so the row sums may be taken
// over f(x) +- f(7 - x) (the narrow form of the SSE2 kernel) without overflow.
TSR_AVX2 __attribute__((always_inline)) inline void transformPair(__m256i* r) {
  const __m256i rounder = _mm256_set1_epi32(1024);
  __m256i kc[4];
#pragma GCC unroll 8
  for (int j = 0; j < 4; ++j) kc[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRowPairs.v[j]));
#pragma GCC unroll 8
  for (int row = 0; row < 8; ++row) {
    const __m256i rev = _mm256_shufflehi_epi16(r[row], _MM_SHUFFLE(0, 1, 2, 3));
    const __m256i swap = _mm256_shuffle_epi32(rev, _MM_SHUFFLE(1, 0, 3, 2));
    const __m256i sd = _mm256_unpacklo_epi64(_mm256_add_epi16(rev, swap), _mm256_sub_epi16(rev, swap));
    // Each output is the sum of two neighbouring products of pairs.
    const __m256i x03 = _mm256_hadd_epi32(_mm256_madd_epi16(sd, kc[0]), _mm256_madd_epi16(sd, kc[1]));
    const __m256i x47 = _mm256_hadd_epi32(_mm256_madd_epi16(sd, kc[2]), _mm256_madd_epi16(sd, kc[3]));
    r[row] = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(x03, rounder), 11),
                                _mm256_srai_epi32(_mm256_add_epi32(x47, rounder), 11));
  }
  const __m256i c1 = _mm256_set1_epi16(kC1), c2 = _mm256_set1_epi16(kC2), c3 = _mm256_set1_epi16(kC3),
                c4 = _mm256_set1_epi16(kC4), c5 = _mm256_set1_epi16(kC5), c6 = _mm256_set1_epi16(kC6),
                c7 = _mm256_set1_epi16(kC7);
  const __m256i s07 = _mm256_adds_epi16(r[0], r[7]), s16 = _mm256_adds_epi16(r[1], r[6]),
                s25 = _mm256_adds_epi16(r[2], r[5]), s34 = _mm256_adds_epi16(r[3], r[4]);
  const __m256i a0 = _mm256_adds_epi16(s07, s34), a1 = _mm256_adds_epi16(s16, s25),
                b0 = _mm256_subs_epi16(s07, s34), b1 = _mm256_subs_epi16(s16, s25);
  const __m256i d07 = _mm256_subs_epi16(r[0], r[7]), d16 = _mm256_subs_epi16(r[1], r[6]),
                d25 = _mm256_subs_epi16(r[2], r[5]), d34 = _mm256_subs_epi16(r[3], r[4]);
  r[0] = colM(_mm256_adds_epi16(a0, a1), c4);
  r[4] = colM(_mm256_subs_epi16(a0, a1), c4);
  r[2] = _mm256_adds_epi16(colM(b0, c2), colM(b1, c6));
  r[6] = _mm256_subs_epi16(colM(b0, c6), colM(b1, c2));
  const __m256i t0 = colH(_mm256_subs_epi16(d16, d25)), t1 = colH(_mm256_adds_epi16(d16, d25));
  const __m256i e0 = _mm256_adds_epi16(d34, t0), e1 = _mm256_adds_epi16(d07, t1), e2 = _mm256_subs_epi16(d34, t0),
                e3 = _mm256_subs_epi16(d07, t1);
  r[1] = _mm256_adds_epi16(colM(e0, c7), colM(e1, c1));
  r[7] = _mm256_subs_epi16(colM(e1, c7), colM(e0, c1));
  r[5] = _mm256_adds_epi16(colM(e2, c3), colM(e3, c5));
  r[3] = _mm256_subs_epi16(colM(e3, c3), colM(e2, c5));
}

// Weights the AC coefficients of the pair (the same reciprocal table for both
// blocks), stores lane 0 at lo and lane 1 at hi, and returns the largest |w|
// of each block in its lane's element 0.
TSR_AVX2 inline __m256i weightPair(const __m256i* r, const int16_t* recip, int16_t* lo, int16_t* hi) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i mx = zero;
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const __m256i k = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(recip + 8 * i)));
    __m256i w = _mm256_mulhi_epi16(_mm256_slli_epi16(r[i], 5), k);
    if (i == 0) w = _mm256_blend_epi16(w, zero, 1);  // the DC is not weighted and not an AC value
    mx = _mm256_max_epu16(mx, _mm256_abs_epi16(w));  // |-32768| as 32768, limited below
    if (i == 0) w = _mm256_blend_epi16(w, r[0], 1);
    _mm_store_si128(reinterpret_cast<__m128i*>(lo + 8 * i), _mm256_castsi256_si128(w));
    _mm_store_si128(reinterpret_cast<__m128i*>(hi + 8 * i), _mm256_extracti128_si256(w, 1));
  }
  mx = _mm256_min_epu16(mx, _mm256_set1_epi16(32767));  // the saturating |w|
  mx = _mm256_max_epi16(mx, _mm256_srli_si256(mx, 8));
  mx = _mm256_max_epi16(mx, _mm256_srli_si256(mx, 4));
  return _mm256_max_epi16(mx, _mm256_srli_si256(mx, 2));
}

TSR_AVX2 TSR_REALIGN void pairCoefficients(const uint8_t* const rows[8], int bpp, const int16_t* recipLuma,
                               const int16_t* recipChroma, int16_t* y0, int16_t* y1, int16_t* cr, int16_t* cb,
                               int16_t maxAC[4]) {
  __m256i luma[8], chroma[8];
  if (bpp == 4) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) convertRow<4>(rows[i], luma[i], chroma[i]);
  } else {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) convertRow<3>(rows[i], luma[i], chroma[i]);
  }
  transformPair(luma);
  const __m256i my = weightPair(luma, recipLuma, y0, y1);
  transformPair(chroma);
  const __m256i mc = weightPair(chroma, recipChroma, cb, cr);
  maxAC[0] = int16_t(_mm256_extract_epi16(my, 0));
  maxAC[1] = int16_t(_mm256_extract_epi16(my, 8));
  maxAC[2] = int16_t(_mm256_extract_epi16(mc, 8));
  maxAC[3] = int16_t(_mm256_extract_epi16(mc, 0));
}

TSR_AVX2 inline uint64_t quantiseRaster(const int16_t* w, int sc, bool magnitude, int16_t* levels) {
  const __m256i zero = _mm256_setzero_si256(), scv = _mm256_set1_epi16(int16_t(sc)), half = _mm256_set1_epi16(64);
  uint64_t raster = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 32) {
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 16));
    if (magnitude) {  // |-32768| saturates to 32767, as the scalar form's
      v0 = _mm256_max_epi16(v0, _mm256_subs_epi16(zero, v0));
      v1 = _mm256_max_epi16(v1, _mm256_subs_epi16(zero, v1));
    }
    const __m256i l0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v0, scv), half), 7);
    const __m256i l1 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v1, scv), half), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + i), l0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + i + 16), l1);
    // The byte pack interleaves the lanes: elements 0-7, 16-23, 8-15, 24-31 -> in order.
    const __m256i eq = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(l0, zero), _mm256_cmpeq_epi16(l1, zero)), _MM_SHUFFLE(3, 1, 2, 0));
    raster |= uint64_t(~uint32_t(_mm256_movemask_epi8(eq))) << i;
  }
  return raster;
}

// The zigzag scan as byte shuffles: scan position p of output vector j (16
// positions, 8 a lane) comes from raster row r = element / 8 broadcast to both
// lanes; used marks the (j, r) pairs that take anything.
struct alignas(32) ScanShuffles {
  int8_t mask[4][8][32];
  bool used[4][8];
};
constexpr ScanShuffles makeScanShuffles() {
  // Raster element of each scan position: the diagonals u + v = d walked in
  // alternating directions.
  int order[64] = {};
  int p = 0;
  for (int d = 0; d < 15; ++d)
    for (int i = 0; i < 8; ++i) {
      const int v = d % 2 ? i : d - i, u = d - v;  // odd diagonals go down, even ones up
      if (u >= 0 && u < 8 && v >= 0 && v < 8) order[p++] = 8 * v + u;
    }
  ScanShuffles t{};
  for (int j = 0; j < 4; ++j)
    for (int r = 0; r < 8; ++r) {
      t.used[j][r] = false;
      for (int i = 0; i < 16; ++i) {
        const int e = order[16 * j + i];
        const int byte = 2 * (i % 8) + 16 * (i / 8);
        const bool here = e / 8 == r;
        t.mask[j][r][byte] = int8_t(here ? 2 * (e % 8) : -128);
        t.mask[j][r][byte + 1] = int8_t(here ? 2 * (e % 8) + 1 : -128);
        t.used[j][r] = t.used[j][r] || here;
      }
    }
  return t;
}
constexpr ScanShuffles kScan = makeScanShuffles();

TSR_AVX2 inline void scanOrder(const int16_t* raster, int16_t* scan) {
  __m256i rows[8];
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raster + 16 * k));
    rows[2 * k] = _mm256_permute4x64_epi64(v, _MM_SHUFFLE(1, 0, 1, 0));
    rows[2 * k + 1] = _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 2, 3, 2));
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    __m256i out = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
      if (kScan.used[j][r])
        out = _mm256_or_si256(out, _mm256_shuffle_epi8(rows[r], _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                                     kScan.mask[j][r]))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scan + 16 * j), out);
  }
}

// 0xFF in byte i of 32 where bit i of m is set.
TSR_AVX2 inline __m256i byteMask(uint32_t m) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                          3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(int64_t(0x8040201008040201ull));
  const __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(int32_t(m)), spread);
  return _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
}
// 32 levels (two vectors) as bytes min(level, 23) (negative ones, past the
// 16-bit range, as 23), in order.
TSR_AVX2 inline __m256i amplitudeBytes(__m256i l0, __m256i l1) {
  const __m256i top = _mm256_set1_epi16(23);
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_min_epu16(l0, top), _mm256_min_epu16(l1, top)),
                                  _MM_SHUFFLE(3, 1, 2, 0));
}
TSR_AVX2 inline __m256i lookup32(__m256i x, __m256i low, __m256i high) {
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(low, x), _mm256_shuffle_epi8(high, x),
                            _mm256_cmpgt_epi8(x, _mm256_set1_epi8(15)));
}

TSR_AVX2 inline uint64_t estimateScan(const int16_t* s, int sc, const uint8_t runZeroCost[32], int16_t* levels,
                               int* runZeroBits) {
  const __m256i zero = _mm256_setzero_si256(), scv = _mm256_set1_epi16(int16_t(sc)), half = _mm256_set1_epi16(64);
  __m256i l[4];
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16 * i));
    v = _mm256_max_epi16(v, _mm256_subs_epi16(zero, v));
    l[i] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v, scv), half), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + 16 * i), l[i]);
  }
  const __m256i z01 = _mm256_permute4x64_epi64(
      _mm256_packs_epi16(_mm256_cmpeq_epi16(l[0], zero), _mm256_cmpeq_epi16(l[1], zero)), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i z23 = _mm256_permute4x64_epi64(
      _mm256_packs_epi16(_mm256_cmpeq_epi16(l[2], zero), _mm256_cmpeq_epi16(l[3], zero)), _MM_SHUFFLE(3, 1, 2, 0));
  const uint64_t nz = ~(uint64_t(uint32_t(_mm256_movemask_epi8(z01))) |
                        (uint64_t(uint32_t(_mm256_movemask_epi8(z23))) << 32)) &
                      ~uint64_t(1);
  // Levels right after a non-zero level (or first in the scan) have run 0.
  const uint64_t run0 = nz & ((nz << 1) | 2);
  const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(runZeroCost)));
  const __m256i high =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(runZeroCost + 16)));
  const __m256i c01 = _mm256_and_si256(lookup32(amplitudeBytes(l[0], l[1]), low, high), byteMask(uint32_t(run0)));
  const __m256i c23 =
      _mm256_and_si256(lookup32(amplitudeBytes(l[2], l[3]), low, high), byteMask(uint32_t(run0 >> 32)));
  const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(c01, zero), _mm256_sad_epu8(c23, zero));
  const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  *runZeroBits = int(_mm_cvtsi128_si32(_mm_add_epi64(s2, _mm_unpackhi_epi64(s2, s2))));
  return nz;
}

TSR_AVX2 inline void runZeroCodes(const int16_t* levels, const uint8_t tables[3][32], uint64_t keep, uint16_t* codes,
                           uint16_t* lengths) {
  const __m256i laneBit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                                            0x4000, int16_t(0x8000));
  __m256i table[3][2];
#pragma GCC unroll 8
  for (int k = 0; k < 3; ++k)
    for (int h = 0; h < 2; ++h)
      table[k][h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tables[k] + 16 * h)));
  const __m256i highByte = _mm256_set1_epi16(int16_t(0xFF00)), lowByte = _mm256_set1_epi16(0xFF);
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 16) {
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + i));
    // |-32768| is 32768 as an unsigned lane, limited to 255 like the others.
    const __m256i a = _mm256_min_epu16(_mm256_abs_epi16(l), _mm256_set1_epi16(255));
    const __m256i index = _mm256_min_epu16(a, _mm256_set1_epi16(23));
    const __m256i x = _mm256_or_si256(index, _mm256_slli_epi16(index, 8));  // both bytes of a lane
    const __m256i code = _mm256_blendv_epi8(lookup32(x, table[0][0], table[0][1]), lookup32(x, table[1][0], table[1][1]),
                                            highByte);
    const __m256i escape = _mm256_and_si256(_mm256_cmpgt_epi16(a, _mm256_set1_epi16(22)), _mm256_slli_epi16(a, 1));
    const __m256i sign = _mm256_srli_epi16(l, 15);
    const __m256i kept = _mm256_cmpeq_epi16(
        _mm256_and_si256(_mm256_set1_epi16(int16_t(uint16_t(keep >> i))), laneBit), laneBit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i),
                        _mm256_and_si256(_mm256_or_si256(_mm256_or_si256(code, escape), sign), kept));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lengths + i),
                        _mm256_and_si256(_mm256_and_si256(lookup32(x, table[2][0], table[2][1]), lowByte), kept));
  }
}

TSR_AVX2 inline void joinCodes(const uint16_t* codes, const uint16_t* lengths, uint64_t* joined, uint64_t* joinedLengths) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), low32 = _mm256_set1_epi64x(0xFFFFFFFF);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + 16 * i));
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lengths + 16 * i));
    // Pairs of codes (the first in the low half of each 32-bit lane), then pairs of pairs.
    const __m256i n2 = _mm256_srli_epi32(n, 16);
    const __m256i c32 = _mm256_or_si256(_mm256_sllv_epi32(_mm256_and_si256(c, low16), n2), _mm256_srli_epi32(c, 16));
    const __m256i n32 = _mm256_add_epi32(_mm256_and_si256(n, low16), n2);
    const __m256i n4 = _mm256_srli_epi64(n32, 32);
    const __m256i c64 =
        _mm256_or_si256(_mm256_sllv_epi64(_mm256_and_si256(c32, low32), n4), _mm256_srli_epi64(c32, 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(joined + 4 * i), c64);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(joinedLengths + 4 * i),
                        _mm256_add_epi64(_mm256_and_si256(n32, low32), n4));
  }
}

struct Avx2 {
  static constexpr bool kRunZeroLanes = true;
  TSR_AVX2 static uint64_t quantiseInOrder(const int16_t* w, int sc, bool magnitude, int16_t* levels) {
    return quantiseRaster(w, sc, magnitude, levels);
  }
  TSR_AVX2 static void scanOrder(const int16_t* raster, int16_t* scan) { segment::scanOrder(raster, scan); }
  TSR_AVX2 static uint64_t estimateScan(const int16_t* s, int sc, const uint8_t runZeroCost[32], int16_t* levels,
                                        int* runZeroBits) {
    return segment::estimateScan(s, sc, runZeroCost, levels, runZeroBits);
  }
  TSR_SEGMENT_TARGET static int countBits(uint64_t v) { return __builtin_popcountll(v); }
  TSR_AVX2 static void runZeroCodes(const int16_t* levels, const uint8_t tables[3][32], uint64_t keep,
                                    uint16_t* codes, uint16_t* lengths) {
    segment::runZeroCodes(levels, tables, keep, codes, lengths);
  }
  TSR_AVX2 static void joinCodes(const uint16_t* codes, const uint16_t* lengths, uint64_t* joined,
                                 uint64_t* joinedLengths) {
    segment::joinCodes(codes, lengths, joined, joinedLengths);
  }
};

}  // namespace

void initAvx2(SegmentDsp& dsp) {
  dsp.pairCoefficients = &pairCoefficients;
  dsp.scanOrder = &scanOrder;
  fillSearchEntries<Avx2>(dsp);
}

}  // namespace tsr::compress::segment

#endif
