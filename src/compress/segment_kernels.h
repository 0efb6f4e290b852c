// Internal to the segment encoder: its per-block steps (quantisation, scan
// order, bit estimate, codes) and the whole-segment steps built on them (the
// QNO search, the coding and the fitting of a segment), written once over an
// instruction set's primitives and compiled once per set, so that inside one
// table entry every step inlines: segment_encoder.cpp (scalar),
// x86/segment_sse2.cpp and x86/segment_avx2.cpp.
//
// A file defines TSR_SEGMENT_TARGET (its sets' target attribute) before it
// includes this header, then its primitives K:
//   static uint64_t quantiseInOrder(const int16_t* w, int sc, bool magnitude, int16_t* levels);
//     levels (v * sc + 64) >> 7 in 16 bits of the 64 values (of their
//     magnitudes when magnitude is set), in the order given; the mask of the
//     levels not zero, element 0 included;
//   static void scanOrder(const int16_t* raster, int16_t* scan);
//   static void convertLine(...), static int16_t weightBlock(...), static void forwardDct(int16_t*)
//     (as SegmentDsp's entries; the pixel path pairCoefficients is made of them), or
//   static void pairCoefficients(...) of its own;
//   kRunZeroLanes: whether the set counts and codes the levels with run 0 in
//     vector lanes (estimateScan, runZeroCodes, joinCodes and countBits, as
//     x86/segment_avx2.cpp gives them).
// Everything here has internal linkage: no set's copy of a step can stand in
// for another's at link time.
#pragma once

#ifndef TSR_SEGMENT_TARGET
#error "define TSR_SEGMENT_TARGET before including compress/segment_kernels.h"
#endif

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "compress/encoder.h"
#include "compress/segment_dsp.h"
#include "platform/cpu.h"

