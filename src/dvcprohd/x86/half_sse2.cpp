// SSE2 kernels of the half-resolution decoder: an inverse DCT that skips the
// row transforms of all-zero coefficient rows, the finished pixels of a luma
// block pair, and the block writer that repeats them along the output rows.
// Each gives the bytes of the scalar writer.
#include <cstring>

#include "dvcprohd/half_dsp.h"
#include "dvcprohd/idct_dsp.h"
#include "platform/platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dvcprohd/x86/half_rows.h"
#include "dvcprohd/x86/idct_sse2_passes.h"
#define TSR_HALF_SSE2 1
#endif
// 32-bit Windows keeps the stack 4-byte aligned; the kernels realign it for
// their 128-bit spills.
#if defined(__i386__)
#define TSR_REALIGN __attribute__((force_align_arg_pointer))
#else
#define TSR_REALIGN
#endif

namespace tsr::dv::half {

#if TSR_HALF_SSE2
namespace {

using namespace rows;

// Blocks with a coefficient below row 0: every row through the row transform,
// except rows 4..7 when they are all zero (their results are 0).
__attribute__((target("sse2"), noinline)) TSR_REALIGN void denseInverseDct(__m128i* p) {
  __m128i R[8];
  R[0] = idct::rowPass(_mm_load_si128(p + 0), 0, idct::kRowRounder[0]);
  R[1] = idct::rowPass(_mm_load_si128(p + 1), 1, idct::kRowRounder[1]);
  R[2] = idct::rowPass(_mm_load_si128(p + 2), 2, idct::kRowRounder[2]);
  R[3] = idct::rowPass(_mm_load_si128(p + 3), 3, idct::kRowRounder[3]);
  const __m128i x4 = _mm_load_si128(p + 4), x5 = _mm_load_si128(p + 5), x6 = _mm_load_si128(p + 6),
                x7 = _mm_load_si128(p + 7);
  if (idct::allZero(_mm_or_si128(_mm_or_si128(x4, x5), _mm_or_si128(x6, x7)))) {
    R[4] = R[5] = R[6] = R[7] = _mm_setzero_si128();
  } else {
    R[4] = idct::rowPass(x4, 0, idct::kRowRounder[4]);
    R[5] = idct::rowPass(x5, 3, idct::kRowRounder[5]);
    R[6] = idct::rowPass(x6, 2, idct::kRowRounder[6]);
    R[7] = idct::rowPass(x7, 1, idct::kRowRounder[7]);
  }
  idct::columnPass(R, p);
}

// A zero row transforms to its rounder >> 11: 32 for row 0, 1 for rows 1 and
// 2, 0 below.  With rows 1..7 zero the column transform reduces to (saturating
// throughout; every product of a tangent with 0 or 1 is 0):
//   rows 1, 2, 5, 6: R0 >> 6;  rows 3, 4: (R0 - 1) >> 6;
//   row 0: ((R0 + 1) + 1) >> 6;  row 7: ((R0 + 1) - 1) >> 6.
__attribute__((target("sse2"))) TSR_REALIGN void sparseInverseDctSse2(int16_t* block) {
  __m128i* p = reinterpret_cast<__m128i*>(block);
  const __m128i rest = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(_mm_load_si128(p + 1), _mm_load_si128(p + 2)),
                   _mm_or_si128(_mm_load_si128(p + 3), _mm_load_si128(p + 4))),
      _mm_or_si128(_mm_or_si128(_mm_load_si128(p + 5), _mm_load_si128(p + 6)), _mm_load_si128(p + 7)));
  if (!idct::allZero(rest)) {
    denseInverseDct(p);
    return;
  }
  const __m128i R0 = idct::rowPass(_mm_load_si128(p), 0, idct::kRowRounder[0]);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i A0 = _mm_adds_epi16(R0, one);
  const __m128i mid = _mm_srai_epi16(R0, 6);
  const __m128i lowMid = _mm_srai_epi16(_mm_subs_epi16(R0, one), 6);
  _mm_store_si128(p + 0, _mm_srai_epi16(_mm_adds_epi16(A0, one), 6));
  _mm_store_si128(p + 7, _mm_srai_epi16(_mm_subs_epi16(A0, one), 6));
  _mm_store_si128(p + 1, mid);
  _mm_store_si128(p + 2, mid);
  _mm_store_si128(p + 5, mid);
  _mm_store_si128(p + 6, mid);
  _mm_store_si128(p + 3, lowMid);
  _mm_store_si128(p + 4, lowMid);
}

