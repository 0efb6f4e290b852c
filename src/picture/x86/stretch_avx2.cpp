// AVX2 entries of the stretch stage, every row step: the scalar entries'
// bytes.  Widening, narrowing and packing follow per-format plans of byte
// shuffles and multiply-adds, the 32-bit Blue rows are converted into B, G and
// R byte planes and sharpened there, and a row's last vector step moves back
// to end at the row's last whole group (groups made twice get the same bytes),
// so only a few pixels at a row's ends take the scalar steps.
#include "platform/cpu.h"

#if TSR_X86
#include <immintrin.h>

#include <array>

#include "picture/stretch_dsp.h"
#include "picture/stretch_rows.h"

namespace tsr::picture::stretch {

namespace {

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

// Widening of 32-bit pixels a 16-byte lane of output (4 pixels) at a time:
// every lane's pixels read one 16-byte window of the input, which a 128-bit
// load puts in the lane, so no shuffle crosses lanes.  Two byte shuffles
// gather each lane's left and right bytes (output bytes 0-7 and 8-15), two
// multiply-adds weigh them and one pack puts the lane's bytes in order.  The
// lanes start `offset` pixels into a period (3 to 4 starts at a group's second
// pixel, where 4 output pixels read 4 input pixels).  For 24-bit output a
// lane makes 4 pixels in its first 12 bytes (the last 4 are 0), stored 12
// bytes after the lane before.
struct LanePlan {
  bool usable = false;
  int groups = 0, inPixels = 0, outPixels = 0;  // per period
  int inGroup = 0, outGroup = 0;                // pixels per group
  int offset = 0;                               // output pixels before the first lane
  int outBpp = 4;
  int vectors = 0;                              // of 8 output pixels, at most 3
  int minStart = 0, maxEnd = 0;                 // input bytes read by a period, relative to its first group's
  bool rounds = false;
  int start[3][2] = {};                         // each lane's window, input bytes from the period's
  alignas(32) uint8_t shuffleLo[3][32] = {}, shuffleHi[3][32] = {};
  alignas(32) int8_t weightLo[3][32] = {}, weightHi[3][32] = {};
  alignas(32) int16_t roundLo[3][16] = {}, roundHi[3][16] = {};
};

LanePlan makeLanePlan(const Tap* taps, int outPixels, int inPixels, int offset, int outBpp) {
  LanePlan t;
  t.outBpp = outBpp;
  t.groups = 1;
  while ((t.groups * outPixels) % 8) ++t.groups;
  t.inPixels = t.groups * inPixels;
  t.outPixels = t.groups * outPixels;
  t.inGroup = inPixels;
  t.outGroup = outPixels;
  t.offset = offset;
  t.vectors = t.outPixels / 8;
  if (t.vectors > 3) return t;
  t.minStart = 1 << 30;
  t.maxEnd = -(1 << 30);
  for (int m = 0; m < t.vectors; ++m)
    for (int lane = 0; lane < 2; ++lane) {
      int left[16], right[16], wl[16], wr[16], rd[16];
      int lo = 1 << 30, hi = -(1 << 30);
      for (int b = 0; b < 16; ++b) {
        const int q = offset + 8 * m + 4 * lane + std::min(b / outBpp, 3), channel = b % outBpp;
        const Tap& tap = taps[q % outPixels];
        const int base = (q / outPixels) * inPixels * 4 + channel;
        left[b] = base + 4 * tap.left;
        right[b] = base + 4 * tap.right;
        const bool zero = b >= 4 * outBpp || (channel == 3 && !tap.averageFourth);
        wl[b] = zero ? 0 : tap.wl;
        wr[b] = zero ? 0 : tap.wr;
        rd[b] = zero ? 0 : tap.rd;
        if (!zero) {
          lo = std::min({lo, left[b], right[b]});
          hi = std::max({hi, left[b], right[b]});
        }
      }
      if (hi - lo > 15) return t;
      t.start[m][lane] = lo;
      t.minStart = std::min(t.minStart, lo);
      t.maxEnd = std::max(t.maxEnd, lo + 16);
      for (int b = 0; b < 16; ++b) {
        const bool zero = wl[b] == 0 && wr[b] == 0;
        uint8_t* shuffle = b < 8 ? t.shuffleLo[m] : t.shuffleHi[m];
        int8_t* weight = b < 8 ? t.weightLo[m] : t.weightHi[m];
        int16_t* round = b < 8 ? t.roundLo[m] : t.roundHi[m];
        const int at = 16 * lane + 2 * (b % 8);
        shuffle[at] = uint8_t(zero ? 0 : left[b] - lo);
        shuffle[at + 1] = uint8_t(zero ? 0 : right[b] - lo);
        weight[at] = int8_t(wl[b]);
        weight[at + 1] = int8_t(wr[b]);
        round[8 * lane + b % 8] = int16_t(rd[b]);
        if (rd[b]) t.rounds = true;
      }
    }
  t.usable = true;
  return t;
}

struct TwoTapPlans {
  LanePlan widen32[2], widen32to24[2];       // [0] 2 to 3, [1] 3 to 4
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
      p.narrow3to2[i] = makePlan(n32, 2, 3, 3 + i, 3 + i);
      p.narrow4to3[i] = makePlan(n43, 3, 4, 3 + i, 3 + i);
    }
    p.pack32to24 = makePlan(copy, 1, 1, 4, 3);
    p.widen2to3From24 = makePlan(w23, 3, 2, 3, 3);
    p.widen3to4From24 = makePlan(w34, 4, 3, 3, 3);
    p.widen32[0] = makeLanePlan(w23, 3, 2, 0, 4);
    p.widen32[1] = makeLanePlan(w34, 4, 3, 1, 4);
    p.widen32to24[0] = makeLanePlan(w23, 3, 2, 0, 3);
    p.widen32to24[1] = makeLanePlan(w34, 4, 3, 1, 3);
    return p;
  }();
  return plans;
}

