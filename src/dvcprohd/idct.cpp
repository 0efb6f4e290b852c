// Fixed-point 8x8 inverse DCT: a table-driven row pass with 32-bit accumulators
// followed by a tangent-based column pass in saturating 16-bit arithmetic.  The
// scalar entries are the reference, and the table's init.
#include <cstdint>

#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/idct_dsp.h"
#include "platform/cpu.h"

namespace tsr::dv {

namespace {

inline int16_t sat16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<int16_t>(v)); }
// The sum is formed in 32 bits, where two 16-bit values cannot overflow, and clamped afterwards:
// 30000 + 10000 gives 32767, not a wrapped negative.
inline int16_t adds(int16_t a, int16_t b) { return sat16(int32_t(a) + b); }
inline int16_t subs(int16_t a, int16_t b) { return sat16(int32_t(a) - b); }
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// The shift rounds toward minus infinity, not toward zero, so mulhi(-1, 1) is -1. The result bits
// depend on this.
inline int16_t mulhi(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t(a) * b) >> 16); }

// Fractions of 65536. kT3 stands for 43790, too large for int16_t, less 65536; its users add the
// operand back to make up for that.
constexpr int16_t kT1 = 13036, kT2 = 27146, kT3 = -21746, kC4 = 23170;

}  // namespace

// Works in place on 64 elements in raster order. Rows must go before columns: both passes round
// and clamp, so swapping them changes the low bits.
void inverseDctScalar(int16_t* block) {
  using namespace idct;
  for (int r = 0; r < 8; ++r) {
    int16_t* x = block + 8 * r;
    const int32_t* W = kRowCoefficients[kRowGroup[r]];
    const int32_t R = kRowRounder[r];
    // All eight inputs are copied out first because the results overwrite the same row; 64 bits
    // keep the sums exact until wrap32.
    const int64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
    int64_t a[4], b[4];
    // The even inputs make a, the odd ones b. The rounder sits in a alone, so it enters both a + b
    // and a - b exactly once.
    a[0] = W[4] * x0 + W[2] * x2 + W[4] * x4 + W[6] * x6 + R;
    a[1] = W[4] * x0 + W[6] * x2 - W[4] * x4 - W[2] * x6 + R;
    a[2] = W[4] * x0 - W[6] * x2 - W[4] * x4 + W[2] * x6 + R;
    a[3] = W[4] * x0 - W[2] * x2 + W[4] * x4 - W[6] * x6 + R;
    b[0] = W[1] * x1 + W[3] * x3 + W[5] * x5 + W[7] * x7;
    b[1] = W[3] * x1 - W[7] * x3 - W[1] * x5 - W[5] * x7;
    b[2] = W[5] * x1 - W[1] * x3 + W[7] * x5 + W[3] * x7;
    b[3] = W[7] * x1 - W[5] * x3 + W[3] * x5 - W[1] * x7;
    for (int i = 0; i < 4; ++i) {
      // The accumulators are 32-bit lanes that wrap on overflow.
      x[i] = sat16(wrap32(a[i] + b[i]) >> 11);
      x[7 - i] = sat16(wrap32(a[i] - b[i]) >> 11);
    }
  }
  for (int col = 0; col < 8; ++col) {
    int16_t R[8];
    for (int r = 0; r < 8; ++r) R[r] = block[8 * r + col];
    const int16_t t0 = adds(R[0], R[4]);
    const int16_t t1 = subs(R[0], R[4]);
    const int16_t e0 = adds(mulhi(kT2, R[6]), R[2]);
    const int16_t e1 = subs(mulhi(kT2, R[2]), R[6]);
    const int16_t A0 = adds(t0, e0), A3 = subs(t0, e0), A1 = adds(t1, e1), A2 = subs(t1, e1);
    const int16_t p0 = adds(mulhi(kT1, R[7]), R[1]);
    const int16_t p1 = subs(mulhi(kT1, R[1]), R[7]);
    // mulhi with kT3 yields the product minus one whole R[3]; adding R[3] restores a factor of
    // about 0.668.
    const int16_t u3 = adds(mulhi(kT3, R[3]), R[3]);
    const int16_t u5 = adds(mulhi(kT3, R[5]), R[5]);
    const int16_t q1 = subs(u3, R[5]);
    const int16_t q0 = adds(u5, R[3]);
    const int16_t B0 = adds(p0, q0), B3 = subs(p1, q1);
    const int16_t s0 = subs(p0, q0), s1 = adds(p1, q1);
    const int16_t h1 = mulhi(kC4, adds(s0, s1));
    const int16_t h2 = mulhi(kC4, subs(s0, s1));
    // kC4 / 65536 is only half the wanted factor of about 0.707, hence the doubling after the
    // truncation: a sum of 100 gives 35, then 70.
    const int16_t B1 = adds(h1, h1), B2 = adds(h2, h2);
    // Clamping before the shift bounds each output to -512..511.
    block[8 * 0 + col] = static_cast<int16_t>(adds(A0, B0) >> 6);
    block[8 * 7 + col] = static_cast<int16_t>(subs(A0, B0) >> 6);
    block[8 * 1 + col] = static_cast<int16_t>(adds(A1, B1) >> 6);
    block[8 * 6 + col] = static_cast<int16_t>(subs(A1, B1) >> 6);
    block[8 * 2 + col] = static_cast<int16_t>(adds(A2, B2) >> 6);
    block[8 * 5 + col] = static_cast<int16_t>(subs(A2, B2) >> 6);
    block[8 * 3 + col] = static_cast<int16_t>(adds(A3, B3) >> 6);
    block[8 * 4 + col] = static_cast<int16_t>(subs(A3, B3) >> 6);
  }
}

