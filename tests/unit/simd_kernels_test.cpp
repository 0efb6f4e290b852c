// Every kernel that has a SIMD form, at every instruction set this processor
// offers, against its scalar reference, bit for bit, on random, extreme and
// saturating inputs: one table, one row per kernel and instruction set.
// The stages that have a kernel table are checked by tests/checkasm instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "compress/encoder.h"
#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace {

using tsr::platform::cpuFeatures;

struct alignas(16) Block {
  int16_t v[64];
};

// Input patterns every row is fed with.
enum Pattern { kRandom, kTypical, kExtreme, kSaturating, kSparse, kPatterns };
const char* patternName(int p) {
  static const char* names[] = {"random", "typical", "extreme", "saturating", "sparse"};
  return names[p];
}

// A 16-bit value of the pattern; typical is +-limit.
int16_t value16(std::mt19937& rng, int pattern, int limit) {
  switch (pattern) {
    case kRandom: return int16_t(rng());
    case kTypical: return int16_t(int(rng() % unsigned(2 * limit + 1)) - limit);
    case kExtreme: return (rng() & 1) ? int16_t(32767) : int16_t(-32768);
    case kSaturating: {
      static const int16_t edges[] = {32767, 32766, -32768, -32767, 16383, 16384, -16384, -16385, 4095, -4096, 0};
      return edges[rng() % 11];
    }
    default: return rng() % 8 == 0 ? int16_t(int(rng() % unsigned(2 * limit + 1)) - limit) : int16_t(0);
  }
}
uint8_t value8(std::mt19937& rng, int pattern) {
  switch (pattern) {
    case kRandom: case kTypical: return uint8_t(rng());
    case kExtreme: return (rng() & 1) ? 255 : 0;
    case kSaturating: {
      static const uint8_t edges[] = {0, 1, 2, 15, 16, 127, 128, 235, 240, 253, 254, 255};
      return edges[rng() % 12];
    }
    default: return rng() % 8 == 0 ? uint8_t(rng()) : uint8_t(128);
  }
}

// One row of the table: returns "" when SIMD and scalar agree on every input of
// the pattern, else a description of the first difference.
struct KernelRow {
  const char* kernel;
  const char* isa;
  std::function<bool()> available;
  std::function<std::string(std::mt19937&, int pattern)> check;
};

std::string firstDifference(const int16_t* a, const int16_t* b, int n, int trial) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i])
      return "trial " + std::to_string(trial) + " element " + std::to_string(i) + ": scalar " +
             std::to_string(a[i]) + ", SIMD " + std::to_string(b[i]);
  return "";
}

std::string checkColourConversion(std::mt19937& rng, int pattern) {
  namespace k = tsr::enc::kernels;
  uint8_t px[8 * 4];
  for (int t = 0; t < 4000; ++t) {
    for (auto& b : px) b = value8(rng, pattern);
    for (int bpp : {3, 4}) {
      int16_t y[2][8], cr[2][4], cb[2][4];
      for (int s = 0; s < 2; ++s) k::convertLine(s == 1, px, bpp, y[s], cr[s], cb[s]);
      std::string d = firstDifference(y[0], y[1], 8, t);
      if (d.empty()) d = firstDifference(cr[0], cr[1], 4, t);
      if (d.empty()) d = firstDifference(cb[0], cb[1], 4, t);
      if (!d.empty()) return std::to_string(bpp * 8) + "-bit " + d;
    }
  }
  return "";
}

std::string checkWeighting(std::mt19937& rng, int pattern) {
  namespace k = tsr::enc::kernels;
  for (int t = 0; t < 4000; ++t) {
    Block in;
    for (auto& x : in.v) x = value16(rng, pattern, 1100);
    Block w[2];
    int16_t mx[2];
    for (int s = 0; s < 2; ++s) {
      w[s] = in;
      mx[s] = k::weightBlock(s == 1, w[s].v, k::reciprocalWeights(t % 4));
    }
    if (std::string d = firstDifference(w[0].v, w[1].v, 64, t); !d.empty()) return d;
    if (mx[0] != mx[1]) return "trial " + std::to_string(t) + ": largest AC differs";
  }
  return "";
}

