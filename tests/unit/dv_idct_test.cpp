/*
 * Checks the inverse DCT and the half-resolution pixel conversion by comparison. A slow
 * floating-point transform bounds the error of the scalar inverse DCT, which then serves as the
 * bit-exact reference for inverseDct. The pixel kernel is likewise compared with its scalar path
 * on the same samples. Random inputs come from fixed seeds, so a failing trial number can be
 * reproduced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"

using namespace tsr::dv;

namespace {

struct alignas(16) Block {
  int16_t v[64];
};

// Sums the 8x8 inverse DCT formula directly, without rounding or limiting the result. A lone DC of
// 400 gives 400 * 0.5 / 4 = 50 at every sample, as in the worked case below.
void referenceIdct(const int16_t* in, double* out) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
          s += cu * cv * in[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
        }
      out[8 * y + x] = s / 4;
    }
}

TEST(DvIdct, WorkedBlocks) {
  // A block holding only a DC comes out flat at DC / 8. The last two rows would reach about 4096
  // in magnitude, so they pin the output limits of -512 and 511.
  struct Case {
    int16_t dc;
    int16_t expected;
  } cases[] = {{0, 0}, {400, 50}, {-400, -50}, {32767, 511}, {-32768, -512}};
  for (const Case& c : cases)
    for (auto kernel : {&inverseDct, &inverseDctScalar}) {
      Block b{};
      b.v[0] = c.dc;
      kernel(b.v);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(b.v[i], c.expected) << c.dc << " at " << i;
    }
}

TEST(DvIdct, CloseToExactTransform) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coef(-300, 300);
  double worst = 0;
  for (int t = 0; t < 2000; ++t) {
    Block b{};
    for (int i = 0; i < 64; ++i) b.v[i] = (rng() % 4 == 0 || i == 0) ? coef(rng) : 0;
    double ref[64];
    referenceIdct(b.v, ref);
    inverseDctScalar(b.v);
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::fabs(ref[i] - b.v[i]));
  }
  EXPECT_LT(worst, 2.0);
}

TEST(DvIdct, KernelMatchesScalarOnRandomAndExtremeInput) {
  std::mt19937 rng(11);
  for (int t = 0; t < 20000; ++t) {
    Block a{};
    const int mode = t % 4;
    for (int i = 0; i < 64; ++i) {
      switch (mode) {
        case 0: a.v[i] = static_cast<int16_t>(rng()); break;                       // anything
        case 1: a.v[i] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000); break;
        case 2: a.v[i] = (rng() & 1) ? 32767 : -32768; break;                      // extremes
        default: a.v[i] = (rng() % 8 == 0) ? static_cast<int16_t>(rng() % 4001 - 2000) : 0; break;
      }
    }
    // Both transforms overwrite their input, so the copy has to be taken before either one runs.
    Block b = a;
    inverseDct(a.v);
    inverseDctScalar(b.v);
    ASSERT_EQ(std::memcmp(a.v, b.v, sizeof a.v), 0) << "trial " << t;
  }
}

// The half-resolution decoder's pixel kernel against its scalar reference, on
// the whole range of inverse DCT output.
TEST(DvHalfPixels, KernelMatchesScalar) {
  std::mt19937 rng(13);
  for (int t = 0; t < 20000; ++t) {
    Block y, cr, cb;
    for (int i = 0; i < 64; ++i) {
      auto pick = [&] {
        switch (t % 3) {
          case 0: return static_cast<int16_t>(static_cast<int>(rng() % 1024) - 512);
          case 1: return static_cast<int16_t>((rng() & 1) ? 511 : -512);
          default: return static_cast<int16_t>(static_cast<int>(rng() % 121) - 60);
        }
      };
      y.v[i] = pick();
      cr.v[i] = pick();
      cb.v[i] = pick();
    }
    for (int r = 0; r < 8; r += 2) {
      uint8_t a[4][3], b[4][3];
      // Odd trials start chroma four samples along its row. Six successive trials pair each of the
      // three value patterns with both starts.
      halfRowRgb(y.v, cr.v + 4 * (t & 1), cb.v + 4 * (t & 1), r, a, true);
      halfRowRgb(y.v, cr.v + 4 * (t & 1), cb.v + 4 * (t & 1), r, b, false);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "trial " << t << " row " << r;
    }
  }
}

}  // namespace