// Groups g with g * step < limit (limit <= 0: none).
inline int groupsBelow(int limit, int step) { return limit > 0 ? (limit + step - 1) / step : 0; }

// Two pieces of a plan (16 output bytes as 16-bit lanes) from the input of a period.
template <bool Rounds>
TSR_AVX2 inline __m256i twoTapPiecesAvx2(const uint8_t* in, const TwoTapPlan& t, int k) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t.start[k]));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t.start[k + 1]));
  __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
  v = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.shuffle[k])));
  v = _mm256_maddubs_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.weight[k])));
  if (Rounds) v = _mm256_add_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.round[k])));
  return _mm256_srli_epi16(v, 6);
}

// Groups [g, end) of a plan (a TwoTapPlan or an AveragePlan), whole periods,
// the last one moved back to end at `end` (groups made twice get the same
// bytes): period(src, dst) makes the output of the period whose input starts
// at src.  Reads only input bytes in [0, inLimit).  Returns the first group not
// done.
template <class Plan, class Period>
TSR_AVX2 inline int walkPeriodsAvx2(uint8_t* out, const uint8_t* in, const Plan& t, int g, int end, int inLimit,
                                    const Period& period) {
  // The last period that reads inside the input, and the first.
  if (!t.usable || inLimit - t.maxEnd < 0 || int64_t(g) * t.inGroupBytes + t.minStart < 0) return g;
  end = std::min(end, (inLimit - t.maxEnd) / t.inGroupBytes + t.groups);
  if (end - g < t.groups) return g;
  const int groups = t.groups;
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
    period(src, dst);
    if (periods == 0) return end;
    src += inStep;
    dst += outStep;
  }
}