// The eight headers as big-endian 16-bit words (every area starts at an even
// offset), turned into numbers all at once.
TSR_REALIGN __attribute__((target("sse2"))) unsigned headersSse2(const uint8_t* dif, int16_t* blk) {
  auto word = [dif](int b) {
    uint16_t w;
    std::memcpy(&w, dif + blockArea(b), 2);
    return int(w);
  };
  __m128i w = _mm_cvtsi32_si128(word(0));
  w = _mm_insert_epi16(w, word(1), 1);
  w = _mm_insert_epi16(w, word(2), 2);
  w = _mm_insert_epi16(w, word(3), 3);
  w = _mm_insert_epi16(w, word(4), 4);
  w = _mm_insert_epi16(w, word(5), 5);
  w = _mm_insert_epi16(w, word(6), 6);
  w = _mm_insert_epi16(w, word(7), 7);
  const __m128i h = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
  const __m128i dc = _mm_slli_epi16(_mm_srai_epi16(h, 7), 2);
  blk[0] = static_cast<int16_t>(_mm_extract_epi16(dc, 0));
  blk[64] = static_cast<int16_t>(_mm_extract_epi16(dc, 1));
  blk[128] = static_cast<int16_t>(_mm_extract_epi16(dc, 2));
  blk[192] = static_cast<int16_t>(_mm_extract_epi16(dc, 3));
  blk[256] = static_cast<int16_t>(_mm_extract_epi16(dc, 4));
  blk[320] = static_cast<int16_t>(_mm_extract_epi16(dc, 5));
  blk[384] = static_cast<int16_t>(_mm_extract_epi16(dc, 6));
  blk[448] = static_cast<int16_t>(_mm_extract_epi16(dc, 7));
  const __m128i end = _mm_cmpeq_epi16(_mm_and_si128(h, _mm_set1_epi16(0x0F)), _mm_set1_epi16(0x06));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(end, end))) & 0xFF;
}

// Sums of the four 2 x 2 luma quads of a row pair of two blocks: lanes 0..3
// from block y0, 4..7 from y1, each (sum of four) >> 2.  The samples lie in
// -512..511, so 32-bit pair sums give the 16-bit result.
inline __m128i quadLuma(const int16_t* y0, const int16_t* y1, int r) {
  const __m128i* a = reinterpret_cast<const __m128i*>(y0 + 8 * r);
  const __m128i* b = reinterpret_cast<const __m128i*>(y1 + 8 * r);
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i sa = _mm_madd_epi16(_mm_add_epi16(_mm_load_si128(a), _mm_load_si128(a + 1)), ones);
  const __m128i sb = _mm_madd_epi16(_mm_add_epi16(_mm_load_si128(b), _mm_load_si128(b + 1)), ones);
  return _mm_srai_epi16(_mm_packs_epi32(sa, sb), 2);
}
// Vertical average of a chroma row pair (all eight columns: both blocks' halves).
inline __m128i pairChroma(const int16_t* c, int r) {
  const __m128i* a = reinterpret_cast<const __m128i*>(c + 8 * r);
  return _mm_srai_epi16(_mm_add_epi16(_mm_load_si128(a), _mm_load_si128(a + 1)), 1);
}

// Units of eight samples (luma averages L, chroma vr, vb): lanes 0..3 in
// `first`, 4..7 in `second`.
inline void rgbConvert(__m128i L, __m128i vr, __m128i vb, __m128i& first, __m128i& second) {
  const __m128i kB = _mm_set_epi16(75, 129, 75, 129, 75, 129, 75, 129);
  const __m128i kR = _mm_set_epi16(75, 102, 75, 102, 75, 102, 75, 102);
  const __m128i kG = _mm_set_epi16(-52, 75, -52, 75, -52, 75, -52, 75);
  const __m128i yp = _mm_add_epi16(_mm_srai_epi16(_mm_mullo_epi16(L, _mm_set1_epi16(29)), 5), _mm_set1_epi16(112));
  const __m128i B = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(vb, yp), kB), 6),
                                    _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(vb, yp), kB), 6));
  const __m128i R = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(vr, yp), kR), 6),
                                    _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(vr, yp), kR), 6));
  const __m128i Gp = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(yp, vr), kG),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(yp, vr), kG));
  const __m128i G = _mm_srai_epi16(_mm_adds_epi16(_mm_mullo_epi16(vb, _mm_set1_epi16(-25)), Gp), 6);
  const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(B, B), _mm_packus_epi16(G, G));
  const __m128i rz = _mm_unpacklo_epi8(_mm_packus_epi16(R, R), _mm_setzero_si128());
  first = _mm_unpacklo_epi16(bg, rz);
  second = _mm_unpackhi_epi16(bg, rz);
}
inline void yuy2Convert(__m128i L, __m128i vr, __m128i vb, __m128i& first, __m128i& second) {
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i yb = _mm_packus_epi16(_mm_add_epi16(L, bias), _mm_add_epi16(L, bias));
  const __m128i ycb = _mm_unpacklo_epi8(yb, _mm_packus_epi16(_mm_add_epi16(vb, bias), _mm_add_epi16(vb, bias)));
  const __m128i ycr = _mm_unpacklo_epi8(yb, _mm_packus_epi16(_mm_add_epi16(vr, bias), _mm_add_epi16(vr, bias)));
  first = _mm_unpacklo_epi16(ycb, ycr);
  second = _mm_unpackhi_epi16(ycb, ycr);
}

