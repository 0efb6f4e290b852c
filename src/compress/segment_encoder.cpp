// Segment encoder: five macroblocks of the picture into the five video DIF
// blocks of one video segment.  Colour conversion, forward DCT, weighting,
// the QNO search against the segment's 2560 AC bits, class choice,
// quantisation, run/amplitude coding and the three passes of DV bit
// distribution (own area, macroblock, segment).
//
// A block's weighted values are put in zigzag order the first time the
// segment estimates or codes it, so every quantisation yields its levels and
// their non-zero mask in scan order.  The QNO search's estimates are kept per
// block and reciprocal step; the AVX2 level counts the levels with run 0 of a
// block in one vector pass and walks only those after a zero run, and codes a
// dense block through one 16-bit lane per scan position, joined into 64-bit
// pieces.  Every level gives the bytes of the scalar form.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <numeric>

#include "compress/compress.h"
#include "compress/encoder.h"
#include "platform/cpu.h"
#include "platform/platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tsr::enc {

const uint8_t StartClass[16] = {0, 3, 2, 2, 1, 1, 1, 1, 0, 2, 2, 2, 2, 2, 2, 1};

namespace {

constexpr int kRawCoefficientBytes = 5 * 8 * 64 * 2 + 16;
constexpr int kBitBudget = 2540;
constexpr int kSegmentBits = 5 * (6 * 68 + 2 * 52);
constexpr int kSpillBits = 8192;  // overflow of a macroblock
#if defined(__SSE2__)
constexpr bool kSimd = true;
#else
constexpr bool kSimd = false;
#endif

inline int16_t mulhi(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }
inline int16_t abs16(int16_t v) { return v == -32768 ? int16_t(32767) : int16_t(v < 0 ? -v : v); }
// 16-bit quantisation: (v * sc + 64) >> 7 with a 16-bit product and sum.
inline int16_t quant16(int16_t v, int sc) {
  int16_t prod = int16_t(uint16_t(int32_t(v) * sc));
  int16_t sum = int16_t(uint16_t(prod + 64));
  return int16_t(sum >> 7);
}

inline int zeroRunCost(int r) { return r == 0 ? 0 : r <= 2 ? 11 : r <= 6 ? 12 : 13; }

// Code table for the encoder: code with room for the sign bit, by (run, amplitude).
struct CodeTables {
  uint32_t bits[15][32];  // right-aligned code without sign
  uint8_t len[15][32];    // length without sign, 0 when the pair has no code
  // Estimated cost including sign of (run, amplitude) pairs without a table code:
  // zero-run code plus run-0 level code.
  uint8_t level0Cost[256];
  // Bits including sign of (run, amplitude), run 0..15 and amplitude 0..31: the
  // table code's, else the zero-run code's and the run-0 level code's.
  uint8_t cost[16][32];
  // Table codes with room for the sign (code << 1) and their lengths with the
  // sign (0: no table code), run 0..15 (run 15 has none).
  uint32_t signedCode[16][32];
  uint8_t signedLen[16][32];
  // The same codes by run 0..15 and signed level -32..31 (index level + 32),
  // sign included, as code << 5 | length (0: no table code).
  uint32_t levelCode[16][64];
  // Index of each reciprocal step 128 / step among the values it takes (19).
  uint8_t scSlot[129];
  // Reciprocal step 128 / step by QNO and class (0 where the step is undefined).
  uint8_t recipStep[16][4];
  // Smallest largest-|AC| that takes class 1..3 at a QNO: 64 steps of the class
  // for the classes up to the QNO's start class, else above any value.
  int32_t classFrom[16][4];
  // Estimated bits of a level with run 0 by min(amplitude, 23) (bytes 24..31 unused).
  uint8_t runZeroCost[32];
  // Codes of levels with run 0 by min(amplitude, 23), sign bit clear: low byte,
  // high byte, length; 23 stands for the level escape (its prefix, 16 bits).
  uint8_t runZeroCode[3][32];
  // reciprocal weights floor(65536 / weight) of the four weighting tables
  alignas(16) int16_t recip[4][64];
};

const CodeTables& codeTables() {
  static const CodeTables t = [] {
    CodeTables r{};
    for (int run = 0; run < 15; ++run)
      for (int a = 0; a < 32; ++a) {
        dv::VlcCode c = dv::lookupCode(run, a);
        r.bits[run][a] = c.bits;
        r.len[run][a] = uint8_t(c.length);
      }
    static const uint8_t lowCost[18] = {0, 3, 4, 5, 5, 6, 6, 7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9};
    for (int a = 0; a < 256; ++a) r.level0Cost[a] = a > 22 ? 16 : a >= 18 ? 10 : lowCost[a];
    for (int q = 0; q < 16; ++q)
      for (int cls = 0; cls < 4; ++cls) {
        const int step = dv::StepTable[q][cls];
        r.recipStep[q][cls] = uint8_t(step > 0 ? 128 / step : 0);
        r.classFrom[q][cls] = cls > 0 && cls <= StartClass[q] ? 64 * step : INT32_MAX;
      }
    bool used[129] = {};
    int slots = 0;
    for (int q = 1; q < 16; ++q)
      for (int cls = 0; cls < 4; ++cls)
        if (const int step = dv::StepTable[q][cls]; step > 0 && !used[128 / step]) {
          used[128 / step] = true;
          r.scSlot[128 / step] = uint8_t(slots++);  // 19 slots
        }
    for (int run = 0; run < 16; ++run)
      for (int a = 0; a < 32; ++a) {
        const bool coded = run < 15 && r.len[run][a];
        r.cost[run][a] = uint8_t(coded ? r.len[run][a] + 1 : zeroRunCost(run) + r.level0Cost[a]);
        r.signedCode[run][a] = coded ? r.bits[run][a] << 1 : 0;
        r.signedLen[run][a] = uint8_t(coded ? r.len[run][a] + 1 : 0);
        if (coded && a > 0) {
          r.levelCode[run][32 + a] = (r.signedCode[run][a] << 5) | r.signedLen[run][a];
          if (a < 32) r.levelCode[run][32 - a] = ((r.signedCode[run][a] | 1u) << 5) | r.signedLen[run][a];
        }
      }
    for (int a = 0; a < 24; ++a) {
      r.runZeroCost[a] = r.cost[0][a];
      const uint32_t code = a == 23 ? 0x7Fu << 9 : r.signedCode[0][a];
      r.runZeroCode[0][a] = uint8_t(code);
      r.runZeroCode[1][a] = uint8_t(code >> 8);
      r.runZeroCode[2][a] = uint8_t(a == 23 ? 16 : r.signedLen[0][a]);
    }
    for (int t = 0; t < 4; ++t)
      for (int e = 0; e < 64; ++e) {
        int w = dv::WeightTables[t][e];
        r.recip[t][e] = int16_t(w > 0 ? 65536 / w : 0);
      }
    return r;
  }();
  return t;
}

// Weights the AC elements of a transformed block in place:
// w = mulhi(coefficient << 5, floor(65536 / weight)); returns the largest |w|.
template <bool Simd>
int16_t weightBlock(int16_t* blk, const int16_t* recip) {
  const int16_t dc = blk[0];
  int16_t result = 0;
#if defined(__SSE2__)
  if constexpr (Simd) {
  const __m128i zero = _mm_setzero_si128();
  __m128i mx = zero;
  for (int i = 0; i < 64; i += 8) {
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(blk + i));
    __m128i w = _mm_mulhi_epi16(_mm_slli_epi16(v, 5), _mm_load_si128(reinterpret_cast<const __m128i*>(recip + i)));
    if (i == 0) w = _mm_insert_epi16(w, 0, 0);
    _mm_store_si128(reinterpret_cast<__m128i*>(blk + i), w);
    mx = _mm_max_epi16(mx, _mm_max_epi16(w, _mm_subs_epi16(zero, w)));
  }
  mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 8));
  mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 4));
  mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 2));
  result = int16_t(_mm_cvtsi128_si32(mx));
  } else