// One period of a two-tap plan: four pieces (32 output bytes) a step.
template <bool Rounds>
struct TwoTapPeriod {
  const TwoTapPlan& t;
  int pieces;  // held apart from the plan, which the stores might alias
  TSR_AVX2 inline void operator()(const uint8_t* src, uint8_t* dst) const {
    for (int k = 0; k < pieces; k += 4) {
      const __m256i v =
          _mm256_packus_epi16(twoTapPiecesAvx2<Rounds>(src, t, k), twoTapPiecesAvx2<Rounds>(src, t, k + 2));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * k), v);
    }
  }
};

template <bool Rounds>
TSR_AVX2 int twoTapPeriodsAvx2(uint8_t* out, const uint8_t* in, const TwoTapPlan& t, int g, int end, int inLimit) {
  return walkPeriodsAvx2(out, in, t, g, end, inLimit, TwoTapPeriod<Rounds>{t, t.pieces});
}

int twoTapAvx2(uint8_t* out, const uint8_t* in, const TwoTapPlan& t, int g, int end, int inLimit) {
  return t.rounds ? twoTapPeriodsAvx2<true>(out, in, t, g, end, inLimit)
                  : twoTapPeriodsAvx2<false>(out, in, t, g, end, inLimit);
}

// A constant the compiler must keep in a register: its vector multiplies stay
// one instruction instead of becoming shift-and-add sequences.
TSR_AVX2 inline __m256i opaque(__m256i v) {
  __asm__("" : "+x"(v));
  return v;
}

TSR_AVX2 inline __m256i load256(const void* p) {
  return _mm256_load_si256(static_cast<const __m256i*>(p));
}

// The constants of one vector of a lane plan, held in registers.
struct LaneVector {
  __m256i shuffleLo, shuffleHi, weightLo, weightHi, roundLo, roundHi;
};

TSR_AVX2 inline LaneVector laneVectorOf(const LanePlan& t, int m) {
  return {load256(t.shuffleLo[m]), load256(t.shuffleHi[m]), load256(t.weightLo[m]),
          load256(t.weightHi[m]),  load256(t.roundLo[m]),   load256(t.roundHi[m])};
}

// 8 output pixels (of OutBpp bytes) from the two lane windows at a and b.
template <bool Rounds, int OutBpp>
TSR_AVX2 inline void laneVectorAvx2(uint8_t* dst, const uint8_t* a, const uint8_t* b, const LaneVector& c) {
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
  __m256i lo = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, c.shuffleLo), c.weightLo);
  __m256i hi = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, c.shuffleHi), c.weightHi);
  if (Rounds) {
    lo = _mm256_add_epi16(lo, c.roundLo);
    hi = _mm256_add_epi16(hi, c.roundHi);
  }
  const __m256i v8 = _mm256_packus_epi16(_mm256_srli_epi16(lo, 6), _mm256_srli_epi16(hi, 6));
  if (OutBpp == 4) return _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_extracti128_si256(v8, 1));
}

