// Half-resolution segment decoder: every block from its own bits in one pass,
// one sample per 2 x 2 (or 4 x 4) pixels, optionally widened to display width
// while writing.
//
// Two paths with the same bytes.  The scalar writer below (the shared block
// decoder, the full inverse DCT of every block, one pixel at a time) is the
// reference and the kScalar level.  The vector levels read the blocks with
// half_parse.cpp, skip the transforms nobody sees (empty coefficient rows,
// DC-only block pairs, blocks a scale hides) and, at scales 1 and 2, convert
// two luma blocks at a time and write whole block rows with their repeats
// (half_sse2.cpp, half_avx2.cpp); the scalar writer still serves the blocks
// at the picture's edges that the vector writers do not reach.
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/half_dsp.h"
#include "dvcprohd/idct_dsp.h"
#include "platform/cpu.h"
#include "platform/platform.h"

namespace tsr::dv {

namespace {

struct Sample {
  int16_t L, cr, cb;
};

// A finished output pixel: B, G, R for RGB; Y, Cb, Cr bytes for YUY2.
struct Px {
  uint8_t c0, c1, c2;
};

inline Px toPixel(const Sample& s, bool yuy2) {
  if (yuy2) return {clampByte(s.L + 128), clampByte(s.cb + 128), clampByte(s.cr + 128)};
  uint8_t rgb[3];
  storeRgb(rgb, s.L, s.cr, s.cb);
  return {rgb[0], rgb[1], rgb[2]};
}

// Writes `count` copies of one pixel at column x of one or two rows, clipped to
// the column `end`.  RGB pixels get B, G, R; YUY2 pixels get Y and the chroma
// byte of their column (Cb on even columns, Cr on odd ones).  Everything is
// taken by value: the byte stores would otherwise force reloads.
__attribute__((always_inline)) inline void emit(bool yuy2, int g, uint8_t* rowA, uint8_t* rowB, int x, int count,
                                                int end, Px p) {
  if (x + count > end) count = end - x;
  if (count <= 0) return;
  if (yuy2) {
    for (uint8_t* row : {rowA, rowB}) {
      if (!row) continue;
      uint8_t* px = row + 2L * x;
      for (int i = 0; i < count; ++i) {
        px[2 * i] = p.c0;
        px[2 * i + 1] = ((x + i) & 1) ? p.c2 : p.c1;
      }
    }
    return;
  }
  for (uint8_t* row : {rowA, rowB}) {
    if (!row) continue;
    uint8_t* px = row + static_cast<long>(x) * g;
    for (int i = 0; i < count; ++i, px += g) {
      px[0] = p.c0;
      px[1] = p.c1;
      px[2] = p.c2;
    }
  }
}

inline uint8_t* rowAt(const OutputTarget& t, int outRow) {
  const int mem = t.flip ? t.height - 1 - outRow : outRow;
  if (outRow < 0 || mem < 0 || mem >= t.height) return nullptr;
  return t.base + t.stride * mem;
}

// P(r, j): 2 x 2 luma average with the vertical chroma average of its column.
inline Sample halfSample(const int16_t* Y, const int16_t* cr, const int16_t* cb, int r, int j) {
  const int16_t* y0 = Y + 8 * r + 2 * j;
  Sample s;
  s.L = static_cast<int16_t>(static_cast<int16_t>(y0[0] + y0[1] + y0[8] + y0[9]) >> 2);
  s.cr = static_cast<int16_t>(static_cast<int16_t>(cr[8 * r + j] + cr[8 * r + 8 + j]) >> 1);
  s.cb = static_cast<int16_t>(static_cast<int16_t>(cb[8 * r + j] + cb[8 * r + 8 + j]) >> 1);
  return s;
}

// The four pixels P(r, 0..3) of a block row pair, converted.
inline void halfRowPixels(const int16_t* Y, const int16_t* cr, const int16_t* cb, int r, bool yuy2, Px out[4],
                          half::RowRgbKernel rowRgb) {
  if (!yuy2) {
    uint8_t bytes[4][3];
    rowRgb(Y, cr, cb, r, bytes);
    for (int j = 0; j < 4; ++j) out[j] = {bytes[j][0], bytes[j][1], bytes[j][2]};
    return;
  }
  for (int j = 0; j < 4; ++j) out[j] = toPixel(halfSample(Y, cr, cb, r, j), yuy2);
}

// Q(r, h): every other luma sample of a 4 x 4 area; chroma single or averaged.
inline Sample quarterSample(const int16_t* Y, const int16_t* cr, const int16_t* cb, int r, int h, bool exact) {
  const int16_t* y0 = Y + 8 * r + 4 * h;
  Sample s;
  s.L = static_cast<int16_t>(static_cast<int16_t>(y0[0] + y0[2] + y0[16] + y0[18]) >> 2);
  const int e = 8 * r + 2 * h;
  if (exact) {
    s.cr = static_cast<int16_t>(static_cast<int16_t>(cr[e] + cr[e + 1] + cr[e + 8] + cr[e + 9]) >> 2);
    s.cb = static_cast<int16_t>(static_cast<int16_t>(cb[e] + cb[e + 1] + cb[e + 8] + cb[e + 9]) >> 2);
  } else {
    s.cr = cr[e];
    s.cb = cb[e];
  }
  return s;
}

// Where luma block l of a macroblock goes: the first output row, the
// arrangement, and the columns [c0, end) the block owns.
struct BlockPlace {
  int c0, end, r0;
  bool field;
};

BlockPlace placeBlock(const OutputTarget& t, const SegmentDecoder& d, PicturePosition pos, int mode, int l) {
  const int s = t.scale;
  const int f = t.formatIndex;
  // Positions and limits are not negative and the scale is a power of two:
  // the divisions by it are shifts.
  const int shift = s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : s == 8 ? 3 : 4;
  const int xq = pos.x >> shift, yq = pos.y >> shift;
  const int h = 8 >> shift;
  const bool bottom = is1080(f) && yq >= (1072 >> shift);
  // The 32 x 8 bottom half-row has no field arrangement: its four blocks lie
  // side by side on the same eight lines.
  const bool field = mode && is1080(f) && s < 4 && !bottom;
  int cu, r0;  // column at coded width, first row
  if (bottom) {
    cu = 2 * xq + l * h;
    r0 = yq;
  } else {
    cu = xq + ((l & 1) ? h : 0);
    r0 = yq + ((l >= 2 && !field) ? h : 0);
  }
  if (field && l >= 2) r0 += 1;
  // The block owns the columns [c0, end): up to where the block to its right
  // starts.  Writes are held inside them, so that blocks of different workers
  // never write the same pixels, and a block whose pixels fall short of its
  // columns repeats its last pixel, so that no column is left unwritten.
  int c0 = cu, end = cu + h;
  if (d.fullWidth) {
    const int coded = FormatTable[f].codedWidth >> shift;
    int limit;
    auto widen = [f](int c) { return f == 1 ? c * 1920 / 1280 : f == 3 ? c * 1920 / 1440 : c * 1280 / 960; };
    switch (f) {
      case 1: limit = 1906 >> shift; break;
      case 3: limit = 1908 >> shift; break;
      default: limit = 1266 >> shift; break;
    }
    c0 = widen(cu);
    if (c0 > limit) c0 = limit;
    if (end >= coded) {
      end = t.width;
    } else {
      end = widen(end);
      if (end > limit) end = limit;
    }
  }
  if (end > t.width) end = t.width;
  return {c0, end, r0, field};
}

void writeHalfBlock(const OutputTarget& t, const SegmentDecoder& d, const int16_t* Y, const int16_t* cr,
                    const int16_t* cb, PicturePosition pos, int mode, int l, half::RowRgbKernel rowRgb) {
  const int s = t.scale;
  if (s >= 16) return;
  const int f = t.formatIndex;
  const bool exact = t.width * s == FormatTable[f].codedWidth;
  const BlockPlace place = placeBlock(t, d, pos, mode, l);
  const int c0 = place.c0, end = place.end, r0 = place.r0;
  const bool field = place.field;
  const bool yuy2 = t.yuy2;
  const int g = t.bytesPerPixel;
  auto put = [yuy2, g, end](uint8_t* rowA, uint8_t* rowB, int& x, int count, Px p) {
    emit(yuy2, g, rowA, rowB, x, count, end, p);
    x += count;
  };
  auto pad = [yuy2, g, end, c0](uint8_t* rowA, uint8_t* rowB, int x, Px p) {
    if (x < end && x > c0) emit(yuy2, g, rowA, rowB, x, end - x, end, p);
  };

  if (s == 1) {
    // Repeat counts of P(r, 0..3) along the row.
    int reps[4];
    if (t.yuy2) {
      const int a[4] = {2, 2, 2, 2}, b[4] = {4, 2, 4, 4};
      std::memcpy(reps, exact ? a : b, sizeof reps);
    } else if (exact) {
      reps[0] = reps[1] = reps[2] = reps[3] = 2;
    } else if (field || is1080(f)) {
      reps[0] = reps[1] = reps[2] = reps[3] = 3;
    } else {
      reps[0] = 3, reps[1] = 2, reps[2] = 3, reps[3] = 3;
    }
    for (int r = 0; r < 8; r += 2) {
      uint8_t* rowA = rowAt(t, field ? r0 + 2 * r : r0 + r);
      uint8_t* rowB = rowAt(t, field ? r0 + 2 * r + 2 : r0 + r + 1);
      int x = c0;
      Px px[4];
      halfRowPixels(Y, cr, cb, r, yuy2, px, rowRgb);
      for (int j = 0; j < 4; ++j) put(rowA, rowB, x, reps[j], px[j]);
      pad(rowA, rowB, x, px[3]);
    }
    return;
  }
  if (s == 2) {
    if (field && l >= 2) return;  // only the first field's lines, each twice
    const int reps[4] = {exact ? 1 : 2, 1, exact ? 1 : 2, 1};
    for (int r = 0; r < 8; r += 2) {
      uint8_t* rowA = rowAt(t, field ? r0 + r : r0 + r / 2);
      uint8_t* rowB = field ? rowAt(t, r0 + r + 1) : nullptr;
      int x = c0;
      Px px[4];
      halfRowPixels(Y, cr, cb, r, yuy2, px, rowRgb);
      for (int j = 0; j < 4; ++j) put(rowA, rowB, x, reps[j], px[j]);
      pad(rowA, rowB, x, px[3]);
    }
    return;
  }
  // Scales 4 and 8.
  for (int r = 0; r < 8; r += s) {
    uint8_t* row = rowAt(t, r0 + r / s);
    int x = c0;
    Px p = toPixel(quarterSample(Y, cr, cb, r, 0, exact), yuy2);
    put(row, nullptr, x, 1, p);
    if (s == 4) {
      p = toPixel(quarterSample(Y, cr, cb, r, 1, exact), yuy2);
      put(row, nullptr, x, exact ? 1 : 2, p);
    }
    pad(row, nullptr, x, p);
  }
}

}  // namespace

namespace half {

void rowRgbScalar(const int16_t* Y, const int16_t* cr, const int16_t* cb, int r, uint8_t out[4][3]) {
  for (int j = 0; j < 4; ++j) {
    const Px p = toPixel(halfSample(Y, cr, cb, r, j), false);
    out[j][0] = p.c0;
    out[j][1] = p.c1;
    out[j][2] = p.c2;
  }
}

}  // namespace half

void halfDspInit(HalfDsp& dsp, unsigned cpuFlags) {
  half::fillForms(dsp.forms, half::kScalar);
  dsp.headers = &half::headersScalar;
  dsp.vector = false;
#if TSR_X86
  if ((cpuFlags & platform::kCpuSse2) && half::sse2::sparseInverseDct()) half::initSse2(dsp);
  if ((cpuFlags & platform::kCpuAvx2) && dsp.vector && half::avx2::built()) half::initAvx2(dsp);
#endif
}

namespace {
HalfDsp gDsp;
void fillTable(unsigned flags) { halfDspInit(gDsp, flags); }
[[maybe_unused]] const bool gFilled = platform::addKernelTable(&fillTable);
}  // namespace

const HalfDsp& halfDsp() { return gDsp; }

namespace half {
namespace {

// Scalar references of the vector kernels, from the scalar writer's own samples.
void pairUnitsScalar(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb,
                     uint32_t units[2][4][4], bool yuy2) {
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        const Sample s = halfSample(b ? y1 : y0, cr + 4 * b, cb + 4 * b, 2 * i, j);
        uint8_t* u = reinterpret_cast<uint8_t*>(&units[b][i][j]);
        if (yuy2) {
          u[0] = u[2] = clampByte(s.L + 128);
          u[1] = clampByte(s.cb + 128);
          u[3] = clampByte(s.cr + 128);
        } else {
          storeRgb(u, s.L, s.cr, s.cb);
          u[3] = 0;
        }
      }
}
void pairUnitsRgbScalar(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb,
                        uint32_t units[2][4][4]) {
  pairUnitsScalar(y0, y1, cr, cb, units, false);
}
void pairUnitsYuy2Scalar(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb,
                         uint32_t units[2][4][4]) {
  pairUnitsScalar(y0, y1, cr, cb, units, true);
}

constexpr int kRepeats[kPatterns][4] = {{1, 1, 1, 1}, {2, 1, 2, 1}, {2, 2, 2, 2},
                                        {3, 3, 3, 3}, {3, 2, 3, 3}, {2, 1, 2, 2}};

template <int G, int P>
void writeBlockScalar(uint8_t* const rows[4][2], const uint32_t units[4][4], int n, bool swap) {
  for (int i = 0; i < 4; ++i) {
    uint32_t row[32];
    int k = 0;
    for (int j = 0; j < 4; ++j)
      for (int c = 0; c < kRepeats[P][j]; ++c) row[k++] = units[i][j];
    while (k < 32) row[k++] = units[i][3];
    for (uint8_t* dst : rows[i]) {
      if (!dst) continue;
      for (int x = 0; x < n; ++x) {
        if (G == 2) {
          uint8_t u[4];
          std::memcpy(u, &row[x / 2], 4);
          if (swap) std::swap(u[1], u[3]);
          dst[2 * x] = u[2 * (x & 1)];
          dst[2 * x + 1] = u[2 * (x & 1) + 1];
        } else {
          std::memcpy(dst + G * x, &row[x], 3);
        }
      }
    }
  }
}

template <int G>
constexpr BlockWriter scalarWritersOf[kPatterns] = {&writeBlockScalar<G, k1111>, &writeBlockScalar<G, k2121>,
                                                    &writeBlockScalar<G, k2222>, &writeBlockScalar<G, k3333>,
                                                    &writeBlockScalar<G, k3233>, &writeBlockScalar<G, k2122>};

template <int G, int P>
void writePairScalar(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb,
                     uint8_t* const dst[2], long rowStep, long pairStep, const int n[2], const bool swap[2]) {
  uint32_t units[2][4][4];
  pairUnitsScalar(y0, y1, cr, cb, units, G == 2);
  for (int b = 0; b < 2; ++b) {
    if (!dst[b]) continue;
    uint8_t* rows[4][2];
    for (int i = 0; i < 4; ++i) {
      rows[i][0] = dst[b] + rowStep * i;
      rows[i][1] = pairStep ? rows[i][0] + pairStep : nullptr;
    }
    writeBlockScalar<G, P>(rows, units[b], n[b], swap[b]);
  }
}

template <int G, int P>
void writeFlatPairScalar(const int16_t dc[4], uint8_t* const dst[2], long rowStep, long pairStep, const int n[2],
                         const bool swap[2]) {
  alignas(16) int16_t blocks[4][64] = {};
  for (int i = 0; i < 4; ++i) {
    blocks[i][0] = dc[i];
    inverseDctScalar(blocks[i]);
  }
  writePairScalar<G, P>(blocks[0], blocks[1], blocks[2], blocks[3], dst, rowStep, pairStep, n, swap);
}

template <int G>
constexpr FlatPairWriter scalarFlatWritersOf[kPatterns] = {
    &writeFlatPairScalar<G, k1111>, &writeFlatPairScalar<G, k2121>, &writeFlatPairScalar<G, k2222>,
    &writeFlatPairScalar<G, k3333>, &writeFlatPairScalar<G, k3233>, &writeFlatPairScalar<G, k2122>};

// The level's transforms and pair writer, then the blocks cleared.
template <int Level, int G, int P>
void transformThenWrite(int16_t* y0, int16_t* y1, int16_t* cr, int16_t* cb, uint8_t* const dst[2], long rowStep,
                        long pairStep, const int n[2], const bool swap[2]) {
  static const BlockPairKernel transform = pairInverseDct(Level);
  static const PairWriter pair = pairWriter(Level, G, P);
  transform(y0, y1);
  transform(cr, cb);
  pair(y0, y1, cr, cb, dst, rowStep, pairStep, n, swap);
  for (int16_t* block : {y0, y1, cr, cb}) std::memset(block, 0, 64 * sizeof(int16_t));
}

template <int Level, int G>
constexpr TransformPairWriter transformWritersOf[kPatterns] = {
    &transformThenWrite<Level, G, k1111>, &transformThenWrite<Level, G, k2121>,
    &transformThenWrite<Level, G, k2222>, &transformThenWrite<Level, G, k3333>,
    &transformThenWrite<Level, G, k3233>, &transformThenWrite<Level, G, k2122>};

// Two DC-only block pairs through the level's pair writer.
template <int Level, int G, int P>
void writeFlatMacroblockAsPairs(const int16_t dc[8], uint8_t* const dst[2][2], long rowStep, long pairStep,
                                const int n[2], const bool swap[2]) {
  static const FlatPairWriter pair = flatPairWriter(Level, G, P);
  pair(dc, dst[0], rowStep, pairStep, n, swap);
  pair(dc + 4, dst[1], rowStep, pairStep, n, swap);
}

template <int Level, int G>
constexpr FlatMacroblockWriter flatMacroblockWritersOf[kPatterns] = {
    &writeFlatMacroblockAsPairs<Level, G, k1111>, &writeFlatMacroblockAsPairs<Level, G, k2121>,
    &writeFlatMacroblockAsPairs<Level, G, k2222>, &writeFlatMacroblockAsPairs<Level, G, k3333>,
    &writeFlatMacroblockAsPairs<Level, G, k3233>, &writeFlatMacroblockAsPairs<Level, G, k2122>};

template <int G>
constexpr PairWriter scalarPairWritersOf[kPatterns] = {&writePairScalar<G, k1111>, &writePairScalar<G, k2121>,
                                                       &writePairScalar<G, k2222>, &writePairScalar<G, k3333>,
                                                       &writePairScalar<G, k3233>, &writePairScalar<G, k2122>};

Kernels lookUpKernels(int lvl, bool yuy2, int bytesPerPixel, int pattern) {
  return {sparseInverseDct(lvl),
          pairInverseDct(lvl),
          pairUnits(lvl, yuy2),
          blockWriter(lvl, bytesPerPixel, pattern),
          pairWriter(lvl, bytesPerPixel, pattern),
          transformPairWriter(lvl, bytesPerPixel, pattern),
          flatPairWriter(lvl, bytesPerPixel, pattern),
          flatMacroblockWriter(lvl, bytesPerPixel, pattern),
          rowRgb(lvl)};
}

}  // namespace

BlockKernel sparseInverseDct(int lvl) {
  switch (lvl) {
    case kScalar: return &inverseDctScalar;
    case kSse2:
    case kAvx2: return sse2::sparseInverseDct();
    default: return nullptr;
  }
}

namespace {
void pairInverseDctScalar(int16_t* a, int16_t* b) {
  inverseDctScalar(a);
  inverseDctScalar(b);
}
void pairInverseDctSse2(int16_t* a, int16_t* b) {
  const BlockKernel k = sse2::sparseInverseDct();
  k(a);
  k(b);
}
}  // namespace

BlockPairKernel pairInverseDct(int lvl) {
  switch (lvl) {
    case kScalar: return &pairInverseDctScalar;
    case kSse2: return sse2::sparseInverseDct() ? &pairInverseDctSse2 : nullptr;
    case kAvx2: {
      // The full decoder's AVX2 pair transform, where the processor has it.
      static const BlockPairKernel avx2 = [] {
        IdctDsp sse2, avx2;
        idctDspInit(sse2, platform::kCpuSse2);
        idctDspInit(avx2, platform::kCpuSse2 | platform::kCpuAvx2);
        return avx2.pair != sse2.pair && platform::cpuFeatures().avx2 ? avx2.pair : nullptr;
      }();
      return avx2 ? avx2 : pairInverseDct(kSse2);
    }
    default: return nullptr;
  }
}

UnitKernel pairUnits(int lvl, bool yuy2) {
  switch (lvl) {
    case kScalar: return yuy2 ? &pairUnitsYuy2Scalar : &pairUnitsRgbScalar;
    case kSse2:
    case kAvx2: return sse2::pairUnits(yuy2);
    default: return nullptr;
  }
}

PairWriter pairWriter(int lvl, int bytesPerPixel, int pattern) {
  if (pattern < 0 || pattern >= kPatterns) return nullptr;
  switch (lvl) {
    case kScalar:
      return writerOf(scalarPairWritersOf<2>, scalarPairWritersOf<3>, scalarPairWritersOf<4>, bytesPerPixel, pattern);
    case kSse2: return sse2::pairWriter(bytesPerPixel, pattern);
    case kAvx2: return avx2::pairWriter(bytesPerPixel, pattern);
    default: return nullptr;
  }
}

TransformPairWriter transformPairWriter(int lvl, int bytesPerPixel, int pattern) {
  if (pattern < 0 || pattern >= kPatterns || bytesPerPixel < 2 || bytesPerPixel > 4) return nullptr;
  switch (lvl) {
    case kScalar:
      return writerOf(transformWritersOf<kScalar, 2>, transformWritersOf<kScalar, 3>, transformWritersOf<kScalar, 4>,
                      bytesPerPixel, pattern);
    case kSse2:
      if (!sse2::pairWriter(bytesPerPixel, pattern)) return nullptr;
      return writerOf(transformWritersOf<kSse2, 2>, transformWritersOf<kSse2, 3>, transformWritersOf<kSse2, 4>,
                      bytesPerPixel, pattern);
    case kAvx2: return avx2::transformPairWriter(bytesPerPixel, pattern);
    default: return nullptr;
  }
}

FlatPairWriter flatPairWriter(int lvl, int bytesPerPixel, int pattern) {
  if (pattern < 0 || pattern >= kPatterns) return nullptr;
  switch (lvl) {
    case kScalar:
      return writerOf(scalarFlatWritersOf<2>, scalarFlatWritersOf<3>, scalarFlatWritersOf<4>, bytesPerPixel, pattern);
    case kSse2: return sse2::flatPairWriter(bytesPerPixel, pattern);
    case kAvx2: return avx2::flatPairWriter(bytesPerPixel, pattern);
    default: return nullptr;
  }
}

FlatMacroblockWriter flatMacroblockWriter(int lvl, int bytesPerPixel, int pattern) {
  if (pattern < 0 || pattern >= kPatterns || bytesPerPixel < 2 || bytesPerPixel > 4) return nullptr;
  switch (lvl) {
    case kScalar:
      return writerOf(flatMacroblockWritersOf<kScalar, 2>, flatMacroblockWritersOf<kScalar, 3>,
                      flatMacroblockWritersOf<kScalar, 4>, bytesPerPixel, pattern);
    case kSse2:
      if (!sse2::flatPairWriter(bytesPerPixel, pattern)) return nullptr;
      return writerOf(flatMacroblockWritersOf<kSse2, 2>, flatMacroblockWritersOf<kSse2, 3>,
                      flatMacroblockWritersOf<kSse2, 4>, bytesPerPixel, pattern);
    case kAvx2: return avx2::flatMacroblockWriter(bytesPerPixel, pattern);
    default: return nullptr;
  }
}

BlockWriter blockWriter(int lvl, int bytesPerPixel, int pattern) {
  if (pattern < 0 || pattern >= kPatterns) return nullptr;
  switch (lvl) {
    case kScalar:
      return writerOf(scalarWritersOf<2>, scalarWritersOf<3>, scalarWritersOf<4>, bytesPerPixel, pattern);
    case kSse2:
    case kAvx2: return sse2::blockWriter(bytesPerPixel, pattern);
    default: return nullptr;
  }
}

RowRgbKernel rowRgb(int lvl) {
  switch (lvl) {
    case kScalar: return &rowRgbScalar;
    case kSse2:
    case kAvx2: return sse2::rowRgb();
    default: return nullptr;
  }
}

void fillForms(Kernels forms[3][kPatterns], int lvl) {
  for (int g = 0; g < 3; ++g)
    for (int p = 0; p < kPatterns; ++p) forms[g][p] = lookUpKernels(lvl, g == 0, g + 2, p);
}

}  // namespace half

