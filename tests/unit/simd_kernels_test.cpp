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
#include "dvcprohd/half_kernels.h"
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

// The half-resolution decoder's colour conversion of a block row pair.  Its
// inputs are inverse DCT outputs, which the transform clamps to -512..511: the
// patterns are folded into that range (extremes land on its ends).
std::string checkHalfRowRgb(std::mt19937& rng, int pattern) {
  auto sample = [&] {
    const int v = value16(rng, pattern, 512);
    return int16_t(v < -512 ? -512 : v > 511 ? 511 : v);
  };
  for (int t = 0; t < 4000; ++t) {
    Block y, cr, cb;
    for (int i = 0; i < 64; ++i) {
      y.v[i] = sample();
      cr.v[i] = sample();
      cb.v[i] = sample();
    }
    const int r = 2 * int(rng() % 4), half = 4 * (t & 1);
    uint8_t a[4][3], b[4][3];
    tsr::dv::halfRowRgb(y.v, cr.v + half, cb.v + half, r, a, false);
    tsr::dv::halfRowRgb(y.v, cr.v + half, cb.v + half, r, b, true);
    if (std::memcmp(a, b, sizeof a) != 0) return "trial " + std::to_string(t) + " row " + std::to_string(r);
  }
  return "";
}

// ---- Half-resolution decoder kernels, each at a level against its scalar twin ----

namespace half = tsr::dv::half;

// Inverse DCT that skips empty coefficient rows, alone and two blocks at a
// time: blocks with rows from t % 9 down cleared (all zero, row 0 only, DC
// only, rows 4..7 empty, full), the second of a pair cleared otherwise.
std::string checkHalfInverseDct(std::mt19937& rng, int pattern, int level) {
  const auto kernel = half::sparseInverseDct(level);
  const auto pairKernel = half::pairInverseDct(level);
  auto sparseBlock = [&](int rows, bool dcOnly) {
    Block a;
    for (auto& x : a.v) x = value16(rng, pattern, 1024);
    for (int i = 8 * rows; i < 64; ++i) a.v[i] = 0;
    if (dcOnly)
      for (int i = 1; i < 8; ++i) a.v[i] = 0;
    return a;
  };
  for (int t = 0; t < 4000; ++t) {
    Block a = sparseBlock(t % 9, t % 18 == 1);
    Block b = a;
    tsr::dv::inverseDctScalar(a.v);
    kernel(b.v);
    if (std::string d = firstDifference(a.v, b.v, 64, t); !d.empty()) return d;
    Block pair[2] = {sparseBlock(t % 9, t % 18 == 1), sparseBlock(t * 7 % 9, t % 10 == 3)};
    Block expected[2] = {pair[0], pair[1]};
    for (Block& e : expected) tsr::dv::inverseDctScalar(e.v);
    pairKernel(pair[0].v, pair[1].v);
    for (int i = 0; i < 2; ++i)
      if (std::string d = firstDifference(expected[i].v, pair[i].v, 64, t); !d.empty()) return "pair: " + d;
  }
  return "";
}

// Pixels of a luma block pair, RGB and YUY2, from inverse DCT outputs (-512..511).
std::string checkHalfPixels(std::mt19937& rng, int pattern, int level) {
  for (bool yuy2 : {false, true}) {
    const auto kernel = half::pairUnits(level, yuy2), reference = half::pairUnits(half::kScalar, yuy2);
    for (int t = 0; t < 2000; ++t) {
      Block blocks[4];  // Y0, Y1, Cr, Cb
      for (Block& b : blocks)
        for (auto& x : b.v) {
          const int v = value16(rng, pattern, 512);
          x = int16_t(v < -512 ? -512 : v > 511 ? 511 : v);
        }
      uint32_t a[2][4][4], b[2][4][4];
      reference(blocks[0].v, blocks[1].v, blocks[2].v, blocks[3].v, a);
      kernel(blocks[0].v, blocks[1].v, blocks[2].v, blocks[3].v, b);
      if (std::memcmp(a, b, sizeof a) != 0) return std::string(yuy2 ? "YUY2" : "RGB") + " trial " + std::to_string(t);
    }
  }
  return "";
}