// Quantisation at a level against the scalar level.
std::string checkQuantisationAt(std::mt19937& rng, int pattern, int level) {
  namespace k = tsr::enc::kernels;
  static const int steps[] = {1, 2, 3, 4, 8, 12, 14, 16, 52, 104, 112};
  for (int t = 0; t < 4000; ++t) {
    Block w;
    for (auto& x : w.v) x = value16(rng, pattern, 1100);
    const int sc = 128 / steps[t % 11];
    for (bool magnitude : {false, true}) {
      Block levels[2];
      uint64_t mask[2];
      for (int s = 0; s < 2; ++s) mask[s] = k::quantiseBlockAt(s == 0 ? k::kScalar : level, w.v, sc, magnitude, levels[s].v);
      if (mask[0] != mask[1]) return "trial " + std::to_string(t) + ": non-zero masks differ";
      // Element 0 (the DC) is not a quantised level.
      if (std::string d = firstDifference(levels[0].v + 1, levels[1].v + 1, 63, t); !d.empty()) return d;
    }
  }
  return "";
}

std::string checkQuantisation(std::mt19937& rng, int pattern) {
  namespace k = tsr::enc::kernels;
  static const int steps[] = {1, 2, 3, 4, 8, 12, 14, 16, 52, 104, 112};
  for (int t = 0; t < 4000; ++t) {
    Block w;
    for (auto& x : w.v) x = value16(rng, pattern, 1100);
    const int sc = 128 / steps[t % 11];
    for (bool magnitude : {false, true}) {
      Block levels[2];
      uint64_t mask[2];
      for (int s = 0; s < 2; ++s) mask[s] = k::quantiseBlock(s == 1, w.v, sc, magnitude, levels[s].v);
      if (mask[0] != mask[1]) return "trial " + std::to_string(t) + ": non-zero masks differ";
      // Element 0 (the DC) is not a quantised level.
      if (std::string d = firstDifference(levels[0].v + 1, levels[1].v + 1, 63, t); !d.empty()) return d;
    }
  }
  return "";
}

// The zigzag reordering of a block's weighted values at a level against the scalar level.
std::string checkScanOrderAt(std::mt19937& rng, int pattern, int level) {
  namespace k = tsr::enc::kernels;
  for (int t = 0; t < 2000; ++t) {
    Block raster, scan[2];
    for (auto& x : raster.v) x = value16(rng, pattern, 1100);
    for (int s = 0; s < 2; ++s) k::scanOrderAt(s == 0 ? k::kScalar : level, raster.v, scan[s].v);
    if (std::string d = firstDifference(scan[0].v, scan[1].v, 64, t); !d.empty()) return d;
  }
  return "";
}

// The QNO search's bit estimate of a block at a level against the scalar level:
// levels from 1 to past the 16-bit range, as dense as whole blocks and as thin
// as long zero runs, at every reciprocal step.
std::string checkBlockEstimateAt(std::mt19937& rng, int pattern, int level) {
  namespace k = tsr::enc::kernels;
  static const int steps[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 52, 104};
  static const int limits[] = {2, 12, 40, 1100};
  for (int t = 0; t < 4000; ++t) {
    Block w;
    const unsigned keep = 1u << (t % 4);  // about one value in keep stays
    for (auto& x : w.v) x = rng() % keep == 0 ? value16(rng, pattern, limits[(t / 4) % 4]) : int16_t(0);
    const int sc = 128 / steps[t % 19];
    const int bits[2] = {k::blockBitsAt(k::kScalar, w.v, sc), k::blockBitsAt(level, w.v, sc)};
    if (bits[0] != bits[1])
      return "trial " + std::to_string(t) + ": scalar " + std::to_string(bits[0]) + " bits, SIMD " +
             std::to_string(bits[1]);
  }
  return "";
}

// The codes of a block at a level against the scalar level, on the same blocks.
std::string checkBlockCodesAt(std::mt19937& rng, int pattern, int level) {
  namespace k = tsr::enc::kernels;
  static const int steps[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 52, 104};
  static const int limits[] = {2, 12, 40, 1100};
  for (int t = 0; t < 4000; ++t) {
    Block w;
    const unsigned keep = 1u << (t % 4);
    for (auto& x : w.v) x = rng() % keep == 0 ? value16(rng, pattern, limits[(t / 4) % 4]) : int16_t(0);
    if (t % 3 == 0) {  // a long zero run inside an otherwise dense block
      const int from = 1 + int(rng() % 50), length = 6 + int(rng() % 20);
      std::fill(w.v + from, w.v + std::min(64, from + length), int16_t(0));
    }
    const int sc = 128 / steps[t % 19];
    uint32_t words[2][33] = {};
    const int bits[2] = {k::codeBlockAt(k::kScalar, w.v, sc, words[0]), k::codeBlockAt(level, w.v, sc, words[1])};
    if (bits[0] != bits[1])
      return "trial " + std::to_string(t) + ": scalar " + std::to_string(bits[0]) + " bits, SIMD " +
             std::to_string(bits[1]);
    for (int i = 0; i < (bits[0] + 31) / 32; ++i)
      if (words[0][i] != words[1][i]) return "trial " + std::to_string(t) + ": code word " + std::to_string(i) + " differs";
  }
  return "";
}

