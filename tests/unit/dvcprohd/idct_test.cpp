/*
 * Holds the inverse DCT kernels and the half decoder's pixel kernel to reference results on fixed
 * and pseudo-random blocks. Two references are written out here: a floating-point sum that bounds
 * the scalar kernel's error, and an integer model that the dispatched, scalar and
 * per-instruction-set kernels must match bit for bit. The transforms overwrite their input, so
 * each comparison gives every kernel a fresh copy of the same block. Seeds are constants, so a
 * reported trial number leads back to the same input on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/half_dsp.h"
#include "dvcprohd/idct_dsp.h"
#include "platform/cpu.h"

using namespace tsr::dv;

namespace {

// Aligned so that a kernel using aligned 16-byte loads and stores can work directly on v.
struct alignas(16) Block {
  int16_t v[64];
};

// The textbook double sum, with no rounding at any step. With only a DC, both scale factors are
// sqrt(0.5) and the result is divided by 4, so each sample is DC / 8.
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
  // A lone DC comes out as DC / 8 in all 64 samples. For 400 the row pass gives (16384 * 400 +
  // 65536) >> 11 = 3232, and 3232 >> 6 is 50. The two 16-bit extremes saturate in the row pass, so
  // they end at 32767 >> 6 = 511 and -32768 >> 6 = -512.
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
    // About a quarter of the coefficients are set; the DC is drawn each time, so no trial
    // degenerates to an empty block.
    for (int i = 0; i < 64; ++i) b.v[i] = (rng() % 4 == 0 || i == 0) ? coef(rng) : 0;
    double ref[64];
    referenceIdct(b.v, ref);
    inverseDctScalar(b.v);
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::fabs(ref[i] - b.v[i]));
  }
  EXPECT_LT(worst, 2.0);
}

// The transform's integer arithmetic written out on its own: the row pass with
// coefficients made from their cosines, 32-bit wrapping sums and the row
// rounders, then the tangent column pass in saturating 16-bit steps.
void workedIdct(const int16_t* in, int16_t* out) {
  auto sat16 = [](int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); };
  // Keeps the low 32 bits as a 32-bit register would: a sum of 2^31 turns into -2^31 instead of
  // being clamped.
  auto wrap32 = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
  auto add = [&](int a, int b) { return sat16(int64_t(a) + b); };
  auto sub = [&](int a, int b) { return sat16(int64_t(a) - b); };
  auto mulhi = [](int a, int b) { return int16_t((int32_t(a) * int32_t(b)) >> 16); };
  const double pi = std::acos(-1.0);
  // Column factors are folded into the row weights. Rows 1 and 7, 2 and 6, 3 and 5 share a factor
  // because the column pass pairs them: cos(7 * pi / 16) / cos(pi / 16) equals tan(pi / 16),
  // leaving one tangent to multiply by there.
  const double groupScale[8] = {1,
                                std::sqrt(2.0) * std::cos(pi / 16),
                                std::sqrt(2.0) * std::cos(2 * pi / 16),
                                std::sqrt(2.0) * std::cos(3 * pi / 16),
                                1,
                                std::sqrt(2.0) * std::cos(3 * pi / 16),
                                std::sqrt(2.0) * std::cos(2 * pi / 16),
                                std::sqrt(2.0) * std::cos(pi / 16)};
  // Row 0 also carries the rounding of the column pass: 65536 >> 11 is 32, half of the 64 that the
  // final shift by 6 divides by. Row 0 can do this because it enters all eight output rows with a
  // plus sign.
  const int32_t rounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
  int16_t m[64];
  for (int r = 0; r < 8; ++r) {
    int64_t w[8];
    for (int k = 1; k < 8; ++k) w[k] = std::lround(16384 * groupScale[r] * std::sqrt(2.0) * std::cos(k * pi / 16));
    // sqrt(2) * cos(pi / 4) is 1, so this weight is the row's scale alone: 16384 in rows 0 and 4.
    w[4] = std::lround(16384 * groupScale[r]);
    const int16_t* x = in + 8 * r;
    const int64_t R = rounder[r];
    // The rounder belongs in the even sums only; a + b and a - b then each contain it once.
    const int64_t a[4] = {w[4] * x[0] + w[2] * x[2] + w[4] * x[4] + w[6] * x[6] + R,
                          w[4] * x[0] + w[6] * x[2] - w[4] * x[4] - w[2] * x[6] + R,
                          w[4] * x[0] - w[6] * x[2] - w[4] * x[4] + w[2] * x[6] + R,
                          w[4] * x[0] - w[2] * x[2] + w[4] * x[4] - w[6] * x[6] + R};
    const int64_t b[4] = {w[1] * x[1] + w[3] * x[3] + w[5] * x[5] + w[7] * x[7],
                          w[3] * x[1] - w[7] * x[3] - w[1] * x[5] - w[5] * x[7],
                          w[5] * x[1] - w[1] * x[3] + w[7] * x[5] + w[3] * x[7],
                          w[7] * x[1] - w[5] * x[3] + w[3] * x[5] - w[1] * x[7]};
    // Odd cosines change sign between sample i and its mirror 7 - i, so one pair of sums serves
    // both. Wrapping comes before the shift and saturation after it; swapping them changes the
    // results on extreme input.
    for (int i = 0; i < 4; ++i) {
      m[8 * r + i] = sat16(wrap32(a[i] + b[i]) >> 11);
      m[8 * r + 7 - i] = sat16(wrap32(a[i] - b[i]) >> 11);
    }
  }
  const int t1 = std::lround(std::tan(pi / 16) * 65536), t2 = std::lround(std::tan(2 * pi / 16) * 65536);
  // tan(3 * pi / 16) * 65536 is 43790, too large for a signed 16-bit factor. One is subtracted
  // first, giving -21746, and u3 and u5 below add the operand back to make up for it.
  const int t3 = std::lround((std::tan(3 * pi / 16) - 1) * 65536), c4 = std::lround(std::cos(pi / 4) * 32768);
  for (int c = 0; c < 8; ++c) {
    auto R = [&](int r) { return int(m[8 * r + c]); };
    const int t0 = add(R(0), R(4)), tt1 = sub(R(0), R(4));
    // From here the order of the steps is part of the result, since saturating sums cannot be
    // regrouped: 32767 + 1 - 1 gives 32766 from left to right.
    const int e0 = add(mulhi(t2, R(6)), R(2)), e1 = sub(mulhi(t2, R(2)), R(6));
    const int A0 = add(t0, e0), A3 = sub(t0, e0), A1 = add(tt1, e1), A2 = sub(tt1, e1);
    const int p0 = add(mulhi(t1, R(7)), R(1)), p1 = sub(mulhi(t1, R(1)), R(7));
    const int u3 = add(mulhi(t3, R(3)), R(3)), u5 = add(mulhi(t3, R(5)), R(5));
    const int q1 = sub(u3, R(5)), q0 = add(u5, R(3));
    const int B0 = add(p0, q0), B3 = sub(p1, q1), s0 = sub(p0, q0), s1 = add(p1, q1);
    // c4 is scaled by 32768 but mulhi divides by 65536, so the product is half size and is doubled
    // below. Doubling after the truncation leaves B1 and B2 even, which a single full-size
    // multiply would not.
    const int h1 = mulhi(c4, add(s0, s1)), h2 = mulhi(c4, sub(s0, s1));
    const int B1 = add(h1, h1), B2 = add(h2, h2);
    const int rows[8] = {add(A0, B0), add(A1, B1), add(A2, B2), add(A3, B3),
                         sub(A3, B3), sub(A2, B2), sub(A1, B1), sub(A0, B0)};
    for (int r = 0; r < 8; ++r) out[8 * r + c] = int16_t(rows[r] >> 6);
  }
}

// Every kernel gives exactly the worked arithmetic's samples, not merely close
// ones: a rounding bias of one in some samples changes the decoded frames.
TEST(DvIdct, EveryKernelGivesTheWorkedIntegerResults) {
  std::mt19937 rng(29);
  // The table's entries at every instruction set this processor offers.
  using Kernel = void (*)(int16_t*);
  using PairKernel = void (*)(int16_t*, int16_t*);
  std::vector<std::pair<std::string, Kernel>> kernels = {{"dispatched", &inverseDct}, {"scalar", &inverseDctScalar}};
  std::vector<std::pair<std::string, PairKernel>> pairs;
  for (unsigned flags : {0u, unsigned(tsr::platform::kCpuSse2), tsr::platform::kCpuSse2 | tsr::platform::kCpuAvx2}) {
    // Running a kernel on a processor without its instructions would crash the test, so such
    // levels are left out.
    if ((flags & tsr::platform::cpuFlags()) != flags) continue;
    IdctDsp dsp;
    idctDspInit(dsp, flags);
    kernels.emplace_back("flags " + std::to_string(flags), dsp.block);
    pairs.emplace_back("flags " + std::to_string(flags), dsp.pair);
  }
  for (int t = 0; t < 6000; ++t) {
    Block in{};
    for (int i = 0; i < 64; ++i) {
      switch (t % 4) {
        case 0: in.v[i] = int16_t(int(rng() % 2001) - 1000); break;                       // dense, decoder range
        case 1: in.v[i] = (rng() % 6 == 0 || i == 0) ? int16_t(int(rng() % 601) - 300) : 0; break;  // sparse
        case 2: in.v[i] = int16_t(rng()); break;                                           // anything
        default: in.v[i] = (rng() & 1) ? 32767 : -32768; break;                            // extremes
      }
    }
    Block expected;
    workedIdct(in.v, expected.v);
    for (const auto& [name, kernel] : kernels) {
      Block b = in;
      kernel(b.v);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(b.v[i], expected.v[i]) << name << " trial " << t << " sample " << i << " (value " << in.v[i] << ")";
    }
    for (const auto& [name, pair] : pairs) {
      Block a = in, b{};
      // The second block is the first in reverse order, so a pair kernel that swaps its blocks or
      // mixes their data shows up.
      for (int i = 0; i < 64; ++i) b.v[i] = in.v[63 - i];
      Block expectedB;
      workedIdct(b.v, expectedB.v);
      pair(a.v, b.v);
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(a.v[i], expected.v[i]) << "pair " << name << " first, trial " << t << " sample " << i;
        ASSERT_EQ(b.v[i], expectedB.v[i]) << "pair " << name << " second, trial " << t << " sample " << i;
      }
    }
  }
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
        // The subtraction is unsigned and may wrap, but the low 16 bits kept by the cast are
        // right: 0 - 2000 becomes -2000.
        default: a.v[i] = (rng() % 8 == 0) ? static_cast<int16_t>(rng() % 4001 - 2000) : 0; break;
      }
    }
    Block b = a;
    inverseDct(a.v);
    inverseDctScalar(b.v);
    ASSERT_EQ(std::memcmp(a.v, b.v, sizeof a.v), 0) << "trial " << t;
  }
}

// The half-resolution decoder's pixel kernel against its scalar reference, on
// the whole range of inverse DCT output.
TEST(DvHalfPixels, KernelMatchesScalar) {
  HalfDsp scalar, best;
  halfDspInit(scalar, 0);
  halfDspInit(best, tsr::platform::cpuFlags());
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
      // Odd trials start four chroma columns further in. The value pattern repeats every three
      // trials and this offset every two, so each pattern meets both: trials 0 and 3 share a
      // pattern but not an offset.
      best.forms[1][0].rowRgb(y.v, cr.v + 4 * (t & 1), cb.v + 4 * (t & 1), r, a);
      scalar.forms[1][0].rowRgb(y.v, cr.v + 4 * (t & 1), cb.v + 4 * (t & 1), r, b);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "trial " << t << " row " << r;
    }
  }
}

}  // namespace
