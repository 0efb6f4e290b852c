// The segment encoder's table (compress/segment_dsp.h): every entry at each
// instruction set that puts in a version of its own against the scalar entry,
// bit for bit.  The per-block steps (colour conversion, weighting,
// quantisation, scan order, the QNO search's bit estimate, the block codes)
// one by one; the pixel path a block pair at a time; the QNO search, the
// estimate and the coding of whole segments.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "checkasm.h"
#include "compress/encoder.h"
#include "compress/segment_dsp.h"

namespace {

using namespace checkasm;
using tsr::compress::SegmentDsp;
using tsr::compress::SegmentEncoder;

struct alignas(16) Block {
  int16_t v[64];
};

SegmentDsp scalarTable() {
  SegmentDsp d{};
  tsr::compress::segmentDspInit(d, 0);
  return d;
}

// A check of one entry: "" or the first difference between ref's and dsp's.
using Check = std::string (*)(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp);

// check on every pattern at each set with a version of the entry get picks.
template <class Get>
void eachVersion(const char* what, Get get, Check check) {
  const SegmentDsp ref = scalarTable();
  forEachVersion(&tsr::compress::segmentDspInit, get, [&](const Isa& isa, const SegmentDsp& dsp) {
    if (isa.flags) forEachPattern(what, isa, [&](std::mt19937& rng, int p) { return check(rng, p, ref, dsp); });
  });
}

std::string checkColourConversion(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  uint8_t px[8 * 4];
  for (int t = 0; t < 4000; ++t) {
    for (auto& b : px) b = value8(rng, pattern);
    for (int bpp : {3, 4}) {
      int16_t y[2][8], cr[2][4], cb[2][4];
      for (int s = 0; s < 2; ++s) (s == 0 ? ref : dsp).convertLine(px, bpp, y[s], cr[s], cb[s]);
      std::string d = firstDifference(y[0], y[1], 8, t);
      if (d.empty()) d = firstDifference(cr[0], cr[1], 4, t);
      if (d.empty()) d = firstDifference(cb[0], cb[1], 4, t);
      if (!d.empty()) return std::to_string(bpp * 8) + "-bit " + d;
    }
  }
  return "";
}

std::string checkWeighting(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  for (int t = 0; t < 4000; ++t) {
    Block in;
    for (auto& x : in.v) x = value16(rng, pattern, 1100);
    Block w[2];
    int16_t mx[2];
    for (int s = 0; s < 2; ++s) {
      w[s] = in;
      mx[s] = (s == 0 ? ref : dsp).weightBlock(w[s].v, tsr::compress::reciprocalWeights(t % 4));
    }
    if (std::string d = firstDifference(w[0].v, w[1].v, 64, t); !d.empty()) return d;
    if (mx[0] != mx[1]) return "trial " + std::to_string(t) + ": largest AC differs";
  }
  return "";
}

std::string checkQuantisation(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  static const int steps[] = {1, 2, 3, 4, 8, 12, 14, 16, 52, 104, 112};
  for (int t = 0; t < 4000; ++t) {
    Block w;
    for (auto& x : w.v) x = value16(rng, pattern, 1100);
    const int sc = 128 / steps[t % 11];
    for (bool magnitude : {false, true}) {
      Block levels[2];
      uint64_t mask[2];
      for (int s = 0; s < 2; ++s) mask[s] = (s == 0 ? ref : dsp).quantise(w.v, sc, magnitude, levels[s].v);
      if (mask[0] != mask[1]) return "trial " + std::to_string(t) + ": non-zero masks differ";
      // Element 0 (the DC) is not a quantised level.
      if (std::string d = firstDifference(levels[0].v + 1, levels[1].v + 1, 63, t); !d.empty()) return d;
    }
  }
  return "";
}

// The zigzag reordering of a block's weighted values.
std::string checkScanOrder(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  for (int t = 0; t < 2000; ++t) {
    Block raster, scan[2];
    for (auto& x : raster.v) x = value16(rng, pattern, 1100);
    for (int s = 0; s < 2; ++s) (s == 0 ? ref : dsp).scanOrder(raster.v, scan[s].v);
    if (std::string d = firstDifference(scan[0].v, scan[1].v, 64, t); !d.empty()) return d;
  }
  return "";
}

// A block in scan order for the estimate and the codes: levels from 1 to past
// the 16-bit range, as dense as whole blocks and as thin as long zero runs.
void fillScanBlock(std::mt19937& rng, int pattern, int t, Block& w, bool zeroRun) {
  static const int limits[] = {2, 12, 40, 1100};
  const unsigned keep = 1u << (t % 4);  // about one value in keep stays
  for (auto& x : w.v) x = rng() % keep == 0 ? value16(rng, pattern, limits[(t / 4) % 4]) : int16_t(0);
  if (zeroRun && t % 3 == 0) {  // a long zero run inside an otherwise dense block
    const int from = 1 + int(rng() % 50), length = 6 + int(rng() % 20);
    std::fill(w.v + from, w.v + std::min(64, from + length), int16_t(0));
  }
}
const int kSteps[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 52, 104};

// The QNO search's bit estimate of a block at every reciprocal step.
std::string checkBlockEstimate(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  for (int t = 0; t < 4000; ++t) {
    Block w;
    fillScanBlock(rng, pattern, t, w, false);
    const int sc = 128 / kSteps[t % 19];
    const int bits[2] = {ref.blockBits(w.v, sc), dsp.blockBits(w.v, sc)};
    if (bits[0] != bits[1])
      return "trial " + std::to_string(t) + ": scalar " + std::to_string(bits[0]) + " bits, SIMD " +
             std::to_string(bits[1]);
  }
  return "";
}

// The codes of a block, on the same blocks and on blocks with a long zero run.
std::string checkBlockCodes(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  for (int t = 0; t < 4000; ++t) {
    Block w;
    fillScanBlock(rng, pattern, t, w, true);
    const int sc = 128 / kSteps[t % 19];
    uint32_t words[2][33] = {};
    const int bits[2] = {ref.codeBlock(w.v, sc, words[0]), dsp.codeBlock(w.v, sc, words[1])};
    if (bits[0] != bits[1])
      return "trial " + std::to_string(t) + ": scalar " + std::to_string(bits[0]) + " bits, SIMD " +
             std::to_string(bits[1]);
    for (int i = 0; i < (bits[0] + 31) / 32; ++i)
      if (words[0][i] != words[1][i])
        return "trial " + std::to_string(t) + ": code word " + std::to_string(i) + " differs";
  }
  return "";
}

// The pixel path: conversion, transform and weighting of two luma blocks and
// their chroma blocks.
std::string checkPixelPairs(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  // Rows of 16 pixels at uneven offsets in a strip, so loads meet no alignment.
  std::vector<uint8_t> strip(8 * 80);
  for (int t = 0; t < 2000; ++t) {
    for (auto& b : strip) b = value8(rng, pattern);
    for (int bpp : {3, 4}) {
      const uint8_t* rows[8];
      for (int i = 0; i < 8; ++i) rows[i] = strip.data() + 80 * i + (t + i) % 13;
      const int table = 2 * int(rng() % 2);  // 1080-line or 720-line weights
      Block out[2][4];
      int16_t mx[2][4];
      for (int s = 0; s < 2; ++s)
        (s == 0 ? ref : dsp)
            .pairCoefficients(rows, bpp, tsr::compress::reciprocalWeights(table),
                              tsr::compress::reciprocalWeights(table + 1), out[s][0].v, out[s][1].v, out[s][2].v,
                              out[s][3].v, mx[s]);
      static const char* names[] = {"luma 0", "luma 1", "Cr", "Cb"};
      for (int n = 0; n < 4; ++n) {
        std::string d = firstDifference(out[0][n].v, out[1][n].v, 64, t);
        if (d.empty() && mx[0][n] != mx[1][n]) d = "trial " + std::to_string(t) + ": largest AC differs";
        if (!d.empty()) return std::to_string(bpp * 8) + "-bit " + names[n] + " " + d;
      }
    }
  }
  return "";
}

// ---- Whole segments.

// Two encoders holding the same loaded segment.
struct SegmentPair {
  std::unique_ptr<SegmentEncoder> e[2] = {std::make_unique<SegmentEncoder>(), std::make_unique<SegmentEncoder>()};
  SegmentPair() {
    for (auto& x : e) tsr::compress::reserveStorage(*x);
  }
};

// The search's caches emptied, as a segment's load leaves them.
void forget(SegmentEncoder& e) {
  for (auto& row : e.mbBits)
    for (int& v : row) v = -1;
  std::memset(e.scKnown, 0, sizeof e.scKnown);
  std::memset(e.scanned, 0, sizeof e.scanned);
}

// A loaded segment of the pattern's weighted values in both encoders: blocks
// as thin as a few levels and as dense as every level, some macroblocks
// without AC energy, QNOs carried from 1 to 16, both qualities.
void loadPair(std::mt19937& rng, int pattern, int t, SegmentPair& p) {
  static const int limits[] = {2, 12, 40, 1100};
  SegmentEncoder& a = *p.e[0];
  for (int m = 0; m < 5; ++m) {
    const bool flat = rng() % 8 == 0;
    int16_t mbMax = 0;
    for (int b = 0; b < 8; ++b) {
      int16_t* w = a.coefficients + (8 * m + b) * 64;
      const unsigned keep = 1u << (rng() % 4);
      const int limit = limits[(t + b) % 4];
      int16_t mx = 0;
      w[0] = int16_t(int(rng() % 2041) - 1020);
      for (int i = 1; i < 64; ++i) {
        w[i] = !flat && rng() % keep == 0 ? value16(rng, pattern, limit) : int16_t(0);
        mx = std::max(mx, w[i] == -32768 ? int16_t(32767) : int16_t(w[i] < 0 ? -w[i] : w[i]));
      }
      a.maxAC[m][b] = mx;
      mbMax = std::max(mbMax, mx);
    }
    a.maxMB[m] = mbMax;
    a.carriedQno[m] = 1 + int(rng() % 16);
  }
  a.fullQuality = t % 5 != 0;
  forget(a);
  SegmentEncoder& b = *p.e[1];
  std::memcpy(b.coefficients, a.coefficients, 5 * 8 * 64 * sizeof(int16_t));
  std::memcpy(b.maxAC, a.maxAC, sizeof a.maxAC);
  std::memcpy(b.maxMB, a.maxMB, sizeof a.maxMB);
  std::memcpy(b.carriedQno, a.carriedQno, sizeof a.carriedQno);
  b.fullQuality = a.fullQuality;
  forget(b);
}

std::string qnoDifference(const SegmentEncoder& a, const SegmentEncoder& b, int t) {
  for (int m = 0; m < 5; ++m)
    if (a.qno[m] != b.qno[m] || a.carriedQno[m] != b.carriedQno[m])
      return "trial " + std::to_string(t) + " macroblock " + std::to_string(m) + ": scalar QNO " +
             std::to_string(a.qno[m]) + " carried " + std::to_string(a.carriedQno[m]) + ", SIMD " +
             std::to_string(b.qno[m]) + " carried " + std::to_string(b.carriedQno[m]);
  return "";
}

// The estimate of whole segments at QNOs from 1 to past 15.
std::string checkSegmentBits(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  SegmentPair p;
  for (int t = 0; t < 200; ++t) {
    loadPair(rng, pattern, t, p);
    for (int round = 0; round < 4; ++round) {  // later rounds meet the kept estimates
      int qnos[5];
      for (int& q : qnos) q = 1 + int(rng() % 16);
      const int bits[2] = {ref.segmentBits(*p.e[0], qnos), dsp.segmentBits(*p.e[1], qnos)};
      if (bits[0] != bits[1])
        return "trial " + std::to_string(t) + ": scalar " + std::to_string(bits[0]) + " bits, SIMD " +
               std::to_string(bits[1]);
    }
  }
  return "";
}

std::string checkQnoSearch(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  SegmentPair p;
  for (int t = 0; t < 200; ++t) {
    loadPair(rng, pattern, t, p);
    ref.chooseQnos(*p.e[0]);
    dsp.chooseQnos(*p.e[1]);
    if (std::string d = qnoDifference(*p.e[0], *p.e[1], t); !d.empty()) return d;
  }
  return "";
}

// The QNOs, classes and codes of whole segments, over-full ones fitted.
std::string checkSegmentCodes(std::mt19937& rng, int pattern, const SegmentDsp& ref, const SegmentDsp& dsp) {
  SegmentPair p;
  for (int t = 0; t < 200; ++t) {
    loadPair(rng, pattern, t, p);
    ref.codeSegment(*p.e[0]);
    dsp.codeSegment(*p.e[1]);
    const SegmentEncoder &a = *p.e[0], &b = *p.e[1];
    if (std::string d = qnoDifference(a, b, t); !d.empty()) return d;
    for (int m = 0; m < 5; ++m)
      for (int k = 0; k < 8; ++k) {
        const std::string where =
            "trial " + std::to_string(t) + " block " + std::to_string(m) + "," + std::to_string(k);
        if (a.cls[m][k] != b.cls[m][k]) return where + ": classes differ";
        if (a.codeBits[m][k] != b.codeBits[m][k] || a.lastCoded[m][k] != b.lastCoded[m][k])
          return where + ": scalar " + std::to_string(a.codeBits[m][k]) + " bits, SIMD " +
                 std::to_string(b.codeBits[m][k]);
        if (std::memcmp(a.codes[m][k], b.codes[m][k], size_t(a.codeBits[m][k] + 31) / 32 * 4) != 0)
          return where + ": codes differ";
      }
  }
  return "";
}

TEST(CheckasmSegment, ColourConversion) {
  eachVersion(
      "encoder colour conversion", [](const SegmentDsp& d) { return d.convertLine; }, checkColourConversion);
}
TEST(CheckasmSegment, Weighting) {
  eachVersion(
      "encoder weighting", [](const SegmentDsp& d) { return d.weightBlock; }, checkWeighting);
}
TEST(CheckasmSegment, Quantisation) {
  eachVersion(
      "encoder quantisation", [](const SegmentDsp& d) { return d.quantise; }, checkQuantisation);
}
TEST(CheckasmSegment, ScanOrder) {
  eachVersion(
      "encoder scan order", [](const SegmentDsp& d) { return d.scanOrder; }, checkScanOrder);
}
TEST(CheckasmSegment, BlockEstimate) {
  eachVersion(
      "encoder block estimate", [](const SegmentDsp& d) { return d.blockBits; }, checkBlockEstimate);
}
TEST(CheckasmSegment, BlockCodes) {
  eachVersion(
      "encoder block codes", [](const SegmentDsp& d) { return d.codeBlock; }, checkBlockCodes);
}
TEST(CheckasmSegment, PixelPairs) {
  eachVersion(
      "encoder pixel pairs", [](const SegmentDsp& d) { return d.pairCoefficients; }, checkPixelPairs);
}
TEST(CheckasmSegment, SegmentBits) {
  eachVersion(
      "encoder segment estimate", [](const SegmentDsp& d) { return d.segmentBits; }, checkSegmentBits);
}
TEST(CheckasmSegment, QnoSearch) {
  eachVersion(
      "encoder QNO search", [](const SegmentDsp& d) { return d.chooseQnos; }, checkQnoSearch);
}
TEST(CheckasmSegment, SegmentCodes) {
  eachVersion(
      "encoder segment codes", [](const SegmentDsp& d) { return d.codeSegment; }, checkSegmentCodes);
}

// The dense cases of the colour conversion, weighting and quantisation: every
// pixel byte at its extremes, every 16-bit value.
void denseCases(const SegmentDsp& ref, const SegmentDsp& dsp, const char* set) {
  std::mt19937 rng{21};
  {
    uint8_t pixels[8 * 4];
    for (int n = 0; n < 20000; ++n) {
      for (uint8_t& b : pixels) {
        const unsigned r = rng();
        b = n % 3 == 0 ? uint8_t(r) : n % 3 == 1 ? ((r & 1) ? 255 : 0) : uint8_t(r & 0xF8 ? 255 : 0);
      }
      for (int bpp : {3, 4}) {
        int16_t y[2][8], cr[2][4], cb[2][4];
        for (int s = 0; s < 2; ++s) (s == 0 ? ref : dsp).convertLine(pixels, bpp, y[s], cr[s], cb[s]);
        ASSERT_EQ(0, std::memcmp(y[0], y[1], sizeof y[0])) << set << " case " << n << " bpp " << bpp;
        ASSERT_EQ(0, std::memcmp(cr[0], cr[1], sizeof cr[0])) << set << " case " << n << " bpp " << bpp;
        ASSERT_EQ(0, std::memcmp(cb[0], cb[1], sizeof cb[0])) << set << " case " << n << " bpp " << bpp;
      }
    }
  }
  {
    std::uniform_int_distribution<int> coefficient(-1100, 1100), any(-32768, 32767);
    static const int steps[] = {1, 2, 3, 4, 8, 12, 14, 16, 52, 104, 112};
    for (int n = 0; n < 20000; ++n) {
      Block in;
      for (auto& v : in.v)
        v = int16_t(n % 4 == 0 ? any(rng) : n % 4 == 1 ? (rng() & 1 ? 32767 : -32768) : coefficient(rng));
      const int table = n % 4;
      Block w[2];
      int16_t mx[2];
      for (int s = 0; s < 2; ++s) {
        w[s] = in;
        mx[s] = (s == 0 ? ref : dsp).weightBlock(w[s].v, tsr::compress::reciprocalWeights(table));
      }
      ASSERT_EQ(0, std::memcmp(w[0].v, w[1].v, sizeof w[0].v)) << set << " case " << n;
      ASSERT_EQ(mx[0], mx[1]) << set << " case " << n;
      const int sc = 128 / steps[n % 11];
      for (bool magnitude : {false, true}) {
        Block levels[2];
        uint64_t mask[2];
        for (int s = 0; s < 2; ++s) mask[s] = (s == 0 ? ref : dsp).quantise(w[0].v, sc, magnitude, levels[s].v);
        ASSERT_EQ(mask[0], mask[1]) << set << " case " << n;
        ASSERT_EQ(0, std::memcmp(levels[0].v + 1, levels[1].v + 1, 63 * 2)) << set << " case " << n;
      }
    }
  }
}

TEST(CheckasmSegment, DenseCases) {
  const SegmentDsp ref = scalarTable();
  for (const Isa& isa : offeredIsas()) {
    if (!isa.flags) continue;
    SegmentDsp dsp{};
    tsr::compress::segmentDspInit(dsp, isa.flags);
    denseCases(ref, dsp, isa.name);
  }
}

// Under --bench: each set's pixel path, bit estimate, block codes and whole
// segment (QNO search and codes, the search's caches emptied each time).
TEST(CheckasmSegment, Bench) {
  if (!benchmarking()) return;
  std::mt19937 rng(3);
  std::vector<uint8_t> strip(8 * 80);
  for (auto& b : strip) b = uint8_t(rng());
  const uint8_t* rows[8];
  for (int i = 0; i < 8; ++i) rows[i] = strip.data() + 80 * i;
  Block scan;
  for (auto& x : scan.v) x = int16_t(rng() % 3 == 0 ? int(rng() % 81) - 40 : 0);
  SegmentPair p;
  loadPair(rng, kTypical, 1, p);
  SegmentEncoder& e = *p.e[0];
  int carried[5];
  std::memcpy(carried, e.carriedQno, sizeof carried);
  for (const Isa& isa : offeredIsas()) {
    SegmentDsp dsp{};
    tsr::compress::segmentDspInit(dsp, isa.flags);
    Block out[4];
    int16_t mx[4];
    bench("encoder pixel pair (16x8, 24-bit)", isa, [&] {
      dsp.pairCoefficients(rows, 3, tsr::compress::reciprocalWeights(0), tsr::compress::reciprocalWeights(1), out[0].v,
                           out[1].v, out[2].v, out[3].v, mx);
    });
    bench("encoder block estimate", isa, [&] { dsp.blockBits(scan.v, 16); });
    uint32_t words[33];
    bench("encoder block codes", isa, [&] { dsp.codeBlock(scan.v, 16, words); });
    bench("encoder segment codes (random levels)", isa, [&] {
      forget(e);
      std::memcpy(e.carriedQno, carried, sizeof carried);
      dsp.codeSegment(e);
    });
  }
}

}  // namespace