#endif
  {
    for (int el = 1; el < 64; ++el) {
      const int16_t w = mulhi(int16_t(uint16_t(uint16_t(blk[el]) << 5)), recip[el]);
      blk[el] = w;
      result = std::max(result, abs16(w));
    }
  }
  blk[0] = dc;
  return result;
}

// Eight pixels (B, G, R bytes, bpp apart) to eight luma samples and the four
// Cr and Cb samples of their pairs.
template <bool Simd>
inline void convertLine(const uint8_t* px, int bpp, int16_t* y, int16_t* cr, int16_t* cb) {
#if defined(__SSE2__)
  if constexpr (Simd) {
  // Four vectors of two pixels each as 16-bit B, G, R, x (x unused).
  const __m128i zero = _mm_setzero_si128();
  __m128i p01, p23, p45, p67;
  if (bpp == 4) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
    p01 = _mm_unpacklo_epi8(v0, zero), p23 = _mm_unpackhi_epi8(v0, zero);
    p45 = _mm_unpacklo_epi8(v1, zero), p67 = _mm_unpackhi_epi8(v1, zero);
  } else {
    // 24 bytes: pixels 0..4 from the first load, 3..7 from the second (bytes 8..23).
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 8));
    const __m128i low3 = _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1);
    // B0 G0 R0 B1 G1 R1 .. -> B0 G0 R0 . B1 G1 R1 .
    auto spread = [&](__m128i bytes) {
      const __m128i w = _mm_unpacklo_epi8(bytes, zero);
      return _mm_or_si128(_mm_and_si128(w, low3), _mm_andnot_si128(low3, _mm_slli_si128(w, 2)));
    };
    p01 = spread(v0);
    p23 = spread(_mm_srli_si128(v0, 6));
    p45 = spread(_mm_srli_si128(v1, 4));
    p67 = spread(_mm_srli_si128(v1, 10));
  }
  // Weighted sums of B, G, R per pixel, 16-bit (no sum reaches the limits).
  const __m128i ones = _mm_set1_epi16(1);
  auto dot = [&](int cr_, int cg, int cb_) {
    const __m128i k = _mm_set_epi16(0, int16_t(cr_), int16_t(cg), int16_t(cb_), 0, int16_t(cr_), int16_t(cg),
                                    int16_t(cb_));
    const __m128i lo = _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(p01, k), _mm_madd_epi16(p23, k)), ones);
    const __m128i hi = _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(p45, k), _mm_madd_epi16(p67, k)), ones);
    return _mm_packs_epi32(lo, hi);
  };
  const __m128i half = _mm_set1_epi16(64);
  auto mix = [&](int cr_, int cg, int cb_) { return _mm_srai_epi16(_mm_add_epi16(dot(cr_, cg, cb_), half), 7); };
  const __m128i luma = _mm_sub_epi16(mix(37, 71, 14), _mm_set1_epi16(122));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), luma);
  // Pair averages (a + b + 1) >> 1 through a multiply-add with ones.
  const __m128i one32 = _mm_set1_epi32(1);
  auto pairs = [&](__m128i v) {
    __m128i s = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, ones), one32), 1);
    return _mm_packs_epi32(s, s);
  };
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), pairs(mix(-19, -37, 56)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), pairs(mix(56, -47, -9)));
  } else
#endif
  {
    int cb1[8], cr1[8];
    for (int x = 0; x < 8; ++x, px += bpp) {
      const int B = px[0], G = px[1], R = px[2];
      y[x] = int16_t(((37 * R + 71 * G + 14 * B + 64) >> 7) - 122);
      cb1[x] = (-19 * R - 37 * G + 56 * B + 64) >> 7;
      cr1[x] = (56 * R - 47 * G - 9 * B + 64) >> 7;
    }
    for (int x = 0; x < 4; ++x) {
      cr[x] = int16_t((cr1[2 * x] + cr1[2 * x + 1] + 1) >> 1);
      cb[x] = int16_t((cb1[2 * x] + cb1[2 * x + 1] + 1) >> 1);
    }
  }
}

SegmentEncoder gEncoders[dv::kWorkerSlots];

// Weighting table index of block b in formatIndex.
inline int weightTable(int formatIndex, int b) { return (dv::is1080(formatIndex) ? 0 : 2) + (b < 4 ? 0 : 1); }

// Block areas inside a video DIF block.
inline int blockStart(int b) { return b < 7 ? 4 + 10 * b : 72; }
inline int acRoom(int b) { return b < 6 ? 68 : 52; }