// Block rows written with every repeat pattern, pixel form and length, into
// rows that hold other bytes (the fourth byte of 32-bit pixels and everything
// past the block's n pixels must survive), some rows left out.
std::string checkHalfBlockWriter(std::mt19937& rng, int pattern, int level) {
  for (int g : {2, 3, 4})
    for (int p = 0; p < half::kPatterns; ++p) {
      const auto writer = half::blockWriter(level, g, p), reference = half::blockWriter(half::kScalar, g, p);
      for (int n = 1; n <= (g == 2 ? 32 : 16); ++n)
        for (int t = 0; t < 12; ++t) {
          const bool swap = g == 2 && (t & 1);
          uint32_t units[4][4];
          for (auto& row : units)
            for (auto& u : row) {
              uint8_t b[4] = {value8(rng, pattern), value8(rng, pattern), value8(rng, pattern), value8(rng, pattern)};
              if (g != 2) b[3] = 0;  // RGB units carry no fourth byte
              std::memcpy(&u, b, 4);
            }
          const size_t rowBytes = 32 * 4 + 16;
          std::vector<uint8_t> out[2];
          out[0].resize(8 * rowBytes);
          for (auto& v : out[0]) v = uint8_t(rng());
          out[1] = out[0];
          const unsigned present = rng();
          for (int s = 0; s < 2; ++s) {
            uint8_t* rows[4][2];
            for (int i = 0; i < 8; ++i)
              rows[i / 2][i % 2] = (present >> i) & 1 ? out[s].data() + i * rowBytes + 8 : nullptr;
            (s ? writer : reference)(rows, units, n, swap);
          }
          for (size_t i = 0; i < out[0].size(); ++i)
            if (out[0][i] != out[1][i])
              return std::to_string(g * 8) + "-bit pattern " + std::to_string(p) + " n " + std::to_string(n) +
                     (swap ? " swapped" : "") + ": byte " + std::to_string(i);
        }
    }
  return "";
}

// A luma block pair converted and written in one pass, into rows holding other
// bytes: every pattern and pixel form, both blocks' lengths drawn at random
// (0 leaves the block out), one or two rows per row pair.
std::string checkHalfPairWriter(std::mt19937& rng, int pattern, int level) {
  constexpr int kWholeUnits[half::kPatterns] = {4, 6, 8, 12, 11, 7};
  for (int g : {2, 3, 4})
    for (int p = 0; p < half::kPatterns; ++p) {
      const auto writer = half::pairWriter(level, g, p), reference = half::pairWriter(half::kScalar, g, p);
      for (int t = 0; t < 75; ++t) {
        Block blocks[4];  // Y0, Y1, Cr, Cb: inverse DCT outputs
        for (Block& b : blocks)
          for (auto& x : b.v) {
            const int v = value16(rng, pattern, 512);
            x = int16_t(v < -512 ? -512 : v > 511 ? 511 : v);
          }
        const int most = g == 2 ? 32 : 16;
        // Any row lengths, then both blocks filling their pattern's row, side by side.
        const int whole = (g == 2 ? 2 : 1) * kWholeUnits[p];
        const int n[2] = {t < 60 ? int(rng() % (most + 1)) : whole, t < 60 ? int(rng() % (most + 1)) : whole};
        const bool swap[2] = {g == 2 && (rng() & 1), g == 2 && (rng() & 1)};
        const long rowBytes = 2 * 32 * 4 + 16, pairStep = (t & 1) ? rowBytes : 0;
        std::vector<uint8_t> out[2];
        out[0].resize(8 * rowBytes);
        for (auto& v : out[0]) v = uint8_t(rng());
        out[1] = out[0];
        for (int s = 0; s < 2; ++s) {
          uint8_t* dst[2] = {n[0] ? out[s].data() + 8 : nullptr, n[1] ? out[s].data() + 8 + long(n[0]) * g : nullptr};
          (s ? writer : reference)(blocks[0].v, blocks[1].v, blocks[2].v, blocks[3].v, dst, 2 * rowBytes, pairStep, n,
                                   swap);
        }
        for (size_t i = 0; i < out[0].size(); ++i)
          if (out[0][i] != out[1][i])
            return std::to_string(g * 8) + "-bit pattern " + std::to_string(p) + " n " + std::to_string(n[0]) + "," +
                   std::to_string(n[1]) + ": byte " + std::to_string(i);
      }
    }
  return "";
}

