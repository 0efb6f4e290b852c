// Forward DCT shared by the segment encoder and the proxy encoder: the
// orthonormal 8x8 DCT-II in 16-bit fixed point, a table-driven row pass with
// 32-bit accumulators followed by a butterfly column pass on all eight columns.
// The scalar entry is the reference, and the table's init.
#include <cstdint>

#include "compress/compress.h"
#include "compress/encoder.h"
#include "compress/fdct_dsp.h"
#include "platform/cpu.h"

namespace tsr::compress {
namespace {

using namespace fdct;

inline int16_t sat16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline int16_t adds(int16_t a, int16_t b) { return sat16(int32_t(a) + b); }
inline int16_t subs(int16_t a, int16_t b) { return sat16(int32_t(a) - b); }
inline int16_t mulhi(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }
inline int16_t shl3(int16_t x) { return int16_t(uint16_t(uint16_t(x) << 3)); }
inline int16_t colM(int16_t x, int16_t c) { return int16_t(adds(mulhi(shl3(x), c), 4) >> 3); }
inline int16_t colH(int16_t x) { return int16_t(adds(mulhi(shl3(x), kR2), 4) >> 2); }

constexpr FdctTables makeFdctTables() {
  FdctTables r{};
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) r.k[u][x] = fdctCoefficient(u, x);
  return r;
}
alignas(16) constexpr FdctTables kFdct = makeFdctTables();

}  // namespace

const FdctTables& fdctTables() { return kFdct; }

void forwardDctScalar(int16_t* block) {
  const auto& K = kFdct.k;
  for (int row = 0; row < 8; ++row) {
    int16_t* f = block + 8 * row;
    int16_t out[8];
    for (int u = 0; u < 8; ++u) {
      int32_t s = 1024;
      for (int x = 0; x < 8; ++x) s += int32_t(K[u][x]) * f[x];
      out[u] = sat16(s >> 11);
    }
    for (int u = 0; u < 8; ++u) f[u] = out[u];
  }
  for (int col = 0; col < 8; ++col) {
    int16_t r[8];
    for (int i = 0; i < 8; ++i) r[i] = block[8 * i + col];
    int16_t s07 = adds(r[0], r[7]), s16 = adds(r[1], r[6]), s25 = adds(r[2], r[5]),
            s34 = adds(r[3], r[4]);
    int16_t a0 = adds(s07, s34), a1 = adds(s16, s25), b0 = subs(s07, s34), b1 = subs(s16, s25);
    int16_t o[8];
    o[0] = colM(adds(a0, a1), kC4);
    o[4] = colM(subs(a0, a1), kC4);
    o[2] = adds(colM(b0, kC2), colM(b1, kC6));
    o[6] = subs(colM(b0, kC6), colM(b1, kC2));
    int16_t d07 = subs(r[0], r[7]), d16 = subs(r[1], r[6]), d25 = subs(r[2], r[5]),
            d34 = subs(r[3], r[4]);
    int16_t t0 = colH(subs(d16, d25)), t1 = colH(adds(d16, d25));
    int16_t e0 = adds(d34, t0), e1 = adds(d07, t1), e2 = subs(d34, t0), e3 = subs(d07, t1);
    o[1] = adds(colM(e0, kC7), colM(e1, kC1));
    o[7] = subs(colM(e1, kC7), colM(e0, kC1));
    o[5] = adds(colM(e2, kC3), colM(e3, kC5));
    o[3] = subs(colM(e3, kC3), colM(e2, kC5));
    for (int i = 0; i < 8; ++i) block[8 * i + col] = o[i];
  }
}

void fdctDspInit(FdctDsp& dsp, unsigned cpuFlags) {
  dsp.block = &forwardDctScalar;
#if TSR_X86
  if (cpuFlags & platform::kCpuSse2) fdct::initSse2(dsp);
#endif
}

namespace {
constinit FdctDsp gDsp = {&forwardDctScalar};
void fillTable(unsigned flags) { fdctDspInit(gDsp, flags); }
[[maybe_unused]] const bool gFilled = platform::addKernelTable(&fillTable);
}  // namespace

const FdctDsp& fdctDsp() { return gDsp; }

void forwardDct(int16_t* block) {
  // Blocks are 16-byte aligned by contract; the scalar entry takes any that is not.
  if ((reinterpret_cast<uintptr_t>(block) & 15) == 0) {
    gDsp.block(block);
    return;
  }
  forwardDctScalar(block);
}

}  // namespace tsr::compress