// A block area as a bit string of up to 128 bits, most significant first:
// the DC, DCT mode and class (12 bits), then the area's AC bits.
struct AreaBits {
  uint64_t hi, lo;
  // ORs n <= 32 bits (left-aligned in v, the rest zero) in at bit position p.
  void put(int p, uint32_t v, int n) {
    const uint64_t w = uint64_t(v) << 32;
    if (p < 64) {
      hi |= w >> p;
      lo |= (w << 1) << (63 - p);  // the bits past hi's end (none when p + n <= 64)
    } else {
      lo |= w >> (p - 64);
    }
  }
};
inline uint64_t topBits64(int n) { return n <= 0 ? 0 : n >= 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> n); }
inline uint32_t topBits32(int n) { return n <= 0 ? 0 : n >= 32 ? ~0u : ~(~0u >> n); }
// The same for 1 <= n <= 32, without a branch.
inline uint32_t someTopBits32(int n) { return ~0u << (32 - n); }
// 32 bits of a left-aligned word string from bit position p (the word after
// p's word must exist).
inline uint32_t bitsAt(const uint32_t* words, int p) {
  const int sh = p & 31;
  const uint64_t pair = (uint64_t(words[p >> 5]) << 32) | words[(p >> 5) + 1];
  return uint32_t((pair << sh) >> 32);
}
inline void storeBigEndian64(uint8_t* d, uint64_t v) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
  std::memcpy(d, &v, 8);
#else
  for (int i = 0; i < 8; ++i) d[i] = uint8_t(v >> (56 - 8 * i));
#endif
}

// Scan-order bit masks of the raster elements, one table per byte of a raster mask.
struct ScanMasks {
  uint64_t byByte[8][256];
};
const ScanMasks& scanMasks() {
  static const ScanMasks t = [] {
    ScanMasks r{};
    int scanOf[64];
    for (int p = 0; p < 64; ++p) scanOf[dv::ZigZag[p]] = p;
    for (int k = 0; k < 8; ++k)
      for (int v = 0; v < 256; ++v)
        for (int bit = 0; bit < 8; ++bit)
          if (v & (1 << bit)) r.byByte[k][v] |= uint64_t(1) << scanOf[8 * k + bit];
    return r;
  }();
  return t;
}

// Levels of a block's weighted values (raster order) at reciprocal step sc:
// (v * sc + 64) >> 7 in 16 bits, of the magnitudes when magnitude is set.
// Returns the mask, in scan positions, of the AC levels that are not zero.
// The same in the order of the values given: the mask of the levels not zero,
// element 0 included.
template <int Level>
uint64_t quantiseInOrder(const int16_t* w, int sc, bool magnitude, int16_t* levels) {
  uint64_t raster = 0;
#if TSR_ENC_AVX2
  if constexpr (Level == kernels::kAvx2) {
    raster = avx2::quantiseRaster(w, sc, magnitude, levels);
  } else
#endif
#if defined(__SSE2__)
  if constexpr (Level >= kernels::kSse2) {
  const __m128i zero = _mm_setzero_si128(), scv = _mm_set1_epi16(int16_t(sc)), half = _mm_set1_epi16(64);
  for (int i = 0; i < 64; i += 16) {
    __m128i v0 = _mm_load_si128(reinterpret_cast<const __m128i*>(w + i));
    __m128i v1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w + i + 8));
    if (magnitude) {
      v0 = _mm_max_epi16(v0, _mm_subs_epi16(zero, v0));
      v1 = _mm_max_epi16(v1, _mm_subs_epi16(zero, v1));
    }
    __m128i l0 = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(v0, scv), half), 7);
    __m128i l1 = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(v1, scv), half), 7);
    _mm_store_si128(reinterpret_cast<__m128i*>(levels + i), l0);
    _mm_store_si128(reinterpret_cast<__m128i*>(levels + i + 8), l1);
    const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(l0, zero), _mm_cmpeq_epi16(l1, zero));
    raster |= uint64_t(uint16_t(~_mm_movemask_epi8(eq))) << i;
  }
  } else
#endif
  {
    for (int e = 0; e < 64; ++e) {
      const int16_t l = quant16(magnitude ? abs16(w[e]) : w[e], sc);
      levels[e] = l;
      if (l) raster |= uint64_t(1) << e;
    }
  }
  return raster;
}

template <int Level>
uint64_t quantiseBlock(const int16_t* w, int sc, bool magnitude, int16_t* levels) {
  const uint64_t raster = quantiseInOrder<Level>(w, sc, magnitude, levels) & ~uint64_t(1);  // the DC is not an AC level
  const ScanMasks& t = scanMasks();
  uint64_t scan = 0;
  for (int k = 0; k < 8; ++k) scan |= t.byByte[k][(raster >> (8 * k)) & 0xFF];
  return scan;
}

inline uint64_t quantiseAt(int level, const int16_t* w, int sc, bool magnitude, int16_t* levels) {
#if TSR_ENC_AVX2
  if (level == kernels::kAvx2) return quantiseBlock<kernels::kAvx2>(w, sc, magnitude, levels);
#endif
  return level ? quantiseBlock<kernels::kSse2>(w, sc, magnitude, levels)
               : quantiseBlock<kernels::kScalar>(w, sc, magnitude, levels);
}

// Levels of values in scan order; the mask of the AC levels not zero.
inline uint64_t quantiseScanAt(int level, const int16_t* s, int sc, bool magnitude, int16_t* levels) {
#if TSR_ENC_AVX2
  if (level == kernels::kAvx2) return quantiseInOrder<kernels::kAvx2>(s, sc, magnitude, levels) & ~uint64_t(1);
#endif
  return (level ? quantiseInOrder<kernels::kSse2>(s, sc, magnitude, levels)
                : quantiseInOrder<kernels::kScalar>(s, sc, magnitude, levels)) &
         ~uint64_t(1);
}

inline void scanOrderOf(int level, const int16_t* raster, int16_t* scan) {
#if TSR_ENC_AVX2
  if (level == kernels::kAvx2) return avx2::scanOrder(raster, scan);
#endif
  for (int p = 0; p < 64; ++p) scan[p] = raster[dv::ZigZag[p]];
}

inline int lowestBit(uint64_t v) { return __builtin_ctzll(v); }

// The first zeros of the zero runs among a block's AC levels nz (scan
// positions; the DC counts as a level).
inline uint64_t zeroRunStarts(uint64_t nz) {
  const uint64_t levels = nz | 1;
  return ~levels & (levels << 1);
}

// Weighted values of block (m, b) in scan order.
inline const int16_t* scanValues(SegmentEncoder& e, int m, int b) {
  int16_t* s = e.scanValues[m][b];
  if (!(e.scanned[m] & (1u << b))) {
    scanOrderOf(e.level, e.coefficients + (8 * m + b) * 64, s);
    e.scanned[m] |= uint8_t(1u << b);
  }
  return s;
}

inline int levelCost(const CodeTables& t, int r, unsigned a) {
  return (unsigned(r) | (a >> 1)) < 16 ? t.cost[r][a]  // run below 16 and amplitude below 32
                                       : zeroRunCost(r) + (a > 255 ? 16 : t.level0Cost[a]);
}