// A block pair of four DC-only blocks, written without their transforms,
// against the transforms and the scalar pair writer: DC values of the whole
// 16-bit range (damaged data reaches them) and of real pictures; any row
// lengths, then both blocks filling their pattern's row, side by side.
std::string checkHalfFlatPairWriter(std::mt19937& rng, int pattern, int level) {
  constexpr int kWholeUnits[half::kPatterns] = {4, 6, 8, 12, 11, 7};
  for (int g : {2, 3, 4})
    for (int p = 0; p < half::kPatterns; ++p) {
      const auto writer = half::flatPairWriter(level, g, p), reference = half::flatPairWriter(half::kScalar, g, p);
      for (int t = 0; t < 80; ++t) {
        int16_t dc[4];
        for (auto& v : dc) v = t % 3 ? int16_t(4 * (int(rng() % 512) - 256)) : value16(rng, pattern, 1024);
        const int most = g == 2 ? 32 : 16;
        const int whole = (g == 2 ? 2 : 1) * kWholeUnits[p];
        const int n[2] = {t < 60 ? int(rng() % (most + 1)) : whole, t < 60 ? int(rng() % (most + 1)) : whole};
        const bool swap[2] = {g == 2 && (rng() & 1), g == 2 && (rng() & 1)};
        const long rowBytes = 2 * 32 * 4 + 16, pairStep = (t & 1) ? rowBytes : 0;
        std::vector<uint8_t> out[2];
        out[0].resize(8 * rowBytes);
        for (auto& v : out[0]) v = uint8_t(rng());
        out[1] = out[0];
        for (int s = 0; s < 2; ++s) {
          uint8_t* dst[2] = {n[0] ? out[s].data() + 8 : nullptr, n[1] ? out[s].data() + 8 + long(n[0]) * g : nullptr};
          (s ? writer : reference)(dc, dst, 2 * rowBytes, pairStep, n, swap);
        }
        for (size_t i = 0; i < out[0].size(); ++i)
          if (out[0][i] != out[1][i])
            return std::to_string(g * 8) + "-bit pattern " + std::to_string(p) + " DC " + std::to_string(dc[0]) + "," +
                   std::to_string(dc[1]) + "," + std::to_string(dc[2]) + "," + std::to_string(dc[3]) + ": byte " +
                   std::to_string(i);
      }
    }
  return "";
}

// A DC-only macroblock, both block pairs written at once, against the scalar
// DC-only pair writer on each pair: DC values as above; the lower pair some
// rows below the upper one (as frame and field arrangements put it), any row
// lengths, then both blocks filling their pattern's row side by side.
std::string checkHalfFlatMacroblockWriter(std::mt19937& rng, int pattern, int level) {
  constexpr int kWholeUnits[half::kPatterns] = {4, 6, 8, 12, 11, 7};
  for (int g : {2, 3, 4})
    for (int p = 0; p < half::kPatterns; ++p) {
      const auto writer = half::flatMacroblockWriter(level, g, p);
      const auto reference = half::flatPairWriter(half::kScalar, g, p);
      for (int t = 0; t < 60; ++t) {
        int16_t dc[8];
        for (auto& v : dc) v = t % 3 ? int16_t(4 * (int(rng() % 512) - 256)) : value16(rng, pattern, 1024);
        const int most = g == 2 ? 32 : 16;
        const int whole = (g == 2 ? 2 : 1) * kWholeUnits[p];
        const int n[2] = {t < 40 ? 1 + int(rng() % most) : whole, t < 40 ? 1 + int(rng() % most) : whole};
        const bool swap[2] = {g == 2 && (rng() & 1), g == 2 && (rng() & 1)};
        const long rowBytes = 2 * 32 * 4 + 16, pairStep = (t & 1) ? rowBytes : 0;
        const long lower = (t & 2) ? rowBytes : 8 * rowBytes;  // field: one row down; frame: below the upper pair
        std::vector<uint8_t> out[2];
        out[0].resize(17 * rowBytes);
        for (auto& v : out[0]) v = uint8_t(rng());
        out[1] = out[0];
        for (int s = 0; s < 2; ++s) {
          uint8_t* const a = out[s].data() + 8;
          uint8_t* const dst[2][2] = {{a, a + long(n[0]) * g}, {a + lower, a + lower + long(n[0]) * g}};
          if (s) {
            writer(dc, dst, 2 * rowBytes, pairStep, n, swap);
          } else {
            reference(dc, dst[0], 2 * rowBytes, pairStep, n, swap);
            reference(dc + 4, dst[1], 2 * rowBytes, pairStep, n, swap);
          }
        }
        for (size_t i = 0; i < out[0].size(); ++i)
          if (out[0][i] != out[1][i])
            return std::to_string(g * 8) + "-bit pattern " + std::to_string(p) + " n " + std::to_string(n[0]) + "," +
                   std::to_string(n[1]) + ": byte " + std::to_string(i);
      }
    }
  return "";
}