namespace {

// Repeat pattern of a block row at scale 1 and 2, as the scalar writer's
// repeat counts (field arrangement only exists in 1080-line formats, where
// the counts do not depend on it).
int patternOf(const OutputTarget& t) {
  using namespace half;
  const bool exact = t.width * t.scale == FormatTable[t.formatIndex].codedWidth;
  if (t.scale == 1) {
    if (t.yuy2) return exact ? k1111 : k2122;  // in pixel pairs
    if (exact) return k2222;
    return is1080(t.formatIndex) ? k3333 : k3233;
  }
  return exact ? k1111 : k2121;
}

// Output columns of the block columns at one scale, for every geometry: block
// column j covers coded columns [j h, (j + 1) h) (h = 8 / scale), and its
// pixels go to [start[j], end[j + 1]) of the output row, as placeBlock works
// them out: the coded columns themselves, or widened to the display width and
// held to the last column a block may start at, with the picture's last
// column running to the bitmap's edge (end = kOpen, cut to the width).
constexpr int kMaxColumns = 192;  // bottom half-row blocks reach column 4 x / 8 + 4
constexpr int16_t kOpen = 32767;
struct ColumnTable {
  int16_t start[kMaxColumns], end[kMaxColumns];
};
struct ColumnTables {
  // [geometry][shift]: geometry 0 not widened, 1..3 widened from 1280, 1440
  // and 960 coded columns.
  ColumnTable table[4][4];
  ColumnTables() {
    const int coded[4] = {0, 1280, 1440, 960}, display[4] = {0, 1920, 1920, 1280}, last[4] = {0, 1906, 1908, 1266};
    for (int g = 0; g < 4; ++g)
      for (int shift = 0; shift < 4; ++shift) {
        const int h = 8 >> shift;
        ColumnTable& t = table[g][shift];
        for (int j = 0; j < kMaxColumns; ++j) {
          const int cu = j * h;
          if (g == 0) {
            t.start[j] = t.end[j] = static_cast<int16_t>(cu);
            continue;
          }
          const int limit = last[g] >> shift;
          const int w = cu * display[g] / coded[g];
          t.start[j] = static_cast<int16_t>(w > limit ? limit : w);
          t.end[j] = cu >= (coded[g] >> shift) ? kOpen : t.start[j];
        }
      }
  }
};
const ColumnTable& columnTable(int formatIndex, bool fullWidth, int shift) {
  static const ColumnTables tables;
  const int g = !fullWidth ? 0 : formatIndex == 1 ? 1 : formatIndex == 3 ? 2 : 3;
  return tables.table[g][shift];
}

// What the vector path of one segment call needs of the target, worked out
// once per call.
struct Layout {
  const ColumnTable* columns;
  uint8_t* origin;  // memory of output row 0
  long step;        // bytes from one output row to the next, down the picture
  int width, height, g;
  int shift, h;
  int bottomRow;  // first row of the 32 x 8 bottom half-row (1080 lines), else beyond any row
  bool fieldAllowed;
  bool yuy2;
  int most;  // longest block row the block writers take
  // Output rows of a block's four row pairs: r0 + i di, and dk rows below it
  // when the pair fills two rows; [0] frame, [1] field arrangement.
  int di[2], dk[2];
  int pairs[2];  // block pairs shown
  // The same in bytes: rowStep = step di, pairStep = step dk.
  long rowStep[2], pairStep[2];
  // Rows of the lower block pair below the upper one's first (for the pair
  // shown last), and the first such row whose block rows reach past the
  // bitmap's last row.
  int lower[2], lastFits[2];
};

Layout layoutOf(const OutputTarget& t, const SegmentDecoder& d) {
  Layout L;
  const int s = t.scale;
  L.shift = s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3;
  L.h = 8 >> L.shift;
  L.columns = &columnTable(t.formatIndex, d.fullWidth != 0, L.shift);
  L.step = t.flip ? -t.stride : t.stride;
  L.origin = t.flip ? t.base + t.stride * (t.height - 1) : t.base;
  L.width = t.width;
  L.height = t.height;
  L.g = t.bytesPerPixel;
  L.bottomRow = is1080(t.formatIndex) ? 1072 >> L.shift : 1 << 30;
  L.fieldAllowed = is1080(t.formatIndex) && s < 4;
  L.yuy2 = t.yuy2;
  L.most = t.yuy2 ? 32 : 16;
  L.di[0] = s == 1 ? 2 : 1;
  L.di[1] = s == 1 ? 4 : 2;
  L.dk[0] = s == 1 ? 1 : 0;
  L.dk[1] = s == 1 ? 2 : 1;
  L.pairs[0] = 2;
  L.pairs[1] = s == 2 ? 1 : 2;
  for (int f = 0; f < 2; ++f) {
    L.rowStep[f] = L.step * L.di[f];
    L.pairStep[f] = L.step * L.dk[f];
    L.lower[f] = L.pairs[f] == 1 ? 0 : f ? 1 : L.h;
    L.lastFits[f] = L.height - 3 * L.di[f] - L.dk[f];
  }
  return L;
}

// The places of a macroblock's four luma blocks, as placeBlock gives them.
void placeMacroblock(const Layout& L, PicturePosition pos, int mode, BlockPlace place[4]) {
  const ColumnTable& col = *L.columns;
  const int yq = pos.y >> L.shift;
  if (yq >= L.bottomRow) {
    // The bottom half-row: four block columns side by side from 2 x.
    const int j = pos.x >> 2;
    for (int l = 0; l < 4; ++l) {
      const int end = col.end[j + l + 1];
      place[l] = {col.start[j + l], end < L.width ? end : L.width, yq, false};
    }
    return;
  }
  const bool field = mode && L.fieldAllowed;
  const int j = pos.x >> 3;
  const int c0 = col.start[j], c1 = col.start[j + 1];
  int e0 = col.end[j + 1], e1 = col.end[j + 2];
  if (e0 > L.width) e0 = L.width;
  if (e1 > L.width) e1 = L.width;
  const int lower = field ? yq + 1 : yq + L.h;
  place[0] = {c0, e0, yq, field};
  place[1] = {c1, e1, yq, field};
  place[2] = {c0, e0, lower, field};
  place[3] = {c1, e1, lower, field};
}

// Two blocks transformed, each alone when it holds only its DC (flat bit 0
// for a, bit 1 for b: the one-block transform is short then), else together.
inline void transformTwo(const half::Kernels& k, int16_t* a, int16_t* b, unsigned flat) {
  if (flat == 3) {
    k.transform(a);
    k.transform(b);
  } else {
    k.transformPair(a, b);
  }
}

// A coefficient block cleared.
inline void clearBlock(int16_t* block) { std::memset(block, 0, 64 * sizeof(int16_t)); }

// One block through the unit kernel and the block writer, rows found one by
// one (some may lie outside the bitmap), or through the scalar writer when it
// reaches further than the block writer goes.
void vectorBlock(const OutputTarget& t, SegmentDecoder& d, int m, PicturePosition pos, const half::Kernels& k,
                 const BlockPlace& q, int l, const uint32_t units[4][4], int di, int dk) {
  const int n = q.end - q.c0;
  if (n <= 0) return;
  const int p = l >> 1, b = l & 1;
  if (n > (t.yuy2 ? 32 : 16)) {
    writeHalfBlock(t, d, d.block(m, l), d.block(m, 4 + p) + 4 * b, d.block(m, 6 + p) + 4 * b, pos, d.dctModes[m], l,
                   k.rowRgb);
    return;
  }
  const long offset = static_cast<long>(q.c0) * t.bytesPerPixel;
  uint8_t* rows[4][2];
  for (int i = 0; i < 4; ++i) {
    uint8_t* a = rowAt(t, q.r0 + i * di);
    uint8_t* c = dk ? rowAt(t, q.r0 + i * di + dk) : nullptr;
    rows[i][0] = a ? a + offset : nullptr;
    rows[i][1] = c ? c + offset : nullptr;
  }
  k.writer(rows, units, n, t.yuy2 && (q.c0 & 1));
}

// Macroblock m at scale 1 (RGB or YUY2) or 2 (RGB) with the vector kernels:
// pixels of two luma blocks at a time, each block's rows written whole.  Where
// the scale-2 field arrangement shows only blocks 0 and 1, the blocks nobody
// reads (2, 3 and the second chroma pair) are not transformed.
// Returns the blocks it transformed in place (bit b for block b) and, in bits
// 8..15, those it left cleared.
unsigned anyMacroblock(const OutputTarget& t, const Layout& L, SegmentDecoder& d, int m, PicturePosition pos,
                       const half::Kernels& k, unsigned flat) {
  BlockPlace place[4];
  placeMacroblock(L, pos, d.dctModes[m], place);
  const int field = place[0].field;
  const int pairs = L.pairs[field];
  const int di = L.di[field], dk = L.dk[field];
  const long rowStep = L.step * di, pairStep = L.step * dk;
  unsigned transformed = 0, cleared = 0;
  for (int p = 0; p < pairs; ++p) {
    int16_t* const y0 = d.block(m, 2 * p);
    int16_t* const y1 = y0 + 64;
    int16_t* const cr = d.block(m, 4 + p);
    int16_t* const cb = cr + 128;
    const BlockPlace& q0 = place[2 * p];
    const BlockPlace& q1 = place[2 * p + 1];
    // Both blocks of a pair start on the same row.
    uint8_t* const row = L.origin + L.step * q0.r0;
    const int n[2] = {q0.end - q0.c0, q1.end - q1.c0};
    uint8_t* const dst[2] = {n[0] > 0 ? row + static_cast<long>(q0.c0) * L.g : nullptr,
                             n[1] > 0 ? row + static_cast<long>(q1.c0) * L.g : nullptr};
    const bool swap[2] = {L.yuy2 && (q0.c0 & 1), L.yuy2 && (q1.c0 & 1)};
    const bool inside = q0.r0 + 3 * di + dk < L.height;
    const bool direct = n[0] <= L.most && n[1] <= L.most && (inside || (n[0] <= 0 && n[1] <= 0));
    // Blocks 2p, 2p + 1, 4 + p and 6 + p holding only their DC need no transform.
    const unsigned pairBlocks = (3u << (2 * p)) | (0x50u << p);
    if (direct && (flat & pairBlocks) == pairBlocks) {
      const int16_t dc[4] = {y0[0], y1[0], cr[0], cb[0]};
      k.flat(dc, dst, rowStep, pairStep, n, swap);
      continue;
    }
    if (direct) {
      k.transformWrite(y0, y1, cr, cb, dst, rowStep, pairStep, n, swap);
      cleared |= pairBlocks;
      continue;
    }
    transformed |= pairBlocks;
    transformTwo(k, y0, y1, (flat >> (2 * p)) & 3);
    transformTwo(k, cr, cb, ((flat >> (4 + p)) & 1) | ((flat >> (5 + p)) & 2));
    alignas(16) uint32_t units[2][4][4];
    k.units(y0, y1, cr, cb, units);
    for (int b = 0; b < 2; ++b) vectorBlock(t, d, m, pos, k, place[2 * p + b], 2 * p + b, units[b], di, dk);
  }
  return transformed | cleared << 8;
}


// The same for the common macroblock: not in the bottom half-row, both block
// columns inside the bitmap and of lengths the writers take, every row inside
// the bitmap.  Others go to anyMacroblock.  Returns what anyMacroblock does.
template <bool Yuy2>
inline unsigned vectorMacroblock(const OutputTarget& t, const Layout& L, SegmentDecoder& d, int m,
                                 PicturePosition pos, const half::Kernels& k, unsigned flat) {
  const ColumnTable& col = *L.columns;
  const int yq = pos.y >> L.shift;
  const int j = pos.x >> 3;
  const int c0 = col.start[j], c1 = col.start[j + 1];
  const int e0 = col.end[j + 1] < L.width ? col.end[j + 1] : L.width;
  const int e1 = col.end[j + 2] < L.width ? col.end[j + 2] : L.width;
  const int n0 = e0 - c0, n1 = e1 - c1;
  const int field = d.dctModes[m] & int(L.fieldAllowed);
  const int lower = yq + L.lower[field];
  if (yq >= L.bottomRow || n0 <= 0 || n1 <= 0 || n0 > L.most || n1 > L.most || lower >= L.lastFits[field])
    return anyMacroblock(t, L, d, m, pos, k, flat);
  const long rowStep = L.rowStep[field], pairStep = L.pairStep[field];
  const int n[2] = {n0, n1};
  const bool swap[2] = {Yuy2 && (c0 & 1), Yuy2 && (c1 & 1)};
  uint8_t* const top = L.origin + L.step * yq;
  const long offset0 = static_cast<long>(c0) * L.g, offset1 = static_cast<long>(c1) * L.g;
  int16_t* const blocks = d.block(m, 0);
  // Block pair p: luma blocks 2p and 2p + 1 with chroma blocks 4 + p and 6 + p.
  auto pair = [&](auto P, uint8_t* row) __attribute__((always_inline)) -> unsigned {
    constexpr int p = decltype(P)::value;
    constexpr unsigned pairBlocks = (3u << (2 * p)) | (0x50u << p);
    int16_t* const y0 = blocks + 64 * (2 * p);
    int16_t* const y1 = y0 + 64;
    int16_t* const cr = blocks + 64 * (4 + p);
    int16_t* const cb = cr + 128;
    uint8_t* const dst[2] = {row + offset0, row + offset1};
    if ((flat & pairBlocks) == pairBlocks) {
      const int16_t dc[4] = {y0[0], y1[0], cr[0], cb[0]};
      k.flat(dc, dst, rowStep, pairStep, n, swap);
      return 0;
    }
    k.transformWrite(y0, y1, cr, cb, dst, rowStep, pairStep, n, swap);
    return pairBlocks << 8;
  };
  if (flat == 0xFF && L.pairs[field] == 2) {
    const int16_t dc[8] = {blocks[0], blocks[64], blocks[256], blocks[384], blocks[128], blocks[192], blocks[320],
                           blocks[448]};
    uint8_t* const bottom = L.origin + L.step * lower;
    uint8_t* const dst[2][2] = {{top + offset0, top + offset1}, {bottom + offset0, bottom + offset1}};
    k.flatMacroblock(dc, dst, rowStep, pairStep, n, swap);
    return 0;
  }
  unsigned done = pair(std::integral_constant<int, 0>(), top);
  if (L.pairs[field] == 2) done |= pair(std::integral_constant<int, 1>(), L.origin + L.step * lower);
  return done;
}

}  // namespace