// Estimated bits of a block from its scan-order values s at step sc.
int scanBits(const CodeTables& t, int level, const int16_t* s, int sc, int16_t* levels) {
#if TSR_ENC_AVX2
  if (level == kernels::kAvx2) {
    // The levels with run 0 are counted in one vector pass; the others find
    // their run from the non-zero level before them.
    int runZero = 0;
    const uint64_t nz = avx2::estimateScan(s, sc, t.runZeroCost, levels, &runZero);
    int bits = 4 + runZero;
    // The k-th level after a zero run ends the k-th zero run (the DC counts
    // as a level), so its run is its distance from that run's first zero.
    uint64_t rest = nz & ~((nz << 1) | 2);
    for (uint64_t starts = zeroRunStarts(nz); rest; rest &= rest - 1, starts &= starts - 1) {
      const int p = lowestBit(rest);
      bits += levelCost(t, p - lowestBit(starts), unsigned(uint16_t(levels[p])));
    }
    return bits;
  }
#endif
  uint64_t nz = quantiseScanAt(level, s, sc, true, levels);
  int bits = 4;
  int prev = 0;
  while (nz) {
    const int p = lowestBit(nz);
    nz &= nz - 1;
    bits += levelCost(t, p - prev - 1, unsigned(uint16_t(levels[p])));
    prev = p;
  }
  return bits;
}

// The class walk of chooseClass: the steps grow with the class, so the class is
// the number of classes up to the start class whose 64 steps maxAC reaches.
inline int classOf(const CodeTables& t, int q, int maxAC) {
  const int32_t* from = t.classFrom[q];
  return int(maxAC >= from[1]) + int(maxAC >= from[2]) + int(maxAC >= from[3]);
}

// Cost of block (m, b) quantised at q, from the magnitudes of its levels.
int blockBits(const CodeTables& t, SegmentEncoder& e, int m, int b, int q) {
  const int sc = t.recipStep[q][classOf(t, q, e.maxAC[m][b])];
  int16_t* levels = e.levels;
  // No level can be non-zero when even the largest value rounds to 0.
  if (int(e.maxAC[m][b]) * sc < 64) return 4;
  const int slot = t.scSlot[sc];
  if (e.scKnown[m][b] & (1u << slot)) return e.scBits[m][b][slot];
  const int bits = scanBits(t, e.level, scanValues(e, m, b), sc, levels);
  e.scBits[m][b][slot] = int16_t(bits);
  e.scKnown[m][b] |= 1u << slot;
  return bits;
}

int macroblockBits(const CodeTables& t, SegmentEncoder& e, int m, int q) {
  int& cached = e.mbBits[m][q];
  if (cached < 0) {
    int sum = 0;
    for (int b = 0; b < 8; ++b) sum += blockBits(t, e, m, b, q);
    cached = sum;
  }
  return cached;
}

// Left-aligned bit writer over a block's code words.  A put stores the word
// in progress whether or not it is full and moves on by the words it filled,
// without a branch: dense blocks fill a word every two or three codes, which
// no predictor follows.  Only words that finish() would store are stored.
struct CodeWriter {
  uint32_t* out;
  uint64_t acc = 0;  // pending bits, left-aligned
  int pending = 0;   // below 32 between puts
  void put(uint32_t v, int n) {  // v right-aligned, 1 <= n <= 32
    acc |= uint64_t(v) << (64 - pending - n);
    pending += n;
    *out = uint32_t(acc >> 32);
    out += pending >> 5;
    acc <<= pending & 32;
    pending &= 31;
  }
  void finish() {
    if (pending > 0) *out = uint32_t(acc >> 32);
  }
};

// The code of a non-zero level after r zeros in at most two parts: the run's
// (runLength 0 when the table codes run and level together, or r is 0) and
// the level's.
struct LevelCode {
  uint32_t run = 0, level = 0;
  int runLength = 0, levelLength = 0;
};
inline LevelCode levelCodeOf(const CodeTables& t, int r, int level) {
  const unsigned li = unsigned(level + 32);  // 1..63 for levels -31..31
  const uint32_t code = (unsigned(r) | (li >> 2)) < 16 ? t.levelCode[r][li] : 0;
  LevelCode c;
  if (code & 31) {  // a table code
    c.level = code >> 5;
    c.levelLength = int(code & 31);
    return c;
  }
  const uint32_t sign = level < 0 ? 1u : 0u;
  const int a = std::min(level < 0 ? -level : level, 255);
  if (r > 0) {
    if (r <= 6) {
      c.run = t.bits[r - 1][0];
      c.runLength = t.len[r - 1][0];
    } else {
      c.run = (0x7Eu << 6) | uint32_t(r - 1);  // run escape
      c.runLength = 13;
    }
  }
  if (a <= 22) {
    c.level = (t.bits[0][a] << 1) | sign;
    c.levelLength = t.len[0][a] + 1;
  } else {
    c.level = (0x7Fu << 9) | (uint32_t(a) << 1) | sign;  // level escape
    c.levelLength = 16;
  }
  return c;
}

inline void putLevel(const CodeTables& t, CodeWriter& cw, int r, int level) {
  const LevelCode c = levelCodeOf(t, r, level);
  if (c.runLength) cw.put(c.run, c.runLength);
  cw.put(c.level, c.levelLength);
}

#if TSR_ENC_AVX2
__attribute__((target("popcnt"))) int countBits(uint64_t v) { return __builtin_popcountll(v); }
#endif

// Codes of the non-zero levels nz (scan positions) of levels and the end of
// block into words at a kernel level; returns their bits, and in last the scan
// position of the last level coded.
__attribute__((noinline)) int codeLevels(const CodeTables& t, int level, const int16_t* levels, uint64_t nz,
                                         uint32_t* words, int& last) {
  CodeWriter cw{words};
  int prev = 0;
#if TSR_ENC_AVX2
  // A block with many levels right after others (run 0): every position's
  // code gets a 16-bit lane, the run-0 ones made in one vector pass, those
  // after a zero run put in one by one (a code in two parts has its first in
  // the lane of the zero before it); the lanes are joined four at a time and
  // the 16 joined codes written.
  const uint64_t run0 = nz & ((nz << 1) | 2);
  if (level == kernels::kAvx2 && countBits(run0) >= 12) {
    alignas(32) uint16_t laneCode[64], laneLength[64];
    alignas(32) uint64_t joined[16], joinedLength[16];
    avx2::runZeroCodes(levels, t.runZeroCode, run0, laneCode, laneLength);
    for (uint64_t rest = nz & ~run0, starts = zeroRunStarts(nz); rest; rest &= rest - 1, starts &= starts - 1) {
      const int p = lowestBit(rest);
      const int r = p - lowestBit(starts);  // at least 1
      const LevelCode c = levelCodeOf(t, r, levels[p]);
      if (c.runLength) {  // the run's part in the lane of the zero before
        laneCode[p - 1] = uint16_t(c.run);
        laneLength[p - 1] = uint16_t(c.runLength);
      }
      laneCode[p] = uint16_t(c.level);
      laneLength[p] = uint16_t(c.levelLength);
    }
    avx2::joinCodes(laneCode, laneLength, joined, joinedLength);
    for (int i = 0; i < 16; ++i) {
      const int n = int(joinedLength[i]);
      if (n > 32) {
        cw.put(uint32_t(joined[i] >> 32), n - 32);
        cw.put(uint32_t(joined[i]), 32);
      } else if (n > 0) {
        cw.put(uint32_t(joined[i]), n);
      }
    }
    prev = 63 - __builtin_clzll(nz);
  } else
#endif
  {
    while (nz) {
      const int p = lowestBit(nz);
      nz &= nz - 1;
      putLevel(t, cw, p - prev - 1, levels[p]);
      prev = p;
    }
  }
  cw.put(0x6, 4);  // end of block
  const int bits = int(cw.out - words) * 32 + cw.pending;
  cw.finish();
  last = prev;
  return bits;
}