// Whole segments through decodeSegmentHalf at the level and at the scalar
// level, into bitmaps of every format, scale, pixel form and orientation.  The
// frames are the pattern's bytes with many blocks ended early (most at their
// DC under the sparse pattern), so that every transform path is taken; the
// DCT mode bits fall as they may (field macroblocks included).
std::string checkHalfSegments(std::mt19937& rng, int pattern, int level) {
  using namespace tsr::dv;
  struct Form {
    int format, scale, bpp;
    bool wide, flip;
    int extraWidth;  // beside the usual width: a narrower or wider bitmap
  };
  static const Form forms[] = {
      {1, 2, 32, true, true, 0},   {1, 2, 24, true, false, 0},  {1, 2, 32, false, false, 0}, {1, 2, 16, true, true, 0},
      {1, 1, 32, true, false, 0},  {1, 1, 24, false, true, 0},  {1, 1, 16, true, false, 0},  {1, 1, 16, false, true, 0},
      {1, 2, 24, true, true, -7},  {1, 1, 32, true, true, 5},   {1, 4, 32, true, false, 0},  {1, 8, 24, false, true, 0},
      {2, 1, 32, true, true, 0},   {2, 1, 16, true, false, 0},  {2, 2, 24, true, false, 0},  {2, 2, 32, false, true, -3},
      {3, 1, 24, true, false, 0},  {3, 1, 16, true, true, 0},   {3, 2, 32, true, true, 0},   {3, 16, 32, true, false, 0},
      {4, 1, 24, false, false, 0}, {4, 2, 32, true, false, 0},  {4, 1, 16, true, true, 1},
  };
  std::vector<uint8_t> frame, out[2];
  for (const Form& fm : forms) {
    const int f = fm.format;
    frame.resize(FormatTable[f].frameBytes);
    for (auto& b : frame) b = value8(rng, pattern);
    const int blockEnd = pattern == kSparse ? 9 : 3;  // in 10: blocks ended at their DC
    for (int c = 0; c < channelsOf(f); ++c)
      for (int u = 0; u < unitsPerChannel(f); ++u)
        for (int m = 0; m < 5; ++m) {
          uint8_t* dif = frame.data() + difLocation(f, c, u / 27, m, u % 27).offset;
          for (int b = 0; b < 8; ++b) {
            uint8_t* blk = dif + 4 + (b < 6 ? 10 * b : 60 + 8 * (b - 6));
            const unsigned roll = rng() % 10;
            if (roll < unsigned(blockEnd)) {
              blk[1] = uint8_t((blk[1] & 0xF0) | 0x06);  // end of block right after the DC
            } else if (roll == 9) {
              const int at = 12 + int(rng() % 40);  // end of block somewhere in the block's bits
              for (int i = 0; i < 4; ++i) {
                const int bit = at + i, on = (0x6 >> (3 - i)) & 1;
                blk[bit / 8] = uint8_t(on ? blk[bit / 8] | (0x80 >> (bit % 8)) : blk[bit / 8] & ~(0x80 >> (bit % 8)));
              }
            }
          }
        }
    const int width = (fm.wide ? FormatTable[f].displayWidth : FormatTable[f].codedWidth) / fm.scale + fm.extraWidth;
    const int height = FormatTable[f].height / fm.scale;
    const size_t stride = (size_t(width) * (fm.bpp / 8) + 3) & ~size_t(3);
    out[0].resize(stride * height);
    uint8_t fill = uint8_t(rng());
    for (auto& b : out[0]) b = fill += 101;
    out[1] = out[0];
    for (int s = 0; s < 2; ++s) {
      half::setLevel(s ? level : half::kScalar);
      SegmentDecoder& d = segmentDecoder(0);
      startFrame(d, fm.flip, fm.scale, fm.wide, fm.bpp);
      // A sample of the frame's segments: every seventh, and every one that
      // holds a macroblock at the right or bottom edge.
      for (int c = 0; c < channelsOf(f); ++c)
        for (int u = 0; u < unitsPerChannel(f); ++u) {
          bool take = u % 7 == c;
          for (int m = 0; m < 5 && !take; ++m) {
            const PicturePosition& pos = picturePosition(f, c, m, u / 27, u % 27);
            take = pos.x + 32 >= FormatTable[f].codedWidth || pos.y + 16 >= FormatTable[f].height;
          }
          if (take)
            decodeSegmentHalf(d, c, u / 27, u % 27, out[s].data(), width, height, frame.data(), fm.bpp == 16, f);
        }
    }
    half::setLevel(half::bestLevel());
    for (size_t i = 0; i < out[0].size(); ++i)
      if (out[0][i] != out[1][i])
        return "format " + std::to_string(f) + " scale " + std::to_string(fm.scale) + " " + std::to_string(width) +
               "x" + std::to_string(fm.bpp) + (fm.wide ? " full width" : "") + (fm.flip ? " flipped" : "") +
               ": byte " + std::to_string(i) + " (row " + std::to_string(i / stride) + "), scalar " +
               std::to_string(out[0][i]) + ", vector " + std::to_string(out[1][i]);
  }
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
      {"HalfDecoderColourConversion", "SSE2", [] {
#if defined(__SSE2__)
         return sse2();
#else
         return false;
#endif
       }, checkHalfRowRgb},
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
      {"HalfDecoderInverseDct", "SSE2", [] { return half::bestLevel() >= half::kSse2; },
       [](std::mt19937& rng, int p) { return checkHalfInverseDct(rng, p, half::kSse2); }},
      {"HalfDecoderInverseDct", "AVX2", [] { return half::bestLevel() >= half::kAvx2; },
       [](std::mt19937& rng, int p) { return checkHalfInverseDct(rng, p, half::kAvx2); }},
      {"HalfDecoderPixels", "SSE2", [] { return half::bestLevel() >= half::kSse2; },
       [](std::mt19937& rng, int p) { return checkHalfPixels(rng, p, half::kSse2); }},
      {"HalfDecoderBlockWriter", "SSE2", [] { return half::bestLevel() >= half::kSse2; },
       [](std::mt19937& rng, int p) { return checkHalfBlockWriter(rng, p, half::kSse2); }},
      {"HalfDecoderPairWriter", "SSE2", [] { return half::bestLevel() >= half::kSse2; },
       [](std::mt19937& rng, int p) { return checkHalfPairWriter(rng, p, half::kSse2); }},
      {"HalfDecoderPairWriter", "AVX2", [] { return half::bestLevel() >= half::kAvx2; },
       [](std::mt19937& rng, int p) { return checkHalfPairWriter(rng, p, half::kAvx2); }},
      {"HalfDecoderFlatPairWriter", "SSE2", [] { return half::bestLevel() >= half::kSse2; },
       [](std::mt19937& rng, int p) { return checkHalfFlatPairWriter(rng, p, half::kSse2); }},
      {"HalfDecoderFlatPairWriter", "AVX2", [] { return half::bestLevel() >= half::kAvx2; },
       [](std::mt19937& rng, int p) { return checkHalfFlatPairWriter(rng, p, half::kAvx2); }},
      {"HalfDecoderFlatMacroblockWriter", "SSE2", [] { return half::bestLevel() >= half::kSse2; },
       [](std::mt19937& rng, int p) { return checkHalfFlatMacroblockWriter(rng, p, half::kSse2); }},
      {"HalfDecoderFlatMacroblockWriter", "AVX2", [] { return half::bestLevel() >= half::kAvx2; },
       [](std::mt19937& rng, int p) { return checkHalfFlatMacroblockWriter(rng, p, half::kAvx2); }},
      {"HalfDecoderSegments", "SSE2", [] { return half::bestLevel() >= half::kSse2; },
       [](std::mt19937& rng, int p) { return checkHalfSegments(rng, p, half::kSse2); }},
      {"HalfDecoderSegments", "AVX2", [] { return half::bestLevel() >= half::kAvx2; },
       [](std::mt19937& rng, int p) { return checkHalfSegments(rng, p, half::kAvx2); }},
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
    tsr::dv::half::setLevel(tsr::dv::half::bestLevel());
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