// Groups [g, end) of a lane plan of 1 or 3 vectors, as twoTapAvx2 (n: the
// input's pixels).  With an offset, a period at group g leaves the first
// `offset` pixels of group g to those before it and makes as many of the
// group after the period: the caller makes group g's first pixels, and the
// groups from the one returned on are made again after.  24-bit output also
// writes 4 bytes (zeros) after the last lane: the period that would write
// them past outBytes is not taken.
template <int Vectors, bool Rounds, int OutBpp = 4>
TSR_AVX2 int lanePlanAvx2(uint8_t* out, const uint8_t* in, const LanePlan& t, int g, int end, int n,
                          int outBytes = 1 << 30) {
  const int inGroupBytes = 4 * t.inGroup, outGroupBytes = OutBpp * t.outGroup;
  const int written = OutBpp * t.offset + (OutBpp == 4 ? 32 : 28) + 8 * OutBpp * (Vectors - 1);
  // The last period that reads inside the row and writes inside the output, and the first.
  if (4 * n - t.maxEnd < 0 || outBytes - written < 0 || g * inGroupBytes + t.minStart < 0) return g;
  end = std::min({end, (4 * n - t.maxEnd) / inGroupBytes + t.groups, (outBytes - written) / outGroupBytes + t.groups});
  if (end - g < t.groups) return g;
  const LaneVector c0 = laneVectorOf(t, 0);
  const LaneVector c1 = laneVectorOf(t, Vectors > 1 ? 1 : 0), c2 = laneVectorOf(t, Vectors > 1 ? 2 : 0);
  const int a0 = t.start[0][0], b0 = t.start[0][1];
  const int a1 = t.start[Vectors > 1 ? 1 : 0][0], b1 = t.start[Vectors > 1 ? 1 : 0][1];
  const int a2 = t.start[Vectors > 1 ? 2 : 0][0], b2 = t.start[Vectors > 1 ? 2 : 0][1];
  const int groups = t.groups;
  const size_t inStep = size_t(4) * t.inPixels, outStep = size_t(OutBpp) * t.outPixels;
  const uint8_t* src = in + size_t(g) * inGroupBytes;
  uint8_t* dst = out + size_t(OutBpp) * (g * t.outGroup + t.offset);
  const uint8_t* const lastSrc = in + size_t(end - groups) * inGroupBytes;
  uint8_t* const lastDst = out + size_t(OutBpp) * ((end - groups) * t.outGroup + t.offset);
  for (int periods = (end - g - 1) / groups;; --periods) {
    if (periods == 0) {
      src = lastSrc;
      dst = lastDst;
    }
    laneVectorAvx2<Rounds, OutBpp>(dst, src + a0, src + b0, c0);
    if (Vectors > 1) {
      laneVectorAvx2<Rounds, OutBpp>(dst + 8 * OutBpp, src + a1, src + b1, c1);
      laneVectorAvx2<Rounds, OutBpp>(dst + 16 * OutBpp, src + a2, src + b2, c2);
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
TSR_AVX2 inline void sharpen32Avx2(uint8_t* out, const uint8_t* in, int bpp, __m256i w,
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
TSR_AVX2 void sharpenBytesAvx2(uint8_t* out, const uint8_t* in, int begin, int end, int bpp) {
  const __m256i w = _mm256_set1_epi16(short(uint16_t(0xFF00 | Weight)));
  const __m256i keep = bpp == 4 ? _mm256_set1_epi32(0x00FFFFFF) : _mm256_set1_epi8(char(0xFF));
  int k = begin;
  for (; k + 32 < end; k += 32) sharpen32Avx2<Shift>(out + k, in + k, bpp, w, keep);
  sharpen32Avx2<Shift>(out + end - 32, in + end - 32, bpp, w, keep);
}

// Sixteen chroma values (pair samples and their interpolations) of pixels x..x+15.
TSR_AVX2 inline __m256i chroma16Avx2(const uint8_t* plane, int x) {
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + x));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + x + 2));
  const __m128i mid = _mm_srai_epi16(_mm_adds_epi16(c0, c1), 1);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(c0, mid)), _mm_unpackhi_epi16(c0, mid), 1);
}

// Eight chroma values of pixels x..x+7; in the row's last group the last pair
// repeats its own sample.
template <bool Last>
TSR_AVX2 inline __m128i chroma8Avx2(const uint8_t* plane, int x) {
  const __m128i c0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + x));
  const __m128i c1 = Last ? _mm_shufflelo_epi16(c0, _MM_SHUFFLE(3, 3, 2, 1))
                          : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + x + 2));
  return _mm_unpacklo_epi16(c0, _mm_srai_epi16(_mm_adds_epi16(c0, c1), 1));
}