// The segment encoder's pixel path (conversion, transform and weighting of two
// luma blocks and their chroma blocks) at one level against the scalar level.
std::string checkPixelPairs(std::mt19937& rng, int pattern, int level) {
  namespace k = tsr::enc::kernels;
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
        k::pairCoefficients(s == 0 ? k::kScalar : level, rows, bpp, k::reciprocalWeights(table),
                            k::reciprocalWeights(table + 1), out[s][0].v, out[s][1].v, out[s][2].v, out[s][3].v,
                            mx[s]);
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

bool sse2() { return cpuFeatures().sse2; }

const std::vector<KernelRow>& kernelTable() {
  static const std::vector<KernelRow> table = {
      {"EncoderColourConversion", "SSE2", [] { return tsr::enc::kernels::simdBuilt() && sse2(); }, checkColourConversion},
      {"EncoderWeighting", "SSE2", [] { return tsr::enc::kernels::simdBuilt() && sse2(); }, checkWeighting},
      {"EncoderQuantisation", "SSE2", [] { return tsr::enc::kernels::simdBuilt() && sse2(); }, checkQuantisation},
      {"EncoderQuantisation", "AVX2", [] { return tsr::enc::kernels::levelAvailable(tsr::enc::kernels::kAvx2); },
       [](std::mt19937& rng, int pattern) { return checkQuantisationAt(rng, pattern, tsr::enc::kernels::kAvx2); }},
      {"EncoderScanOrder", "AVX2", [] { return tsr::enc::kernels::levelAvailable(tsr::enc::kernels::kAvx2); },
       [](std::mt19937& rng, int pattern) { return checkScanOrderAt(rng, pattern, tsr::enc::kernels::kAvx2); }},
      {"EncoderBlockEstimate", "SSE2", [] { return tsr::enc::kernels::levelAvailable(tsr::enc::kernels::kSse2) && sse2(); },
       [](std::mt19937& rng, int pattern) { return checkBlockEstimateAt(rng, pattern, tsr::enc::kernels::kSse2); }},
      {"EncoderBlockEstimate", "AVX2", [] { return tsr::enc::kernels::levelAvailable(tsr::enc::kernels::kAvx2); },
       [](std::mt19937& rng, int pattern) { return checkBlockEstimateAt(rng, pattern, tsr::enc::kernels::kAvx2); }},
      {"EncoderBlockCodes", "SSE2", [] { return tsr::enc::kernels::levelAvailable(tsr::enc::kernels::kSse2) && sse2(); },
       [](std::mt19937& rng, int pattern) { return checkBlockCodesAt(rng, pattern, tsr::enc::kernels::kSse2); }},
      {"EncoderBlockCodes", "AVX2", [] { return tsr::enc::kernels::levelAvailable(tsr::enc::kernels::kAvx2); },
       [](std::mt19937& rng, int pattern) { return checkBlockCodesAt(rng, pattern, tsr::enc::kernels::kAvx2); }},
      {"EncoderPixelPairs", "SSE2", [] { return tsr::enc::kernels::levelAvailable(tsr::enc::kernels::kSse2) && sse2(); },
       [](std::mt19937& rng, int pattern) { return checkPixelPairs(rng, pattern, tsr::enc::kernels::kSse2); }},
      {"EncoderPixelPairs", "AVX2", [] { return tsr::enc::kernels::levelAvailable(tsr::enc::kernels::kAvx2); },
       [](std::mt19937& rng, int pattern) { return checkPixelPairs(rng, pattern, tsr::enc::kernels::kAvx2); }},
  };
  return table;
}

class SimdKernels : public testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    tsr::platform::setWorkerCountOverride(2);
    tsr::dv::CodecTablesInit();
  }
  void TearDown() override {
    tsr::platform::setWorkerCountOverride(0);
    tsr::dv::CodecTablesInit();
  }
};

TEST_P(SimdKernels, MatchesScalarBitForBit) {
  const KernelRow& row = kernelTable()[GetParam()];
  if (!row.available()) GTEST_SKIP() << row.kernel << " has no " << row.isa << " form on this processor or build";
  for (int pattern = 0; pattern < kPatterns; ++pattern) {
    std::mt19937 rng(1000u * unsigned(GetParam()) + unsigned(pattern));
    const std::string difference = row.check(rng, pattern);
    EXPECT_EQ(difference, "") << row.kernel << " " << row.isa << " on " << patternName(pattern) << " input";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SimdKernels, testing::Range(size_t(0), kernelTable().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           const KernelRow& r = kernelTable()[info.param];
                           return std::string(r.kernel) + "_" + r.isa;
                         });

}  // namespace