// Codes of block (m, b) at step sc, scan positions below the block's cut, into
// its code store; returns the bits including the end-of-block code.
__attribute__((always_inline)) inline int codeBlock(const CodeTables& t, SegmentEncoder& e, int m, int b, int sc) {
  uint64_t nz = 0;
  if (e.maxMB[m] > 0) {
    if (int(e.maxAC[m][b]) * sc >= 64) nz = quantiseScanAt(e.level, scanValues(e, m, b), sc, false, e.levels);
    const int cut = e.cut[m][b];
    if (cut < 64) nz &= (uint64_t(1) << cut) - 1;
  }
  if (nz) return e.codeBits[m][b] = codeLevels(t, e.level, e.levels, nz, e.codes[m][b], e.lastCoded[m][b]);
  e.codes[m][b][0] = 0x6u << 28;  // the end of block alone
  e.lastCoded[m][b] = 0;
  e.codeBits[m][b] = 4;
  return 4;
}

int codeMacroblock(const CodeTables& t, SegmentEncoder& e, int m) {
  const int q = std::min(e.qno[m], 15);
  if (e.maxMB[m] <= 0) {  // no AC energy: eight class-0 blocks of the end of block alone
    for (int b = 0; b < 8; ++b) {
      e.cls[m][b] = 0;
      e.codes[m][b][0] = 0x6u << 28;
      e.lastCoded[m][b] = 0;
      e.codeBits[m][b] = 4;
    }
    return 32;
  }
  int sum = 0;
  for (int b = 0; b < 8; ++b) {
    const int cls = classOf(t, q, e.maxAC[m][b]);
    e.cls[m][b] = cls;
    sum += codeBlock(t, e, m, b, t.recipStep[q][cls]);
  }
  return sum;
}

// The codes of a segment must fit its 2560 AC bits, or the decoder loses the
// ends of blocks.  When the chosen QNOs leave too many bits, the macroblocks
// with the lowest QNO are coarsened (at full quality), then the last coded
// coefficient of the block that reaches furthest in scan order is dropped,
// until the segment fits.
// Codes every block with scan positions below cut; returns the segment's bits.
int codeWithCut(const CodeTables& t, SegmentEncoder& e, int cut) {
  int total = 0;
  for (int m = 0; m < 5; ++m) {
    const int q = std::min(e.qno[m], 15);
    for (int b = 0; b < 8; ++b) {
      e.cut[m][b] = cut;
      total += codeBlock(t, e, m, b, t.recipStep[q][e.cls[m][b]]);
    }
  }
  return total;
}

void fitSegment(const CodeTables& t, SegmentEncoder& e, int total) {
  bool searched = false;
  while (total > kSegmentBits) {
    int m = -1;
    if (e.fullQuality) {
      for (int i = 0; i < 5; ++i)
        if (e.maxMB[i] > 0 && e.qno[i] < 15 && (m < 0 || e.qno[i] < e.qno[m])) m = i;
    }
    if (m >= 0) {
      ++e.qno[m];
      total -= std::accumulate(e.codeBits[m], e.codeBits[m] + 8, 0);
      total += codeMacroblock(t, e, m);
      continue;
    }
    if (!searched) {
      // Dropping levels from the far end of the scan one at a time passes through
      // "every block cut at the same position"; jump to the last such cut that
      // is still too long (the bits shrink as the cut moves down).
      searched = true;
      int fits = 1, tooLong = 64;  // 40 ends of blocks always fit
      while (tooLong - fits > 1) {
        const int mid = (fits + tooLong) / 2;
        (codeWithCut(t, e, mid) <= kSegmentBits ? fits : tooLong) = mid;
      }
      total = codeWithCut(t, e, tooLong);
      continue;
    }
    int bm = 0, bb = 0;
    for (int i = 0; i < 5; ++i)
      for (int b = 0; b < 8; ++b)
        if (e.lastCoded[i][b] > e.lastCoded[bm][bb]) bm = i, bb = b;
    if (e.lastCoded[bm][bb] == 0) break;  // only ends of blocks left (cannot happen: 160 bits)
    e.cut[bm][bb] = e.lastCoded[bm][bb];
    const int q = std::min(e.qno[bm], 15);
    total -= e.codeBits[bm][bb];
    total += codeBlock(t, e, bm, bb, t.recipStep[q][e.cls[bm][bb]]);
  }
}

// Bit string writer over words, most significant bit first, that keeps its
// pending bits in a 64-bit accumulator and never writes past its capacity.
struct SpillWriter {
  uint32_t* out;
  int capacity;
  uint64_t acc = 0;  // pending bits, left-aligned
  int pending = 0, written = 0;
  void put(uint32_t v, int n) {  // v left-aligned, its other bits zero, n <= 32
    if (n > capacity - written) {
      n = capacity - written;
      if (n <= 0) return;
      v &= topBits32(n);
    }
    acc |= uint64_t(v) << (32 - pending);
    pending += n;
    written += n;
    *out = uint32_t(acc >> 32);  // as CodeWriter: the word in progress, no branch
    out += pending >> 5;
    acc <<= pending & 32;
    pending &= 31;
  }
  // Bits [from, to) of a left-aligned word string.
  void copy(const uint32_t* words, int from, int to) {
    for (int p = from; p < to; p += 32) {
      const int take = std::min(32, to - p);
      put(bitsAt(words, p) & someTopBits32(take), take);
    }
  }
  // Ends the string with two zero words (bitsAt reads the word after a position).
  int finish() {
    out[0] = uint32_t(acc >> 32);
    out[1] = 0;
    out[2] = 0;
    return written;
  }
};