// Sixteen planar pixels from x (not the row's last group) to B, G, R, 0.
TSR_AVX2 inline void convert16Avx2(uint8_t* out, const uint8_t* in, int width, int x) {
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
TSR_AVX2 inline void convert8Avx2(uint8_t* out, const uint8_t* in, int width, int x) {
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
TSR_AVX2 void convertRow32Avx2(uint8_t* out, const uint8_t* in, int width, int n) {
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

// B, G, R of 16 pixels (any order) as 16-bit values before clamping.
struct Rgb16 {
  __m256i b, g, r;
};
TSR_AVX2 inline Rgb16 rgbOf(__m256i y, __m256i cr, __m256i cb, __m256i k129, __m256i k25,
                                                   __m256i k52, __m256i k102) {
  return {_mm256_srai_epi16(_mm256_add_epi16(y, _mm256_mullo_epi16(cb, k129)), 6),
          _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(y, _mm256_mullo_epi16(cb, k25)), _mm256_mullo_epi16(cr, k52)),
                            6),
          _mm256_srai_epi16(_mm256_add_epi16(y, _mm256_mullo_epi16(cr, k102)), 6)};
}

// Planar row to n pixels (n a multiple of 8) in three byte planes.
TSR_AVX2 void convertPlanesAvx2(uint8_t* planes, const uint8_t* in, int width, int n) {
  const __m256i k74 = opaque(_mm256_set1_epi16(74));
  const __m256i k129 = opaque(_mm256_set1_epi16(129)), k25 = opaque(_mm256_set1_epi16(25));
  const __m256i k52 = opaque(_mm256_set1_epi16(52)), k102 = opaque(_mm256_set1_epi16(102));
  uint8_t* pb = planes;
  uint8_t* pg = planes + kPlaneBytes;
  uint8_t* pr = planes + 2 * kPlaneBytes;
  int x = 0;
  // 32 pixels a step as their 16 even and 16 odd ones: a multiply-add by
  // (74, 0) or (0, 74) gives the even or odd luma of each 16-bit lane, the
  // pair's own chroma sample serves its even pixel and the interpolated one
  // its odd pixel, so nothing is unpacked; a byte shuffle puts each half's
  // packed even and odd pixels back in order.
  const __m256i evenY = _mm256_set1_epi16(0x004A), oddY = _mm256_set1_epi16(0x4A00);
  const __m256i order = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                         11, 4, 12, 5, 13, 6, 14, 7, 15);
  for (; x + 32 < n; x += 32) {
    const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i ye = _mm256_maddubs_epi16(yv, evenY), yo = _mm256_maddubs_epi16(yv, oddY);
    const __m256i cr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + width + x));
    const __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * width + x));
    const __m256i crm = _mm256_srai_epi16(
        _mm256_adds_epi16(cr, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + width + x + 2))), 1);
    const __m256i cbm = _mm256_srai_epi16(
        _mm256_adds_epi16(cb, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * width + x + 2))), 1);
    const Rgb16 e = rgbOf(ye, cr, cb, k129, k25, k52, k102);
    const Rgb16 o = rgbOf(yo, crm, cbm, k129, k25, k52, k102);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pb + x), _mm256_shuffle_epi8(_mm256_packus_epi16(e.b, o.b), order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pg + x), _mm256_shuffle_epi8(_mm256_packus_epi16(e.g, o.g), order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pr + x), _mm256_shuffle_epi8(_mm256_packus_epi16(e.r, o.r), order));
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

// Decode sharpen of 32 bytes of one plane at p, nothing unpacked: in each
// 16-bit lane, one multiply-add of its two bytes by (18, -1) or (-1, 18)
// less the byte beyond (the low bytes of the loads one byte before and two
// after) makes its even or its odd pixel.  The pack leaves each 128-bit half
// as its 8 even pixels, then its 8 odd ones.  Reads p - 1 to p + 33 (byte
// p + 33 unused).
TSR_AVX2 inline __m256i sharpenPlaneAvx2(const uint8_t* p, __m256i even, __m256i odd, __m256i lowBytes) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i l = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)), lowBytes);
  const __m256i r = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2)), lowBytes);
  const __m256i e = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_maddubs_epi16(c, even), l), 4);
  const __m256i o = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_maddubs_epi16(c, odd), r), 4);
  return _mm256_packus_epi16(e, o);
}