namespace tsr::compress {

// Code tables of the encoder (made once, in segment_encoder.cpp).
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
const CodeTables& codeTables();

// Scan-order bit masks of the raster elements, one table per byte of a raster mask.
struct ScanMasks {
  uint64_t byByte[8][256];
};
const ScanMasks& scanMasks();

namespace {

constexpr int kBitBudget = 2540;
constexpr int kSegmentBits = 5 * (6 * 68 + 2 * 52);

TSR_SEGMENT_TARGET inline int zeroRunCost(int r) { return r == 0 ? 0 : r <= 2 ? 11 : r <= 6 ? 12 : 13; }

// The pixel path of a set without one of its own: each row's two lines of
// eight pixels converted, then the transform and the weighting of each block.
template <class K>
TSR_SEGMENT_TARGET TSR_REALIGN void pairCoefficientsOf(const uint8_t* const rows[8], int bpp, const int16_t* recipLuma,
                                                       const int16_t* recipChroma, int16_t* y0, int16_t* y1,
                                                       int16_t* cr, int16_t* cb, int16_t maxAC[4]) {
  for (int i = 0; i < 8; ++i) {
    K::convertLine(rows[i], bpp, y0 + 8 * i, cr + 8 * i, cb + 8 * i);
    K::convertLine(rows[i] + 8 * bpp, bpp, y1 + 8 * i, cr + 8 * i + 4, cb + 8 * i + 4);
  }
  int16_t* blocks[4] = {y0, y1, cr, cb};
  for (int n = 0; n < 4; ++n) {
    K::forwardDct(blocks[n]);
    maxAC[n] = K::weightBlock(blocks[n], n < 2 ? recipLuma : recipChroma);
  }
}

// Levels of a block's weighted values (raster order) at reciprocal step sc; the
// mask, in scan positions, of the AC levels that are not zero.
template <class K>
TSR_SEGMENT_TARGET inline uint64_t quantiseBlock(const int16_t* w, int sc, bool magnitude, int16_t* levels) {
  const uint64_t raster = K::quantiseInOrder(w, sc, magnitude, levels) & ~uint64_t(1);  // the DC is not an AC level
  const ScanMasks& t = scanMasks();
  uint64_t scan = 0;
  for (int k = 0; k < 8; ++k) scan |= t.byByte[k][(raster >> (8 * k)) & 0xFF];
  return scan;
}

// Levels of values in scan order; the mask of the AC levels not zero.
template <class K>
TSR_SEGMENT_TARGET inline uint64_t quantiseScan(const int16_t* s, int sc, bool magnitude, int16_t* levels) {
  return K::quantiseInOrder(s, sc, magnitude, levels) & ~uint64_t(1);
}

TSR_SEGMENT_TARGET inline int lowestBit(uint64_t v) { return __builtin_ctzll(v); }

// The first zeros of the zero runs among a block's AC levels nz (scan
// positions; the DC counts as a level).
TSR_SEGMENT_TARGET inline uint64_t zeroRunStarts(uint64_t nz) {
  const uint64_t levels = nz | 1;
  return ~levels & (levels << 1);
}

// Weighted values of block (m, b) in scan order.
template <class K>
TSR_SEGMENT_TARGET inline const int16_t* scanValues(SegmentEncoder& e, int m, int b) {
  int16_t* s = e.scanValues[m][b];
  if (!(e.scanned[m] & (1u << b))) {
    K::scanOrder(e.coefficients + (8 * m + b) * 64, s);
    e.scanned[m] |= uint8_t(1u << b);
  }
  return s;
}

TSR_SEGMENT_TARGET inline int levelCost(const CodeTables& t, int r, unsigned a) {
  return (unsigned(r) | (a >> 1)) < 16 ? t.cost[r][a]  // run below 16 and amplitude below 32
                                       : zeroRunCost(r) + (a > 255 ? 16 : t.level0Cost[a]);
}

// Estimated bits of a block from its scan-order values s at step sc.
template <class K>
TSR_SEGMENT_TARGET int scanBits(const CodeTables& t, const int16_t* s, int sc, int16_t* levels) {
  if constexpr (K::kRunZeroLanes) {
    // The levels with run 0 are counted in one vector pass; the others find
    // their run from the non-zero level before them.
    int runZero = 0;
    const uint64_t nz = K::estimateScan(s, sc, t.runZeroCost, levels, &runZero);
    int bits = 4 + runZero;
    // The k-th level after a zero run ends the k-th zero run (the DC counts
    // as a level), so its run is its distance from that run's first zero.
    uint64_t rest = nz & ~((nz << 1) | 2);
    for (uint64_t starts = zeroRunStarts(nz); rest; rest &= rest - 1, starts &= starts - 1) {
      const int p = lowestBit(rest);
      bits += levelCost(t, p - lowestBit(starts), unsigned(uint16_t(levels[p])));
    }
    return bits;
  } else {
    uint64_t nz = quantiseScan<K>(s, sc, true, levels);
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
}

// The class walk of chooseClass: the steps grow with the class, so the class is
// the number of classes up to the start class whose 64 steps maxAC reaches.
TSR_SEGMENT_TARGET inline int classOf(const CodeTables& t, int q, int maxAC) {
  const int32_t* from = t.classFrom[q];
  return int(maxAC >= from[1]) + int(maxAC >= from[2]) + int(maxAC >= from[3]);
}

// Cost of block (m, b) quantised at q, from the magnitudes of its levels.
template <class K>
TSR_SEGMENT_TARGET int blockBits(const CodeTables& t, SegmentEncoder& e, int m, int b, int q) {
  const int sc = t.recipStep[q][classOf(t, q, e.maxAC[m][b])];
  int16_t* levels = e.levels;
  // No level can be non-zero when even the largest value rounds to 0.
  if (int(e.maxAC[m][b]) * sc < 64) return 4;
  const int slot = t.scSlot[sc];
  if (e.scKnown[m][b] & (1u << slot)) return e.scBits[m][b][slot];
  const int bits = scanBits<K>(t, scanValues<K>(e, m, b), sc, levels);
  e.scBits[m][b][slot] = int16_t(bits);
  e.scKnown[m][b] |= 1u << slot;
  return bits;
}

template <class K>
TSR_SEGMENT_TARGET int macroblockBits(const CodeTables& t, SegmentEncoder& e, int m, int q) {
  int& cached = e.mbBits[m][q];
  if (cached < 0) {
    int sum = 0;
    for (int b = 0; b < 8; ++b) sum += blockBits<K>(t, e, m, b, q);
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
  uint64_t acc = 0;                                 // pending bits, left-aligned
  int pending = 0;                                  // below 32 between puts
  TSR_SEGMENT_TARGET void put(uint32_t v, int n) {  // v right-aligned, 1 <= n <= 32
    acc |= uint64_t(v) << (64 - pending - n);
    pending += n;
    *out = uint32_t(acc >> 32);
    out += pending >> 5;
    acc <<= pending & 32;
    pending &= 31;
  }
  TSR_SEGMENT_TARGET void finish() {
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
TSR_SEGMENT_TARGET inline LevelCode levelCodeOf(const CodeTables& t, int r, int level) {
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

TSR_SEGMENT_TARGET inline void putLevel(const CodeTables& t, CodeWriter& cw, int r, int level) {
  const LevelCode c = levelCodeOf(t, r, level);
  if (c.runLength) cw.put(c.run, c.runLength);
  cw.put(c.level, c.levelLength);
}

// Codes of the non-zero levels nz (scan positions) of levels and the end of
// block into words; returns their bits, and in last the scan position of the
// last level coded.
template <class K>
TSR_SEGMENT_TARGET __attribute__((noinline)) int codeLevels(const CodeTables& t, const int16_t* levels, uint64_t nz,
                                                            uint32_t* words, int& last) {
  CodeWriter cw{words};
  int prev = 0;
  bool lanes = false;
  if constexpr (K::kRunZeroLanes) {
    // A block with many levels right after others (run 0): every position's
    // code gets a 16-bit lane, the run-0 ones made in one vector pass, those
    // after a zero run put in one by one (a code in two parts has its first in
    // the lane of the zero before it); the lanes are joined four at a time and
    // the 16 joined codes written.
    const uint64_t run0 = nz & ((nz << 1) | 2);
    if (K::countBits(run0) >= 12) {
      lanes = true;
      alignas(32) uint16_t laneCode[64], laneLength[64];
      alignas(32) uint64_t joined[16], joinedLength[16];
      K::runZeroCodes(levels, t.runZeroCode, run0, laneCode, laneLength);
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
      K::joinCodes(laneCode, laneLength, joined, joinedLength);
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
    }
  }
  if (!lanes) {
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
template <class K>
TSR_SEGMENT_TARGET __attribute__((always_inline)) inline int codeBlock(const CodeTables& t, SegmentEncoder& e, int m,
                                                                       int b, int sc) {
  uint64_t nz = 0;
  if (e.maxMB[m] > 0) {
    if (int(e.maxAC[m][b]) * sc >= 64) nz = quantiseScan<K>(scanValues<K>(e, m, b), sc, false, e.levels);
    const int cut = e.cut[m][b];
    if (cut < 64) nz &= (uint64_t(1) << cut) - 1;
  }
  if (nz) return e.codeBits[m][b] = codeLevels<K>(t, e.levels, nz, e.codes[m][b], e.lastCoded[m][b]);
  e.codes[m][b][0] = 0x6u << 28;  // the end of block alone
  e.lastCoded[m][b] = 0;
  e.codeBits[m][b] = 4;
  return 4;
}

template <class K>
TSR_SEGMENT_TARGET int codeMacroblock(const CodeTables& t, SegmentEncoder& e, int m) {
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
    sum += codeBlock<K>(t, e, m, b, t.recipStep[q][cls]);
  }
  return sum;
}

// The codes of a segment must fit its 2560 AC bits, or the decoder loses the
// ends of blocks.  When the chosen QNOs leave too many bits, the macroblocks
// with the lowest QNO are coarsened (at full quality), then the last coded
// coefficient of the block that reaches furthest in scan order is dropped,
// until the segment fits.
// Codes every block with scan positions below cut; returns the segment's bits.
template <class K>
TSR_SEGMENT_TARGET int codeWithCut(const CodeTables& t, SegmentEncoder& e, int cut) {
  int total = 0;
  for (int m = 0; m < 5; ++m) {
    const int q = std::min(e.qno[m], 15);
    for (int b = 0; b < 8; ++b) {
      e.cut[m][b] = cut;
      total += codeBlock<K>(t, e, m, b, t.recipStep[q][e.cls[m][b]]);
    }
  }
  return total;
}

template <class K>
TSR_SEGMENT_TARGET void fitSegment(const CodeTables& t, SegmentEncoder& e, int total) {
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
      total += codeMacroblock<K>(t, e, m);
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
        (codeWithCut<K>(t, e, mid) <= kSegmentBits ? fits : tooLong) = mid;
      }
      total = codeWithCut<K>(t, e, tooLong);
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
    total += codeBlock<K>(t, e, bm, bb, t.recipStep[q][e.cls[bm][bb]]);
  }
}

// Whether the segment's estimated bits at qnos exceed limit.  Every block adds
// a non-negative count, so the sum stops once past the limit: the macroblocks
// already estimated at their QNO first, then the others block by block (their
// blocks' estimates are kept by step as they are made).
template <class K>
TSR_SEGMENT_TARGET bool segmentBitsAbove(const CodeTables& t, SegmentEncoder& e, const int qnos[5], int limit) {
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
      sum += blockBits<K>(t, e, m, b, q);
      if (bits + sum > limit) return true;
    }
    e.mbBits[m][q] = sum;
    bits += sum;
  }
  return false;
}

// Raise: two macroblocks in cyclic order from p; false when a QNO passed 15.
TSR_SEGMENT_TARGET inline bool raiseQnos(int* q, int& p) {
  for (int n = 0; n < 2; ++n) {
    int t = q[p];
    q[p] = t + 1;
    if (t >= 15) return false;
    p = (p + 1) % 5;
  }
  return true;
}

template <class K>
TSR_SEGMENT_TARGET void searchQnos(const CodeTables& t, SegmentEncoder& e) {
  int* q = e.qno;
  for (int m = 0; m < 5; ++m) q[m] = e.carriedQno[m];
  if (!e.fullQuality) {
    for (int m = 0; m < 5; ++m) q[m] = 9;
  } else {
    bool first = true;
    int p = 0;
    for (;;) {
      if (first) {
        if (!segmentBitsAbove<K>(t, e, q, kBitBudget - 1)) {
          int best = 0;
          for (int m = 1; m < 5; ++m)
            if (q[m] > q[best]) best = m;
          if (q[best] <= 1) break;
          --q[best];
        } else {
          first = false;
          if (!raiseQnos(q, p)) break;
        }
      } else {
        if (!segmentBitsAbove<K>(t, e, q, kBitBudget)) break;
        if (!raiseQnos(q, p)) break;
      }
    }
  }
  // A QNO above 15 codes as 15, and every value above 15 leads the next segment's
  // search the same way as 16 does; keeping 16 stops the carried value from
  // climbing by one per over-full segment (and the next picture from walking
  // all of it back down).
  for (int m = 0; m < 5; ++m) e.carriedQno[m] = std::min(q[m], 16);
}

// ---- The table's entries.

template <class K>
TSR_SEGMENT_TARGET TSR_REALIGN void chooseQnosOf(SegmentEncoder& e) {
  searchQnos<K>(codeTables(), e);
}

template <class K>
TSR_SEGMENT_TARGET TSR_REALIGN void codeSegmentOf(SegmentEncoder& e) {
  const CodeTables& t = codeTables();
  searchQnos<K>(t, e);
  for (auto& row : e.cut)
    for (int& v : row) v = 64;
  int total = 0;
  for (int m = 0; m < 5; ++m) total += codeMacroblock<K>(t, e, m);
  if (total > kSegmentBits) {
    fitSegment<K>(t, e, total);
    for (int m = 0; m < 5; ++m) e.carriedQno[m] = std::min(e.qno[m], 16);
  }
}

template <class K>
TSR_SEGMENT_TARGET TSR_REALIGN int segmentBitsOf(SegmentEncoder& e, const int qnos[5]) {
  const CodeTables& t = codeTables();
  int bits = 0;
  for (int m = 0; m < 5; ++m)
    if (e.maxMB[m] > 0) bits += macroblockBits<K>(t, e, m, std::min(qnos[m], 15));
  return bits;
}

template <class K>
TSR_SEGMENT_TARGET TSR_REALIGN uint64_t quantiseOf(const int16_t* w, int sc, bool magnitude, int16_t* levels) {
  return quantiseBlock<K>(w, sc, magnitude, levels);
}

template <class K>
TSR_SEGMENT_TARGET TSR_REALIGN int blockBitsOf(const int16_t* scan, int sc) {
  alignas(32) int16_t levels[64];
  return scanBits<K>(codeTables(), scan, sc, levels);
}

template <class K>
TSR_SEGMENT_TARGET TSR_REALIGN int codeBlockOf(const int16_t* scan, int sc, uint32_t words[33]) {
  alignas(32) int16_t levels[64];
  const uint64_t nz = quantiseScan<K>(scan, sc, false, levels);
  int last = 0;
  if (nz) return codeLevels<K>(codeTables(), levels, nz, words, last);
  words[0] = 0x6u << 28;
  return 4;
}

// The entries every set has of its own: the whole-segment steps, and the
// per-block steps of quantisation, estimate and codes.
template <class K>
void fillSearchEntries(SegmentDsp& dsp) {
  dsp.chooseQnos = &chooseQnosOf<K>;
  dsp.codeSegment = &codeSegmentOf<K>;
  dsp.segmentBits = &segmentBitsOf<K>;
  dsp.quantise = &quantiseOf<K>;
  dsp.blockBits = &blockBitsOf<K>;
  dsp.codeBlock = &codeBlockOf<K>;
}

}  // namespace
}  // namespace tsr::compress