// Bits [from, from + count) of a left-aligned word string into an area at bit at.
inline void copyInto(AreaBits& area, int at, const uint32_t* words, int from, int count) {
  for (; count > 0; at += 32, from += 32, count -= 32) {
    const int take = std::min(32, count);
    area.put(at, bitsAt(words, from) & someTopBits32(take), take);
  }
}

// The five video DIF blocks of segment (c, a, k) from the coded blocks: IDs and
// quantisation bytes, then the three passes of the bit distribution (each
// block's own area; the free room of a macroblock's blocks from its overflow;
// the segment's free room from the overflows of all five in turn).  The areas
// are put together as bit strings and written once at the end.
void writeSegmentBlocks(SegmentEncoder& e, int c, int a, int k, uint8_t* frame) {
  static constexpr int kRoom[8] = {68, 68, 68, 68, 68, 68, 52, 52};
  const int fi = e.formatIndex;
  AreaBits areas[5][8];
  int fill[5][8];  // AC bits used of every block area
  uint8_t* blocks[5];
  int end[5], read[5];
  uint64_t open = 0;  // blocks (bit 8m + b) whose areas have AC room left
  for (int m = 0; m < 5; ++m) {
    const dv::DifLocation& loc = dv::difLocation(fi, c, a, m, k);
    const int q = std::min(e.qno[m], 15);
    uint8_t* d = frame + loc.offset;
    blocks[m] = d;
    d[0] = 0x9F;
    d[1] = difIdByte1(loc.sequence, c);
    d[2] = uint8_t(loc.block);
    d[3] = uint8_t(q);
    SpillWriter spill{e.spill[m], kSpillBits};
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) {
      const int16_t* w = e.coefficients + (8 * m + b) * 64;
      const int dc = std::clamp(w[0] / 4, -255, 255);
      const unsigned header = ((unsigned(dc) & 0x1FF) << 3) | unsigned(e.cls[m][b]);  // DCT mode 0
      const int room = kRoom[b];
      // Pass 1: the block's own area; what does not fit goes to the macroblock's overflow.
      const uint32_t* words = e.codes[m][b];
      const int n = e.codeBits[m][b];
      AreaBits& ar = areas[m][b];
      if (n == 4) {  // the end of block alone (most blocks)
        ar.hi = (uint64_t(header) << 52) | (uint64_t(0x6) << 48);
        ar.lo = 0;
        fill[m][b] = 4;
        open |= uint64_t(1) << (8 * m + b);
        continue;
      }
      const int own = std::min(n, room);
      const uint64_t first = ((uint64_t(words[0]) << 32) | words[1]) & topBits64(own);
      ar.hi = (uint64_t(header) << 52) | (first >> 12);
      // AC bits 52..67 (words[2] holds bits 64..95)
      ar.lo = ((first << 52) | ((uint64_t(words[2]) << 20) & topBits64(own - 52))) & topBits64(own - 52);
      if (n > room) spill.copy(words, room, n);
      fill[m][b] = own;
      if (own < room) open |= uint64_t(1) << (8 * m + b);
    }
    end[m] = spill.finish();
    read[m] = 0;
  }
  // Pass 2: free room of each macroblock's blocks from its own overflow (the
  // blocks with room visited by their bits, in block order).
  for (int m = 0; m < 5; ++m)
    for (uint64_t rest = open & (uint64_t(0xFF) << (8 * m)); rest && read[m] < end[m]; rest &= rest - 1) {
      const int b = __builtin_ctzll(rest) - 8 * m;
      const int take = std::min(kRoom[b] - fill[m][b], end[m] - read[m]);
      copyInto(areas[m][b], 12 + fill[m][b], e.spill[m], read[m], take);
      fill[m][b] += take;
      read[m] += take;
      if (fill[m][b] == kRoom[b]) open &= ~(uint64_t(1) << (8 * m + b));
    }
  // Pass 3: remaining free room of the segment from the chain of all five.
  int source = 0;
  while (source < 5 && read[source] >= end[source]) ++source;
  for (uint64_t rest = open; rest && source < 5; rest &= rest - 1) {
    const int m = __builtin_ctzll(rest) / 8, b = __builtin_ctzll(rest) % 8;
    while (fill[m][b] < kRoom[b]) {
      const int take = std::min(kRoom[b] - fill[m][b], end[source] - read[source]);
      copyInto(areas[m][b], 12 + fill[m][b], e.spill[source], read[source], take);
      fill[m][b] += take;
      read[source] += take;
      while (source < 5 && read[source] >= end[source]) ++source;
      if (source == 5) break;
    }
  }
  for (int m = 0; m < 5; ++m)
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) {
      uint8_t* area = blocks[m] + blockStart(b);
      storeBigEndian64(area, areas[m][b].hi);
      if (kRoom[b] > 52) {
        area[8] = uint8_t(areas[m][b].lo >> 56);
        area[9] = uint8_t(areas[m][b].lo >> 48);
      }
    }
}

}  // namespace