SegmentResult decodeSegmentHalf(SegmentDecoder& d, int c, int a, int k, uint8_t* output, int width, int height,
                                const uint8_t* frame, bool yuy2, int formatIndex) {
  if (!isValidFormat(formatIndex) || !output || !frame) return SegmentResult::kDone;
  const OutputTarget t = makeTarget(d, output, width, height, yuy2, formatIndex);
  if (!d.ensureCoefficients()) return SegmentResult::kNoDctBuffer;
  constexpr uint64_t kAll = (uint64_t(1) << kSegmentBlocks) - 1;
  const HalfDsp& dsp = halfDsp();
  if (dsp.vector) {
    // Only the blocks the last segment left with more than their DC need
    // clearing: the reading below writes every block's DC.
    for (uint64_t dirty = d.dirtyBlocks & kAll; dirty; dirty &= dirty - 1)
      clearBlock(d.coefficients + 64 * __builtin_ctzll(dirty));
    const uint64_t flat = half::readSegmentBlocks(d, frame, formatIndex, c, a, k);
    // Blocks with AC coefficients; below, those transformed in place join
    // them and those the pair writers clear leave.
    d.dirtyBlocks = ~flat & kAll;
    // Nothing is written at scale 16: no block needs its transform.
    if (t.scale >= 16) return SegmentResult::kDone;
    const bool vector = t.scale == 1 || (t.scale == 2 && !t.yuy2);
    const half::Kernels& kernels = dsp.forms[t.bytesPerPixel - 2][vector ? patternOf(t) : 0];
    const Layout L = layoutOf(t, d);
    const half::MacroblockSource* source = half::segmentSources(formatIndex, c, a, k);
    for (int m = 0; m < 5; ++m) {
      const PicturePosition pos = {source[m].x, source[m].y};
      if (vector) {
        const unsigned mb = unsigned(flat >> (8 * m)) & 0xFF;
        const unsigned done = t.yuy2 ? vectorMacroblock<true>(t, L, d, m, pos, kernels, mb)
                                     : vectorMacroblock<false>(t, L, d, m, pos, kernels, mb);
        d.dirtyBlocks = (d.dirtyBlocks | uint64_t(done & 0xFF) << (8 * m)) & ~(uint64_t(done >> 8) << (8 * m));
        continue;
      }
      d.dirtyBlocks |= uint64_t(0xFF) << (8 * m);
      for (int b = 0; b < 8; b += 2)
        transformTwo(kernels, d.block(m, b), d.block(m, b + 1), unsigned(flat >> (8 * m + b)) & 3);
      for (int l = 0; l < 4; ++l) {
        const int half = l < 2 ? 0 : 1;
        const int column = (l & 1) ? 4 : 0;
        writeHalfBlock(t, d, d.block(m, l), d.block(m, 4 + half) + column, d.block(m, 6 + half) + column, pos,
                       d.dctModes[m], l, kernels.rowRgb);
      }
    }
    return SegmentResult::kDone;
  }
  // The scalar reference: the shared block decoder, every block through the
  // full transform, one pixel at a time.
  std::memset(d.coefficients, 0, kSegmentBlocks * 64 * sizeof(int16_t));
  d.dirtyBlocks = kAll;
  for (int m = 0; m < 5; ++m) {
    const uint8_t* dif = frame + difLocation(formatIndex, c, a, m, k).offset;
    d.qno = dif[3] & 0x0F;
    for (int b = 0; b < 8; ++b) {
      const uint8_t* second = readBlockHeader(d, dif, m, b);
      decodeBlockFast(second, d.step, b < 6 ? 68 : 52, d.block(m, b), true, 1);
    }
  }
  for (int m = 0; m < 5; ++m) {
    for (int b = 4; b < 8; ++b) inverseDctScalar(d.block(m, b));
    const PicturePosition pos = picturePosition(formatIndex, c, m, a, k);
    for (int l = 0; l < 4; ++l) {
      inverseDctScalar(d.block(m, l));
      const int half = l < 2 ? 0 : 1;
      const int column = (l & 1) ? 4 : 0;
      writeHalfBlock(t, d, d.block(m, l), d.block(m, 4 + half) + column, d.block(m, 6 + half) + column, pos,
                     d.dctModes[m], l, &half::rowRgbScalar);
    }
  }
  return SegmentResult::kDone;
}

}  // namespace tsr::dv
