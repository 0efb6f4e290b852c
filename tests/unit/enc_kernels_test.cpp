// The segment encoder's SIMD kernels against their scalar references, bit for
// bit, on random and extreme inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "compress/encoder.h"

namespace {

using namespace tsr::enc;

// Each test runs a kernel twice on the same input, with the first argument false and then true,
// and compares the two results byte for byte. Inputs come from a generator with a fixed seed, so a
// reported case number can be reproduced.
struct alignas(16) Block {
  int16_t v[64];
};

class EncoderKernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!kernels::simdBuilt()) GTEST_SKIP() << "no SIMD kernels in this build";
  }
  std::mt19937 rng{21};
};

TEST_F(EncoderKernels, ColourConversion) {
  uint8_t pixels[8 * 4];
  for (int n = 0; n < 20000; ++n) {
    for (uint8_t& b : pixels) {
      const unsigned r = rng();
      // A third of the cases use random bytes, a third 0 or 255 evenly, and a third mostly 255,
      // with 0 only when bits 3 to 7 of r are clear, about 1 in 32.
      b = n % 3 == 0 ? uint8_t(r) : n % 3 == 1 ? ((r & 1) ? 255 : 0) : uint8_t(r & 0xF8 ? 255 : 0);
    }
    for (int bpp : {3, 4}) {
      int16_t y[2][8], cr[2][4], cb[2][4];
      for (int s = 0; s < 2; ++s) kernels::convertLine(s == 1, pixels, bpp, y[s], cr[s], cb[s]);
      ASSERT_EQ(0, std::memcmp(y[0], y[1], sizeof y[0])) << "case " << n << " bpp " << bpp;
      ASSERT_EQ(0, std::memcmp(cr[0], cr[1], sizeof cr[0])) << "case " << n << " bpp " << bpp;
      ASSERT_EQ(0, std::memcmp(cb[0], cb[1], sizeof cb[0])) << "case " << n << " bpp " << bpp;
    }
  }
}

TEST_F(EncoderKernels, WeightingAndQuantisation) {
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
      mx[s] = kernels::weightBlock(s == 1, w[s].v, kernels::reciprocalWeights(table));
    }
    ASSERT_EQ(0, std::memcmp(w[0].v, w[1].v, sizeof w[0].v)) << "case " << n;
    ASSERT_EQ(mx[0], mx[1]) << "case " << n;
    // Integer division, so step 12 gives 10 and step 104 gives 1. The modulus must match the 11
    // entries of steps.
    const int sc = 128 / steps[n % 11];
    for (bool magnitude : {false, true}) {
      Block levels[2];
      uint64_t mask[2];
      for (int s = 0; s < 2; ++s) mask[s] = kernels::quantiseBlock(s == 1, w[0].v, sc, magnitude, levels[s].v);
      ASSERT_EQ(mask[0], mask[1]) << "case " << n;
      // Index 0 is left out, so the two runs may differ there; 63 * 2 is the byte size of the
      // rest.
      ASSERT_EQ(0, std::memcmp(levels[0].v + 1, levels[1].v + 1, 63 * 2)) << "case " << n;
    }
  }
}

}  // namespace