namespace kernels {
int levelOf(unsigned cpuFlags) {
#if TSR_ENC_AVX2
  if (cpuFlags & platform::kCpuAvx2) return kAvx2;
#endif
  return kSimd && (cpuFlags & platform::kCpuSse2) ? int(kSse2) : int(kScalar);
}

namespace {
// The level asked for where the processor and the mask offer it, else the scalar one.
int offered(int level) { return level <= levelOf(platform::cpuFlags()) ? level : int(kScalar); }
}  // namespace

void convertLine(int level, const uint8_t* px, int bpp, int16_t* y, int16_t* cr, int16_t* cb) {
  offered(level) >= kSse2 ? tsr::enc::convertLine<kSimd>(px, bpp, y, cr, cb)
                          : tsr::enc::convertLine<false>(px, bpp, y, cr, cb);
}
int16_t weightBlock(int level, int16_t* blk, const int16_t* recip) {
  return offered(level) >= kSse2 ? tsr::enc::weightBlock<kSimd>(blk, recip) : tsr::enc::weightBlock<false>(blk, recip);
}
uint64_t quantiseBlockAt(int level, const int16_t* w, int sc, bool magnitude, int16_t* levels) {
  return quantiseAt(offered(level), w, sc, magnitude, levels);
}
const int16_t* reciprocalWeights(int table) { return codeTables().recip[table]; }
void scanOrderAt(int level, const int16_t* raster, int16_t* scan) { scanOrderOf(offered(level), raster, scan); }
int codeBlockAt(int level, const int16_t* scan, int sc, uint32_t words[33]) {
  level = offered(level);
  alignas(16) int16_t levels[64];
  const uint64_t nz = quantiseScanAt(level, scan, sc, false, levels);
  int last = 0;
  if (nz) return codeLevels(codeTables(), level, levels, nz, words, last);
  words[0] = 0x6u << 28;
  return 4;
}
int blockBitsAt(int level, const int16_t* scan, int sc) {
  alignas(16) int16_t levels[64];
  return scanBits(codeTables(), offered(level), scan, sc, levels);
}

void pairCoefficients(int level, const uint8_t* const rows[8], int bpp, const int16_t* recipLuma,
                      const int16_t* recipChroma, int16_t* y0, int16_t* y1, int16_t* cr, int16_t* cb,
                      int16_t maxAC[4]) {
#if TSR_ENC_AVX2
  if (level == kAvx2) {
    avx2::pairCoefficients(rows, bpp, recipLuma, recipChroma, y0, y1, cr, cb, maxAC);
    return;
  }
#endif
  const bool simd = level == kSse2 && kSimd;
  for (int i = 0; i < 8; ++i) {
    simd ? tsr::enc::convertLine<kSimd>(rows[i], bpp, y0 + 8 * i, cr + 8 * i, cb + 8 * i)
         : tsr::enc::convertLine<false>(rows[i], bpp, y0 + 8 * i, cr + 8 * i, cb + 8 * i);
    simd ? tsr::enc::convertLine<kSimd>(rows[i] + 8 * bpp, bpp, y1 + 8 * i, cr + 8 * i + 4, cb + 8 * i + 4)
         : tsr::enc::convertLine<false>(rows[i] + 8 * bpp, bpp, y1 + 8 * i, cr + 8 * i + 4, cb + 8 * i + 4);
  }
  int16_t* blocks[4] = {y0, y1, cr, cb};
  for (int n = 0; n < 4; ++n) {
    const int16_t* recip = n < 2 ? recipLuma : recipChroma;
    if (simd) {
      forwardDct(blocks[n]);
      maxAC[n] = tsr::enc::weightBlock<kSimd>(blocks[n], recip);
    } else {
      forwardDctScalar(blocks[n]);
      maxAC[n] = tsr::enc::weightBlock<false>(blocks[n], recip);
    }
  }
}
}  // namespace kernels

int chooseClass(int q, int maxAC) { return classOf(codeTables(), q, maxAC); }

SegmentEncoder::SegmentEncoder() = default;
SegmentEncoder::~SegmentEncoder() { platform::release(rawCoefficients); }

SegmentEncoder& segmentEncoder(int slot) { return gEncoders[slot]; }

void resetEncoderState() {
  for (auto& e : gEncoders) {
    for (int& q : e.carriedQno) q = 1;
    e.fullQuality = 1;
  }
  encoderTimecode() = EncoderTimecode{};
  channelPairToggle() = 0;
}

void prepare(SegmentEncoder& e, int flip, int height, int width, int bytesPerPixel, int formatIndex,
             int fullQuality) {
  e.flip = flip;
  e.height = height;
  e.width = width;
  e.bytesPerPixel = bytesPerPixel;
  e.formatIndex = formatIndex;
  e.fullQuality = fullQuality;
  e.level = kernels::levelOf(platform::cpuFlags());
}

namespace {
bool haveCoefficients(SegmentEncoder& e) {
  if (!e.coefficients) {
    e.rawCoefficients = platform::allocate(kRawCoefficientBytes);
    if (!e.rawCoefficients) return false;
    e.coefficients = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(e.rawCoefficients) + 15) &
                                                ~uintptr_t(15));
  }
  return true;
}
}  // namespace

bool loadSegment(SegmentEncoder& e, int c, int a, int k, const uint8_t* picture) {
  if (!haveCoefficients(e)) return false;
  const CodeTables& t = codeTables();
  const int fi = e.formatIndex;
  const int bpp = e.bytesPerPixel;
  const size_t pitch = size_t(e.width) * bpp;
  const int16_t* recipLuma = t.recip[weightTable(fi, 0)];
  const int16_t* recipChroma = t.recip[weightTable(fi, 4)];
  for (int m = 0; m < 5; ++m) {
    const dv::PicturePosition& pos = dv::picturePosition(fi, c, m, a, k);
    int16_t* mb = e.coefficients + 8 * m * 64;
    const bool halfRow = dv::is1080(fi) && pos.y >= 1072;
    // Two pairs of luma blocks side by side: (0, 1) with Cr 4 and Cb 6, (2, 3)
    // with Cr 5 and Cb 7; the pairs lie one above the other, or (at the foot of
    // a 1080-line picture, 8 rows high) one after the other.
    for (int p = 0; p < 2; ++p) {
      const int xb = halfRow ? 2 * pos.x + 16 * p : pos.x;
      const int yb = halfRow ? pos.y : pos.y + 8 * p;
      const uint8_t* rows[8];
      const uint8_t* column = picture + size_t(xb) * bpp;
      if (yb + 8 <= e.height) {
        const ptrdiff_t step = e.flip ? -ptrdiff_t(pitch) : ptrdiff_t(pitch);
        const uint8_t* r = column + size_t(e.flip ? e.height - 1 - yb : yb) * pitch;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i, r += step) rows[i] = r;
      } else {
        for (int i = 0; i < 8; ++i) {
          // Rows past the picture's end repeat its last row.
          const int row = std::min(yb + i, e.height - 1);
          rows[i] = column + size_t(e.flip ? e.height - 1 - row : row) * pitch;
        }
      }
      int16_t mx[4];
      kernels::pairCoefficients(e.level, rows, bpp, recipLuma, recipChroma, mb + 2 * p * 64, mb + (2 * p + 1) * 64,
                                mb + (4 + p) * 64, mb + (6 + p) * 64, mx);
      e.maxAC[m][2 * p] = mx[0];
      e.maxAC[m][2 * p + 1] = mx[1];
      e.maxAC[m][4 + p] = mx[2];
      e.maxAC[m][6 + p] = mx[3];
    }
    int16_t mbMax = 0;
    for (int b = 0; b < 8; ++b) mbMax = std::max(mbMax, e.maxAC[m][b]);
    e.maxMB[m] = mbMax;
  }
  for (auto& row : e.mbBits)
    for (int& v : row) v = -1;
  std::memset(e.scKnown, 0, sizeof e.scKnown);
  std::memset(e.scanned, 0, sizeof e.scanned);
  return true;
}