// Row pair i of a luma block pair as units: lanes of `first` for block y0,
// of `second` for y1.
inline void rgbUnits(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb, int i,
                     __m128i& first, __m128i& second) {
  rgbConvert(quadLuma(y0, y1, 2 * i), pairChroma(cr, 2 * i), pairChroma(cb, 2 * i), first, second);
}
inline void yuy2Units(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb, int i,
                      __m128i& first, __m128i& second) {
  yuy2Convert(quadLuma(y0, y1, 2 * i), pairChroma(cr, 2 * i), pairChroma(cb, 2 * i), first, second);
}

template <bool Yuy2>
__attribute__((target("sse2"))) TSR_REALIGN void pairUnitsSse2(const int16_t* y0, const int16_t* y1,
                                                              const int16_t* cr, const int16_t* cb,
                                                              uint32_t units[2][4][4]) {
  for (int i = 0; i < 4; ++i) {
    __m128i a, b;
    if (Yuy2)
      yuy2Units(y0, y1, cr, cb, i, a, b);
    else
      rgbUnits(y0, y1, cr, cb, i, a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units[0][i]), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units[1][i]), b);
  }
}

template <int G, int P>
__attribute__((target("sse2"))) TSR_REALIGN void writeBlockSse2(uint8_t* const rows[4][2], const uint32_t units[4][4],
                                                               int n, bool swap) {
  const int whole = G == 2 ? 2 * unitsOf(P) : unitsOf(P);
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units[i]));
    if (G == 2 && swap) v = swapChroma(v);
    __m128i e[4];
    expand<P>(v, e);
    for (int k = 0; k < 2; ++k) {
      uint8_t* dst = rows[i][k];
      if (!dst) continue;
      if (n == whole)
        fullRow<G, P>(dst, v, e);
      else
        partRow<G>(dst, e, n);
    }
  }
}

template <int G>
constexpr BlockWriter writersOf[kPatterns] = {&writeBlockSse2<G, k1111>, &writeBlockSse2<G, k2121>,
                                              &writeBlockSse2<G, k2222>, &writeBlockSse2<G, k3333>,
                                              &writeBlockSse2<G, k3233>, &writeBlockSse2<G, k2122>};

template <int G, int P>
__attribute__((target("sse2"))) TSR_REALIGN void writePairSse2(const int16_t* y0, const int16_t* y1,
                                                              const int16_t* cr, const int16_t* cb,
                                                              uint8_t* const dst[2], long rowStep, long pairStep,
                                                              const int n[2], const bool swap[2]) {
  for (int i = 0; i < 4; ++i) {
    __m128i u[2];
    if (G == 2)
      yuy2Units(y0, y1, cr, cb, i, u[0], u[1]);
    else
      rgbUnits(y0, y1, cr, cb, i, u[0], u[1]);
    for (int b = 0; b < 2; ++b) {
      if (!dst[b]) continue;
      uint8_t* row = dst[b] + rowStep * i;
      writeRow<G, P>(row, pairStep ? row + pairStep : nullptr, G == 2 && swap[b] ? swapChroma(u[b]) : u[b], n[b]);
    }
  }
}

template <int G>
constexpr PairWriter pairWritersOf[kPatterns] = {&writePairSse2<G, k1111>, &writePairSse2<G, k2121>,
                                                 &writePairSse2<G, k2222>, &writePairSse2<G, k3333>,
                                                 &writePairSse2<G, k3233>, &writePairSse2<G, k2122>};