void inverseDctPairScalar(int16_t* a, int16_t* b) {
  inverseDctScalar(a);
  inverseDctScalar(b);
}

// Valid only when elements 1 to 63 are zero: they are overwritten without being read.
void inverseDctDcOnlyScalar(int16_t* block) {
  // The row pass leaves v = 8 x0 + 32 in row 0 across, the rounders' 1, 1, 0
  // ... in rows 1 to 7; the column pass turns that column into rows
  // (v + 2) >> 6, v >> 6, v >> 6, (v - 1) >> 6, (v - 1) >> 6, v >> 6 ...
  const int v = 8 * block[0] + 32;  // -8160..8192
  // For a DC of 100, v is 832: rows 3 and 4 become 831 >> 6 = 12, all others 13.
  const int16_t rows[8] = {int16_t((v + 2) >> 6), int16_t(v >> 6), int16_t(v >> 6), int16_t((v - 1) >> 6),
                           int16_t((v - 1) >> 6), int16_t(v >> 6), int16_t(v >> 6), int16_t(v >> 6)};
  for (int r = 0; r < 8; ++r)
    for (int j = 0; j < 8; ++j) block[8 * r + j] = rows[r];
}

void idctDspInit(IdctDsp& dsp, unsigned cpuFlags) {
  // The scalar entries go in first, so the table is complete even when no flag is set.
  dsp.block = &inverseDctScalar;
  dsp.pair = &inverseDctPairScalar;
  dsp.dcOnly = &inverseDctDcOnlyScalar;
#if TSR_X86
  if (cpuFlags & platform::kCpuSse2) idct::initSse2(dsp);
#endif
#if TSR_X86_64
  if (cpuFlags & platform::kCpuAvx2) idct::initAvx2(dsp);
#endif
}

// Constant initialization makes the table callable during other static initializers, before
// fillTable has run.
constinit IdctDsp idct::gDsp = {&inverseDctScalar, &inverseDctPairScalar, &inverseDctDcOnlyScalar};

namespace {
void fillTable(unsigned flags) { idctDspInit(idct::gDsp, flags); }
// The variable exists for its initializer, which registers fillTable at program start.
[[maybe_unused]] const bool gFilled = platform::addKernelTable(&fillTable);
}  // namespace

void inverseDct(int16_t* block) { idct::gDsp.block(block); }

}  // namespace tsr::dv