// 32 pixels of B, G and R bytes, each half in the order sharpenPlaneAvx2
// leaves, to B, G, R, 0 pixels in order.
TSR_AVX2 inline void interleave32Avx2(uint8_t* out, __m256i b, __m256i g, __m256i r) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bglo = _mm256_unpacklo_epi8(b, g), bghi = _mm256_unpackhi_epi8(b, g);
  const __m256i rlo = _mm256_unpacklo_epi8(r, zero), rhi = _mm256_unpackhi_epi8(r, zero);
  // Even pixels 0-6 and 8-14 of each half, odd pixels 1-7 and 9-15.
  const __m256i e0 = _mm256_unpacklo_epi16(bglo, rlo), e1 = _mm256_unpackhi_epi16(bglo, rlo);
  const __m256i o0 = _mm256_unpacklo_epi16(bghi, rhi), o1 = _mm256_unpackhi_epi16(bghi, rhi);
  const __m256i q0 = _mm256_unpacklo_epi32(e0, o0), q1 = _mm256_unpackhi_epi32(e0, o0);  // 0-3|16-19, 4-7|20-23
  const __m256i q2 = _mm256_unpacklo_epi32(e1, o1), q3 = _mm256_unpackhi_epi32(e1, o1);  // 8-11|24-27, 12-15|28-31
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(q0, q1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(q2, q3, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(q0, q1, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_permute2x128_si256(q2, q3, 0x31));
}

// Sharpened n-pixel row (n >= 34) of 32-bit pixels from the planes: the two
// end pixels unsharpened, the interior 32 pixels a step, the last step moved
// back to end at pixel n - 2.
TSR_AVX2 void sharpenPlanesAvx2(uint8_t* out, const uint8_t* planes, int n) {
  const __m256i even = _mm256_set1_epi16(short(uint16_t(0xFF00 | 18))), odd = _mm256_set1_epi16(short(0x12FF));
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const uint8_t* pb = planes;
  const uint8_t* pg = planes + kPlaneBytes;
  const uint8_t* pr = planes + 2 * kPlaneBytes;
  for (int x = 1;;) {
    const bool last = x + 32 >= n - 1;
    if (last) x = n - 1 - 32;
    interleave32Avx2(out + 4 * x, sharpenPlaneAvx2(pb + x, even, odd, lowBytes),
                     sharpenPlaneAvx2(pg + x, even, odd, lowBytes), sharpenPlaneAvx2(pr + x, even, odd, lowBytes));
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

// Mirror of n 32-bit pixels (out != in): 8 pixels a step, reversed by a pixel
// permute, the last n % 8 one at a time.
TSR_AVX2 void mirror32Avx2(uint8_t* out, const uint8_t* in, int n) {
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
TSR_AVX2 void mirror24Avx2(uint8_t* out, const uint8_t* in, int n) {
  const __m128i reverse = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, 0);
  int i = 0;
  for (; i + 6 <= n; i += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * (n - 5 - i) - 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(v, reverse));
  }
  for (; i < n; ++i) std::memcpy(out + 3 * i, in + 3 * (n - 1 - i), 3);
}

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

// One period of an average plan: two pieces (32 output bytes) a step, each
// byte the rounded average of two input bytes.
struct AveragePeriod {
  const AveragePlan& t;
  int pieces;
  TSR_AVX2 inline void operator()(const uint8_t* src, uint8_t* dst) const {
    for (int k = 0; k < pieces; k += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.start[k]));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.start[k + 1]));
      const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
      const __m256i l = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.left[k])));
      const __m256i r = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.right[k])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * k), _mm256_avg_epu8(l, r));
    }
  }
};