// A block pair whose four blocks hold only their DC (dc: element 0 of Y0,
// Y1, Cr, Cb).  Their transforms are rows of one value each: with
// c = sat16(8 x0 + 32) from the row transform (a row of x0 alone),
//   row 0: ((c + 1) + 1) >> 6, rows 1, 2, 5, 6: c >> 6, rows 3, 4: (c - 1) >> 6,
//   row 7: ((c + 1) - 1) >> 6 (saturating),
// so each row pair of a block is one unit, repeated along its row.
// The units of the four row pairs of both blocks (u[0] for Y0, u[1] for Y1).
template <int G>
inline void flatUnits(const int16_t dc[4], __m128i u[2]) {
  // Lanes: Y0, Y1, Cr, Cb.
  const __m128i x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dc));
  const __m128i wide = _mm_add_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(x0, x0), 16), 3),
                                     _mm_set1_epi32(32));
  const __m128i c = _mm_packs_epi32(wide, wide);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i A0 = _mm_adds_epi16(c, one);
  const __m128i v0 = _mm_srai_epi16(_mm_adds_epi16(A0, one), 6);
  const __m128i v7 = _mm_srai_epi16(_mm_subs_epi16(A0, one), 6);
  const __m128i mid = _mm_srai_epi16(c, 6);                       // rows 1, 2, 5, 6
  const __m128i low = _mm_srai_epi16(_mm_subs_epi16(c, one), 6);  // rows 3, 4
  // Row pair sums (0,1) (2,3) (4,5) (6,7): luma (2a + 2b) >> 2, chroma (a + b) >> 1.
  const __m128i s01 = _mm_add_epi16(v0, mid), s23 = _mm_add_epi16(mid, low), s45 = _mm_add_epi16(low, mid),
                s67 = _mm_add_epi16(mid, v7);
  // Lanes by row pair i: L of Y0 at i, of Y1 at 4 + i; the chroma in both halves.
  const __m128i t0 = _mm_unpacklo_epi16(s01, s23), t1 = _mm_unpacklo_epi16(s45, s67);
  const __m128i lumaSums = _mm_unpacklo_epi32(t0, t1);
  const __m128i chroma = _mm_srai_epi16(_mm_unpackhi_epi32(t0, t1), 1);
  const __m128i L = _mm_srai_epi16(_mm_add_epi16(lumaSums, lumaSums), 2);
  const __m128i vr = _mm_unpacklo_epi64(chroma, chroma), vb = _mm_unpackhi_epi64(chroma, chroma);
  if (G == 2)
    yuy2Convert(L, vr, vb, u[0], u[1]);
  else
    rgbConvert(L, vr, vb, u[0], u[1]);
}

template <int G, int P>
__attribute__((target("sse2"))) TSR_REALIGN void writeFlatPairSse2(const int16_t dc[4], uint8_t* const dst[2],
                                                                  long rowStep, long pairStep, const int n[2],
                                                                  const bool swap[2]) {
  __m128i u[2];
  flatUnits<G>(dc, u);
  for (int k = 0; k < 2; ++k) {
    if (!dst[k]) continue;
    // Every unit of row pair i's row is unit i.
    uniformBlock<G, P>(dst[k], rowStep, pairStep, G == 2 && swap[k] ? swapChroma(u[k]) : u[k], n[k]);
  }
}

template <int G>
constexpr FlatPairWriter flatWritersOf[kPatterns] = {&writeFlatPairSse2<G, k1111>, &writeFlatPairSse2<G, k2121>,
                                                     &writeFlatPairSse2<G, k2222>, &writeFlatPairSse2<G, k3333>,
                                                     &writeFlatPairSse2<G, k3233>, &writeFlatPairSse2<G, k2122>};