int estimateSegmentBits(SegmentEncoder& e, const int qnos[5]) {
  const CodeTables& t = codeTables();
  int bits = 0;
  for (int m = 0; m < 5; ++m)
    if (e.maxMB[m] > 0) bits += macroblockBits(t, e, m, std::min(qnos[m], 15));
  return bits;
}

namespace {
// Whether estimateSegmentBits (qnos) exceeds limit.  Every block adds a
// non-negative count, so the sum stops once past the limit: the macroblocks
// already estimated at their QNO first, then the others block by block (their
// blocks' estimates are kept by step as they are made).
bool segmentBitsAbove(const CodeTables& t, SegmentEncoder& e, const int qnos[5], int limit) {
  int bits = 0;
  int open[5], opened = 0;
  for (int m = 0; m < 5; ++m) {
    if (e.maxMB[m] <= 0) continue;
    const int cached = e.mbBits[m][std::min(qnos[m], 15)];
    if (cached >= 0)
      bits += cached;
    else
      open[opened++] = m;
  }
  if (bits > limit) return true;
  for (int i = 0; i < opened; ++i) {
    const int m = open[i], q = std::min(qnos[m], 15);
    int sum = 0;
    for (int b = 0; b < 8; ++b) {
      sum += blockBits(t, e, m, b, q);
      if (bits + sum > limit) return true;
    }
    e.mbBits[m][q] = sum;
    bits += sum;
  }
  return false;
}
}  // namespace

void chooseQnos(SegmentEncoder& e) {
  int* q = e.qno;
  for (int m = 0; m < 5; ++m) q[m] = e.carriedQno[m];
  if (!e.fullQuality) {
    for (int m = 0; m < 5; ++m) q[m] = 9;
  } else {
    bool first = true;
    int p = 0;
    // Raise: two macroblocks in cyclic order; false when a QNO passed 15.
    auto raise = [&]() {
      for (int n = 0; n < 2; ++n) {
        int t = q[p];
        q[p] = t + 1;
        if (t >= 15) return false;
        p = (p + 1) % 5;
      }
      return true;
    };
    const CodeTables& t = codeTables();
    for (;;) {
      if (first) {
        if (!segmentBitsAbove(t, e, q, kBitBudget - 1)) {
          int best = 0;
          for (int m = 1; m < 5; ++m)
            if (q[m] > q[best]) best = m;
          if (q[best] <= 1) break;
          --q[best];
        } else {
          first = false;
          if (!raise()) break;
        }
      } else {
        if (!segmentBitsAbove(t, e, q, kBitBudget)) break;
        if (!raise()) break;
      }
    }
  }
  // A QNO above 15 codes as 15, and every value above 15 leads the next segment's
  // search the same way as 16 does; keeping 16 stops the carried value from
  // climbing by one per over-full segment (and the next picture from walking
  // all of it back down).
  for (int m = 0; m < 5; ++m) e.carriedQno[m] = std::min(q[m], 16);
}

void prefetchSegment(const SegmentEncoder& e, int c, int a, int k, const uint8_t* picture) {
#if defined(__SSE2__)
  const int fi = e.formatIndex;
  const int lastRow = fi == 3 ? (c == 0 ? 11 : 10) : 9;
  if (a > lastRow) return;
  const size_t pitch = size_t(e.width) * e.bytesPerPixel;
  for (int m = 0; m < 5; ++m) {
    const dv::PicturePosition& pos = dv::picturePosition(fi, c, m, a, k);
    const bool halfRow = dv::is1080(fi) && pos.y >= 1072;
    const int x = halfRow ? 2 * pos.x : pos.x, rows = halfRow ? 8 : 16, bytes = (halfRow ? 32 : 16) * e.bytesPerPixel;
    // Rows past the picture's end repeat its last row: only the rows inside it
    // are fetched (the last one at least).
    const int first = std::min(pos.y, e.height - 1);
    const int inside = std::max(1, std::min(rows, e.height - first));
    const uint8_t* p = picture + size_t(e.flip ? e.height - 1 - first : first) * pitch + size_t(x) * e.bytesPerPixel;
    const ptrdiff_t step = e.flip ? -ptrdiff_t(pitch) : ptrdiff_t(pitch);
    for (int i = 0; i < inside; ++i, p += step) {
      _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
      if (bytes > 64) _mm_prefetch(reinterpret_cast<const char*>(p + 64), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(p + bytes - 1), _MM_HINT_T0);
    }
  }
#endif
}

namespace {
// The five macroblocks' overflow buffers, cleared (made on first use).
void allocateOverflow(SegmentEncoder& e) {
  for (int i = 0; i < 5; ++i)
    if (!e.bits.allocateBuffer(i, 8192)) ++e.refusedBuffers;
}
}  // namespace

void reserveStorage(SegmentEncoder& e) {
  allocateOverflow(e);
  haveCoefficients(e);
}

bool beginSegment(SegmentEncoder& e, int c, int a, int k, const uint8_t* picture) {
  const dv::SegmentBitBuffers& bb = e.bits;
  allocateOverflow(e);
  bool storage = true;
  for (int i = 0; i < 5; ++i) storage = storage && bb.hasStorage(i);
  return storage && loadSegment(e, c, a, k, picture);
}

void codeSegment(SegmentEncoder& e) {
  chooseQnos(e);
  for (auto& row : e.cut)
    for (int& v : row) v = 64;
  const CodeTables& t = codeTables();
  int total = 0;
  for (int m = 0; m < 5; ++m) total += codeMacroblock(t, e, m);
  if (total > kSegmentBits) {
    fitSegment(t, e, total);
    for (int m = 0; m < 5; ++m) e.carriedQno[m] = std::min(e.qno[m], 16);
  }
}

void encodeSegment(SegmentEncoder& e, int c, int a, int k, uint8_t* frame, const uint8_t* picture) {
  if (!beginSegment(e, c, a, k, picture)) {
    // Without working storage the segment is written empty (mid grey), so the
    // frame stays decodable; the next segment tries again.
    writeEmptySegment(frame, e.formatIndex, c, a, k);
    return;
  }
  prefetchSegment(e, c, k == 26 ? a + 1 : a, k == 26 ? 0 : k + 1, picture);
  codeSegment(e);
  writeSegment(e, c, a, k, frame);
}

void writeSegment(SegmentEncoder& e, int c, int a, int k, uint8_t* frame) {
  writeSegmentBlocks(e, c, a, k, frame);
  dv::SegmentBitBuffers& bb = e.bits;
  for (int i = 0; i < 5; ++i) bb.releaseBuffer(i);
}

}  // namespace tsr::enc