// Groups [g, end) of an average plan, as twoTapAvx2.
TSR_AVX2 int averagePlanAvx2(uint8_t* out, const uint8_t* in, const AveragePlan& t, int g, int end, int inLimit) {
  return walkPeriodsAvx2(out, in, t, g, end, inLimit, AveragePeriod{t, t.pieces});
}

// Mirror of n YUY2 pairs (out != in): 8 pairs a step, reversed by a pixel
// permute, each pair's luma bytes swapped by a byte shuffle.
TSR_AVX2 void mirrorPairsAvx2(uint8_t* out, const uint8_t* in, int n) {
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
    // 2 to 3: 3 vectors a period, from group 1 (group 0's left neighbour is
    // pixel 0 itself); 3 to 4: 1 vector, from group 0, whose first pixel is
    // made below.  Plans of any other shape leave the row to the scalar steps.
    const LanePlan& lanes = DB == 4 ? plans.widen32[twoToThree ? 0 : 1] : plans.widen32to24[twoToThree ? 0 : 1];
    if (SB == 3)
      done = twoTapAvx2(out, in, twoToThree ? plans.widen2to3From24 : plans.widen3to4From24, 1, groups, n * 3);
    else if (lanes.usable && lanes.vectors == 3 && lanes.rounds && lanes.offset == 0)
      done = lanePlanAvx2<3, true, DB>(out, in, lanes, 1, groups, n, DB * width);
    else if (lanes.usable && lanes.vectors == 1 && !lanes.rounds)
      done = lanePlanAvx2<1, false, DB>(out, in, lanes, 0, groups, n, DB * width);
  }
  if (done <= 1) return widenRowFrom<SB, DB>(out, in, n, width, formatIndex, 0);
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

void sharpenDecodeRow24Avx2(uint8_t* out, const uint8_t* in, int n) {
  if (n >= 13) {
    copyPixel<3>(out, in);
    sharpenBytesAvx2<18, 4>(out, in, 3, (n - 1) * 3, 3);
    copyPixel<3>(out + (n - 1) * 3, in + (n - 1) * 3);
    return;
  }
  sharpenDecodeRow24Sse2(out, in, n);
}

void sharpenDecodeRow32Avx2(uint8_t* out, const uint8_t* in, int n) {
  if (n >= 10) {
    std::memcpy(out, in, 4);
    sharpenBytesAvx2<18, 4>(out, in, 4, (n - 1) * 4, 4);
    std::memcpy(out + 4 * (n - 1), in + 4 * (n - 1), 4);
    return;
  }
  sharpenDecodeRow32Sse2(out, in, n);
}

void mirror24Entry(uint8_t* out, const uint8_t* in, int n) { mirror24Avx2(out, in, n); }
void mirror32Entry(uint8_t* out, const uint8_t* in, int n) { mirror32Avx2(out, in, n); }

void widenRow32Avx2(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex) {
  widenRowAvx2<4>(out, in, n, width, formatIndex);
}
void widenRow24Avx2(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex) {
  widenRowAvx2<3, 3>(out, in, n, width, formatIndex);
}
void widenRow32to24Avx2(uint8_t* out, uint8_t*, const uint8_t* in, int n, int width, int formatIndex) {
  widenRowAvx2<3>(out, in, n, width, formatIndex);
}

void packTo24Avx2(uint8_t* out, const uint8_t* in, int n) {
  int i = twoTapAvx2(out, in, twoTapPlans().pack32to24, 0, n, n * 4);
  for (; i < n; ++i) std::memcpy(out + 3 * i, in + 4 * i, 3);
}

void mirrorTo24Avx2(uint8_t* out, uint8_t* scratch, const uint8_t* in, int n) {
  mirror32Avx2(scratch, in, n);
  packTo24Avx2(out, scratch, n);
}

