// Forward DCT: worked values of the fixed-point arithmetic, the SSE2 kernel
// against the scalar reference, and closeness to the exact orthonormal DCT-II.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "compress/compress.h"

namespace {

struct alignas(16) Block {
  int16_t v[64];
};

Block flat(int value) {
  Block b;
  for (auto& x : b.v) x = int16_t(value);
  return b;
}

TEST(ForwardDct, WorkedValues) {
  struct Case {
    const char* name;
    Block in;
    std::vector<std::pair<int, int>> nonZero;  // raster element, value; all others 0
  };
  Block ramp;  // horizontal ramp -56, -40, ..., 56 on every line
  for (int i = 0; i < 64; ++i) ramp.v[i] = int16_t(16 * (i % 8) - 56);
  const Case cases[] = {
      {"zero", flat(0), {}},
      {"flat 100", flat(100), {{0, 800}}},
      {"flat -122", flat(-122), {{0, -976}}},
      // 8 x 121 = 968 exactly, but the row pass truncates 342.7 to 342 first.
      {"flat 121", flat(121), {{0, 967}}},
      {"ramp", ramp, {{1, -291}, {3, -31}, {5, -8}, {7, -3}}},
      // The row pass saturates and the column pass's << 3 wraps: nothing survives.
      {"saturated max", flat(32767), {}},
      {"saturated min", flat(-32768), {}},
  };
  for (const Case& c : cases) {
    for (auto fn : {tsr::compress::forwardDctScalar, tsr::compress::forwardDct}) {
      Block b = c.in;
      fn(b.v);
      int expect[64] = {};
      for (auto [e, v] : c.nonZero) expect[e] = v;
      for (int e = 0; e < 64; ++e) EXPECT_EQ(b.v[e], expect[e]) << c.name << " element " << e;
    }
  }
}

TEST(ForwardDct, KernelMatchesScalarBitForBit) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-128, 127), any(-32768, 32767), pick(0, 3);
  for (int n = 0; n < 20000; ++n) {
    Block a;
    const int mode = n % 6;
    for (auto& x : a.v) {
      switch (mode) {
        case 0: x = int16_t(sample(rng)); break;
        case 1: x = int16_t(any(rng)); break;
        case 2: x = int16_t(pick(rng) < 2 ? -32768 : 32767); break;
        case 3: x = int16_t(pick(rng) == 0 ? -122 : 121); break;
        // Around the 15-bit limit below which the kernel takes its short path.
        case 4: x = int16_t(pick(rng) < 2 ? -16384 : 16383); break;
        default: x = int16_t(any(rng) / 2 + (pick(rng) == 0 ? 1 : 0)); break;
      }
    }
    Block b = a;
    tsr::compress::forwardDctScalar(a.v);
    tsr::compress::forwardDct(b.v);
    for (int e = 0; e < 64; ++e) ASSERT_EQ(a.v[e], b.v[e]) << "case " << n << " element " << e;
  }
}

TEST(ForwardDct, WithinThreeOfExactTransform) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(-128, 127);
  int worst = 0;
  for (int n = 0; n < 2000; ++n) {
    Block b;
    // Mix of noise, smooth gradients and extremes.
    for (int i = 0; i < 64; ++i) {
      int y = i / 8, x = i % 8;
      int v = n % 3 == 0 ? sample(rng) : n % 3 == 1 ? (x * 31 + y * 5) - 128 : ((x + y) & 1 ? 127 : -128);
      b.v[i] = int16_t(v);
    }
    double exact[64];
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            s += b.v[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
        double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
        exact[8 * v + u] = s * cu * cv / 4;
      }
    tsr::compress::forwardDct(b.v);
    for (int e = 0; e < 64; ++e) worst = std::max(worst, int(std::lround(std::fabs(b.v[e] - exact[e]) + 0.49)));
  }
  EXPECT_LE(worst, 3);
}

}  // namespace