#if defined(__x86_64__)
#define TSR_HALF_FLAT_AVX2 1
// 32-bit pixels at 1280 -> 960 (six pixels a block row): when the two blocks
// lie side by side and fill their rows, each output row of the pair is 48
// bytes, one 256-bit and one 128-bit store that keep every fourth byte.
// Anything else goes to the SSE2 writer.
__attribute__((target("avx2"), always_inline)) inline void flatRow48(uint8_t* dst, __m256i first, __m128i last) {
  __m256i* p = reinterpret_cast<__m256i*>(dst);
  const __m256i keep = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  _mm256_storeu_si256(p, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(p), keep), first));
  blend4(dst + 32, last);
}
template <int I>
__attribute__((target("avx2"), always_inline)) inline void flatRowPair48(uint8_t* row, long pairStep, __m128i u0,
                                                                         __m128i u1) {
  const __m128i a = _mm_shuffle_epi32(u0, I * 0x55), b = _mm_shuffle_epi32(u1, I * 0x55);
  const __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(a), _mm_unpacklo_epi64(a, b), 1);
  flatRow48(row, first, b);
  if (pairStep) flatRow48(row + pairStep, first, b);
}

__attribute__((target("avx2"))) void writeFlatPairRgb32Avx2(const int16_t dc[4], uint8_t* const dst[2], long rowStep,
                                                            long pairStep, const int n[2], const bool swap[2]) {
  constexpr int whole = unitsOf(k2121);
  if (!dst[0] || dst[1] != dst[0] + 4 * whole || n[0] != whole || n[1] != whole) {
    writeFlatPairSse2<4, k2121>(dc, dst, rowStep, pairStep, n, swap);
    return;
  }
  __m128i u[2];
  flatUnits<4>(dc, u);
  flatRowPair48<0>(dst[0], pairStep, u[0], u[1]);
  flatRowPair48<1>(dst[0] + rowStep, pairStep, u[0], u[1]);
  flatRowPair48<2>(dst[0] + 2 * rowStep, pairStep, u[0], u[1]);
  flatRowPair48<3>(dst[0] + 3 * rowStep, pairStep, u[0], u[1]);
}
#endif

// The RGB pixels of a block row pair (rowRgbScalar's bytes).
TSR_REALIGN __attribute__((target("sse2"))) void rowRgbSse2(const int16_t* Y, const int16_t* cr, const int16_t* cb,
                                                            int r, uint8_t out[4][3]) {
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
  for (int j = 0; j < 4; ++j) {
    out[j][0] = bytes[j];
    out[j][1] = bytes[4 + j];
    out[j][2] = bytes[8 + j];
  }
}

}  // namespace

namespace sse2 {
HeaderKernel headers() { return &headersSse2; }
BlockKernel sparseInverseDct() { return &sparseInverseDctSse2; }
RowRgbKernel rowRgb() { return &rowRgbSse2; }
UnitKernel pairUnits(bool yuy2) { return yuy2 ? &pairUnitsSse2<true> : &pairUnitsSse2<false>; }
BlockWriter blockWriter(int bytesPerPixel, int pattern) {
  return writerOf(writersOf<2>, writersOf<3>, writersOf<4>, bytesPerPixel, pattern);
}
PairWriter pairWriter(int bytesPerPixel, int pattern) {
  return writerOf(pairWritersOf<2>, pairWritersOf<3>, pairWritersOf<4>, bytesPerPixel, pattern);
}
FlatPairWriter flatPairWriter(int bytesPerPixel, int pattern) {
  return writerOf(flatWritersOf<2>, flatWritersOf<3>, flatWritersOf<4>, bytesPerPixel, pattern);
}
}  // namespace sse2
namespace avx2 {
FlatPairWriter flatPairWriter(int bytesPerPixel, int pattern) {
#if TSR_HALF_FLAT_AVX2
  if (bytesPerPixel == 4 && pattern == k2121) return &writeFlatPairRgb32Avx2;
#endif
  return sse2::flatPairWriter(bytesPerPixel, pattern);
}
}  // namespace avx2
#else
namespace avx2 {
FlatPairWriter flatPairWriter(int, int) { return nullptr; }
}  // namespace avx2
namespace sse2 {
HeaderKernel headers() { return nullptr; }
BlockKernel sparseInverseDct() { return nullptr; }
RowRgbKernel rowRgb() { return nullptr; }
UnitKernel pairUnits(bool) { return nullptr; }
BlockWriter blockWriter(int, int) { return nullptr; }
PairWriter pairWriter(int, int) { return nullptr; }
FlatPairWriter flatPairWriter(int, int) { return nullptr; }
}  // namespace sse2
#endif

// SSE2 puts in the vector kernels (sse2:: above) and the one-pass reading of
// a segment.
void initSse2(HalfDsp& dsp) {
  fillForms(dsp.forms, kSse2);
  dsp.headers = sse2::headers();
  dsp.vector = true;
}

}  // namespace tsr::dv::half