// Converted, mirrored where asked and sharpened row of n >= 34 pixels into
// out through the byte planes; the sharpen is symmetric (with 8-bit inputs
// neither subtraction saturates), so mirroring its result gives the bytes of
// sharpening the mirrored row.
void convertAndSharpenAvx2(uint8_t* out, uint8_t* planes, uint8_t* scratch, const uint8_t* in, int width, int n,
                           bool mirror) {
  convertPlanesAvx2(planes, in, width, n);
  if (!mirror) return sharpenPlanesAvx2(out, planes, n);
  sharpenPlanesAvx2(scratch, planes, n);
  mirror32Avx2(out, scratch, n);
}

template <int BPP>
void sharpenEncodeRowAvx2(uint8_t* out, const uint8_t* in, int n) {
  if ((n - 4) * BPP >= 32) {
    copyPixel<BPP>(out, in);
    copyPixel<BPP>(out + BPP, in + BPP);
    sharpenBytesAvx2<10, 3>(out, in, 2 * BPP, (n - 2) * BPP, BPP);
    copyPixel<BPP>(out + (n - 2) * BPP, in + (n - 2) * BPP);
    copyPixel<BPP>(out + (n - 1) * BPP, in + (n - 1) * BPP);
    return;
  }
  sharpenEncodeRowSse2<BPP>(out, in, n);
}

template <int BPP>
void narrowRowAvx2(uint8_t* out, const uint8_t* in, int n, int c, int formatIndex) {
  if (c <= 0 || n <= 0) return;
  const bool threeToTwo = formatIndex == 1;
  const int outPixels = threeToTwo ? 2 : 3, inPixels = threeToTwo ? 3 : 4;
  const int groups = std::min(groupsBelow(c - outPixels, outPixels), groupsBelow(n - inPixels + 1, inPixels));
  const TwoTapPlan& plan = threeToTwo ? twoTapPlans().narrow3to2[BPP - 3] : twoTapPlans().narrow4to3[BPP - 3];
  const int done = twoTapAvx2(out, in, plan, 0, groups, n * BPP);
  narrowRowSse2From<BPP>(out, in, n, c, formatIndex, outPixels * done, inPixels * done);
}

void widenPairsAvx2(uint8_t* out, const uint8_t* in, int n, int outPairs, int formatIndex) {
  if (n > 0) {
    // Groups whose input pairs and output pairs all lie inside the rows.
    const int group = formatIndex == 1 ? 2 : 3;
    const int groups = std::min(n / group, outPairs / (group + 1));
    const AveragePlan& plan = averagePlans()[formatIndex == 1 ? 0 : 1];
    const int done = averagePlanAvx2(out, in, plan, 0, groups, 4 * n);
    return widenPairsFrom(out, in, n, outPairs, formatIndex, done);
  }
  widenPairsFrom(out, in, n, outPairs, formatIndex, 0);
}

}  // namespace

void initAvx2(StretchDsp& dsp) {
  dsp.convert32 = &convertRow32Avx2;
  dsp.mirror[0] = &mirror24Entry;
  dsp.mirror[1] = &mirror32Entry;
  dsp.sharpenDecode[0] = &sharpenDecodeRow24Avx2;
  dsp.sharpenDecode[1] = &sharpenDecodeRow32Avx2;
  dsp.widen32 = &widenRow32Avx2;
  dsp.widen24 = &widenRow24Avx2;
  dsp.widen32to24 = &widenRow32to24Avx2;
  dsp.pack24 = &packTo24Avx2;
  dsp.mirrorTo24 = &mirrorTo24Avx2;
  dsp.convertSharpen = &convertAndSharpenAvx2;
  dsp.sharpenEncode[0] = &sharpenEncodeRowAvx2<3>;
  dsp.sharpenEncode[1] = &sharpenEncodeRowAvx2<4>;
  dsp.narrow[0] = &narrowRowAvx2<3>;
  dsp.narrow[1] = &narrowRowAvx2<4>;
  dsp.mirrorPairs = &mirrorPairsAvx2;
  dsp.widenPairs = &widenPairsAvx2;
}

}  // namespace tsr::picture::stretch
#endif
