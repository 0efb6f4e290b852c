// The segment encoder's kernels (compress/encoder.h, kernels::) at each level
// the instruction sets give (kernels::levelOf) against the scalar level, bit
// for bit: colour conversion, weighting, quantisation, scan order, the QNO
// search's bit estimate, the block codes and the whole pixel path.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checkasm.h"
#include "compress/encoder.h"

namespace {

using namespace checkasm;
using namespace tsr::enc;

struct alignas(16) Block {
  int16_t v[64];
};

std::string checkColourConversion(std::mt19937& rng, int pattern, int level) {
  namespace k = tsr::enc::kernels;
  uint8_t px[8 * 4];
  for (int t = 0; t < 4000; ++t) {
    for (auto& b : px) b = value8(rng, pattern);
    for (int bpp : {3, 4}) {
      int16_t y[2][8], cr[2][4], cb[2][4];
      for (int s = 0; s < 2; ++s) k::convertLine(s == 1 ? level : k::kScalar, px, bpp, y[s], cr[s], cb[s]);
      std::string d = firstDifference(y[0], y[1], 8, t);
      if (d.empty()) d = firstDifference(cr[0], cr[1], 4, t);
      if (d.empty()) d = firstDifference(cb[0], cb[1], 4, t);
      if (!d.empty()) return std::to_string(bpp * 8) + "-bit " + d;
    }
  }
  return "";
}

std::string checkWeighting(std::mt19937& rng, int pattern, int level) {
  namespace k = tsr::enc::kernels;
  for (int t = 0; t < 4000; ++t) {
    Block in;
    for (auto& x : in.v) x = value16(rng, pattern, 1100);
    Block w[2];
    int16_t mx[2];
    for (int s = 0; s < 2; ++s) {
      w[s] = in;
      mx[s] = k::weightBlock(s == 1 ? level : k::kScalar, w[s].v, k::reciprocalWeights(t % 4));
    }
    if (std::string d = firstDifference(w[0].v, w[1].v, 64, t); !d.empty()) return d;
    if (mx[0] != mx[1]) return "trial " + std::to_string(t) + ": largest AC differs";
  }
  return "";
}

// Quantisation at a level against the scalar level.
std::string checkQuantisation(std::mt19937& rng, int pattern, int level) {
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

// The dense cases of the colour conversion, weighting and quantisation at one level.
void denseCases(int level) {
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
      for (int s = 0; s < 2; ++s) kernels::convertLine(s == 1 ? level : kernels::kScalar, pixels, bpp, y[s], cr[s], cb[s]);
      ASSERT_EQ(0, std::memcmp(y[0], y[1], sizeof y[0])) << "level " << level << " case " << n << " bpp " << bpp;
      ASSERT_EQ(0, std::memcmp(cr[0], cr[1], sizeof cr[0])) << "level " << level << " case " << n << " bpp " << bpp;
      ASSERT_EQ(0, std::memcmp(cb[0], cb[1], sizeof cb[0])) << "level " << level << " case " << n << " bpp " << bpp;
    }
  }
}

  {
  std::uniform_int_distribution<int> coefficient(-1100, 1100), any(-32768, 32767);
  static const int steps[] = {1, 2, 3, 4, 8, 12, 14, 16, 52, 104, 112};
  for (int n = 0; n < 20000; ++n) {
    Block in;
    for (auto& v : in.v) v = int16_t(n % 4 == 0 ? any(rng) : n % 4 == 1 ? (rng() & 1 ? 32767 : -32768) : coefficient(rng));
    const int table = n % 4;
    Block w[2];
    int16_t mx[2];
    for (int s = 0; s < 2; ++s) {
      w[s] = in;
      mx[s] = kernels::weightBlock(s == 1 ? level : kernels::kScalar, w[s].v, kernels::reciprocalWeights(table));
    }
    ASSERT_EQ(0, std::memcmp(w[0].v, w[1].v, sizeof w[0].v)) << "level " << level << " case " << n;
    ASSERT_EQ(mx[0], mx[1]) << "level " << level << " case " << n;
    const int sc = 128 / steps[n % 11];
    for (bool magnitude : {false, true}) {
      Block levels[2];
      uint64_t mask[2];
      for (int s = 0; s < 2; ++s) mask[s] = kernels::quantiseBlockAt(s == 1 ? level : kernels::kScalar, w[0].v, sc, magnitude, levels[s].v);
      ASSERT_EQ(mask[0], mask[1]) << "level " << level << " case " << n;
      ASSERT_EQ(0, std::memcmp(levels[0].v + 1, levels[1].v + 1, 63 * 2)) << "level " << level << " case " << n;
    }
  }
}
}

using LevelCheck = std::string (*)(std::mt19937&, int, int);

// The check at each level the offered instruction sets give, once a level.
void eachLevel(const char* what, LevelCheck check) {
  int before = -1;
  for (const Isa& isa : offeredIsas()) {
    const int level = kernels::levelOf(isa.flags);
    if (level == before) continue;
    before = level;
    if (level != kernels::kScalar) forEachPattern(what, isa, [&](std::mt19937& rng, int p) { return check(rng, p, level); });
  }
}

TEST(CheckasmSegment, ColourConversion) { eachLevel("encoder colour conversion", checkColourConversion); }
TEST(CheckasmSegment, Weighting) { eachLevel("encoder weighting", checkWeighting); }
TEST(CheckasmSegment, Quantisation) { eachLevel("encoder quantisation", checkQuantisation); }
TEST(CheckasmSegment, ScanOrder) { eachLevel("encoder scan order", checkScanOrderAt); }
TEST(CheckasmSegment, BlockEstimate) { eachLevel("encoder block estimate", checkBlockEstimateAt); }
TEST(CheckasmSegment, BlockCodes) { eachLevel("encoder block codes", checkBlockCodesAt); }
TEST(CheckasmSegment, PixelPairs) { eachLevel("encoder pixel pairs", checkPixelPairs); }

TEST(CheckasmSegment, DenseCases) {
  int before = -1;
  for (const Isa& isa : offeredIsas()) {
    const int level = kernels::levelOf(isa.flags);
    if (level == before) continue;
    before = level;
    if (level != kernels::kScalar) denseCases(level);
  }
}

// Under --bench: each level's pixel path, bit estimate and codes.
TEST(CheckasmSegment, Bench) {
  if (!benchmarking()) return;
  std::mt19937 rng(3);
  std::vector<uint8_t> strip(8 * 80);
  for (auto& b : strip) b = uint8_t(rng());
  const uint8_t* rows[8];
  for (int i = 0; i < 8; ++i) rows[i] = strip.data() + 80 * i;
  Block scan;
  for (auto& x : scan.v) x = int16_t(rng() % 3 == 0 ? int(rng() % 81) - 40 : 0);
  int before = -1;
  for (const Isa& isa : offeredIsas()) {
    const int level = kernels::levelOf(isa.flags);
    if (level == before) continue;
    before = level;
    Block out[4];
    int16_t mx[4];
    bench("encoder pixel pair (16x8, 24-bit)", isa, [&] {
      kernels::pairCoefficients(level, rows, 3, kernels::reciprocalWeights(0), kernels::reciprocalWeights(1), out[0].v,
                                out[1].v, out[2].v, out[3].v, mx);
    });
    bench("encoder block estimate", isa, [&] { kernels::blockBitsAt(level, scan.v, 16); });
    uint32_t words[33];
    bench("encoder block codes", isa, [&] { kernels::codeBlockAt(level, scan.v, 16, words); });
  }
}

}  // namespace
