// The half-resolution decoder's table (dvcprohd/half_dsp.h): each kernel of
// each pixel form and repeat pattern against the scalar table's, and whole
// segments under the CPU mask.
#include <cstring>
#include <string>
#include <vector>

#include "checkasm.h"
#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/half_dsp.h"
#include "platform/platform.h"

namespace {

using namespace checkasm;
using tsr::dv::HalfDsp;
namespace half = tsr::dv::half;

struct alignas(16) Block {
  int16_t v[64];
};

// The half-resolution decoder's colour conversion of a block row pair.  Its
// inputs are inverse DCT outputs, which the transform clamps to -512..511: the
// patterns are folded into that range (extremes land on its ends).
std::string checkHalfRowRgb(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref) {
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
    ref.forms[1][0].rowRgb(y.v, cr.v + half, cb.v + half, r, a);
    dsp.forms[1][0].rowRgb(y.v, cr.v + half, cb.v + half, r, b);
    if (std::memcmp(a, b, sizeof a) != 0) return "trial " + std::to_string(t) + " row " + std::to_string(r);
  }
  return "";
}


// The block headers of a VideoDifBlock: DCs of the whole 9-bit range and
// the end of block mark, with some blocks' AC bits starting with the end of
// block code.
std::string checkHalfHeaders(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref) {
  for (int t = 0; t < 4000; ++t) {
    uint8_t dif[80];
    for (auto& b : dif) b = value8(rng, pattern);
    for (int b = 0; b < 8; ++b)
      if (rng() % 3 == 0) dif[half::blockArea(b) + 1] = uint8_t((dif[half::blockArea(b) + 1] & 0xF0) | 0x06);
    alignas(16) int16_t a[8 * 64], c[8 * 64];
    for (int i = 0; i < 8 * 64; ++i) a[i] = c[i] = int16_t(rng());
    const unsigned endsA = ref.headers(dif, a), endsC = dsp.headers(dif, c);
    if (endsA != endsC) return "trial " + std::to_string(t) + ": end of block marks";
    if (std::memcmp(a, c, sizeof a) != 0) return "trial " + std::to_string(t) + ": blocks";
  }
  return "";
}

// Inverse DCT that skips empty coefficient rows, alone and two blocks at a
// time: blocks with rows from t % 9 down cleared (all zero, row 0 only, DC
// only, rows 4..7 empty, full), the second of a pair cleared otherwise.
std::string checkHalfInverseDct(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref) {
  const auto kernel = dsp.forms[1][0].transform;
  const auto pairKernel = dsp.forms[1][0].transformPair;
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
std::string checkHalfPixels(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref) {
  for (bool yuy2 : {false, true}) {
    const auto kernel = dsp.forms[yuy2 ? 0 : 1][0].units, reference = ref.forms[yuy2 ? 0 : 1][0].units;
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
std::string checkHalfBlockWriter(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref) {
  for (int g : {2, 3, 4})
    for (int p = 0; p < half::kPatterns; ++p) {
      const auto writer = dsp.forms[g - 2][p].writer, reference = ref.forms[g - 2][p].writer;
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
// (0 leaves the block out), one or two rows per row pair.  With coefficients,
// the writer on coefficient blocks (empty rows from a row drawn at random
// down, some blocks DC only), which must also leave all four blocks cleared.
std::string checkPairWriting(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref,
                             bool coefficients) {
  constexpr int kWholeUnits[half::kPatterns] = {4, 6, 8, 12, 11, 7};
  for (int g : {2, 3, 4})
    for (int p = 0; p < half::kPatterns; ++p) {
      const half::Kernels &k = dsp.forms[g - 2][p], &r = ref.forms[g - 2][p];
      for (int t = 0; t < 75; ++t) {
        Block blocks[4];  // Y0, Y1, Cr, Cb: inverse DCT outputs, or coefficients
        for (Block& b : blocks) {
          for (auto& x : b.v) {
            const int v = value16(rng, pattern, coefficients ? 1024 : 512);
            x = coefficients ? int16_t(v) : int16_t(v < -512 ? -512 : v > 511 ? 511 : v);
          }
          if (!coefficients) continue;
          const int rows = int(rng() % 9);
          for (int i = 8 * rows; i < 64; ++i) b.v[i] = 0;
          if (rng() % 4 == 0)
            for (int i = 1; i < 8; ++i) b.v[i] = 0;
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
          const half::Kernels& use = s ? k : r;
          if (!coefficients) {
            use.pair(blocks[0].v, blocks[1].v, blocks[2].v, blocks[3].v, dst, 2 * rowBytes, pairStep, n, swap);
            continue;
          }
          Block b[4] = {blocks[0], blocks[1], blocks[2], blocks[3]};
          use.transformWrite(b[0].v, b[1].v, b[2].v, b[3].v, dst, 2 * rowBytes, pairStep, n, swap);
          for (const Block& c : b)
            for (int16_t x : c.v)
              if (x != 0) return std::to_string(g * 8) + "-bit pattern " + std::to_string(p) + ": a block not cleared";
        }
        for (size_t i = 0; i < out[0].size(); ++i)
          if (out[0][i] != out[1][i])
            return std::to_string(g * 8) + "-bit pattern " + std::to_string(p) + " n " + std::to_string(n[0]) + "," +
                   std::to_string(n[1]) + ": byte " + std::to_string(i);
      }
    }
  return "";
}
std::string checkHalfPairWriter(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref) {
  return checkPairWriting(rng, pattern, dsp, ref, false);
}
std::string checkHalfTransformPairWriter(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref) {
  return checkPairWriting(rng, pattern, dsp, ref, true);
}

// A block pair of four DC-only blocks, written without their transforms,
// against the transforms and the scalar pair writer: DC values of the whole
// 16-bit range (damaged data reaches them) and of real pictures; any row
// lengths, then both blocks filling their pattern's row, side by side.
std::string checkHalfFlatPairWriter(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref) {
  constexpr int kWholeUnits[half::kPatterns] = {4, 6, 8, 12, 11, 7};
  for (int g : {2, 3, 4})
    for (int p = 0; p < half::kPatterns; ++p) {
      const auto writer = dsp.forms[g - 2][p].flat, reference = ref.forms[g - 2][p].flat;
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
std::string checkHalfFlatMacroblockWriter(std::mt19937& rng, int pattern, const HalfDsp& dsp, const HalfDsp& ref) {
  constexpr int kWholeUnits[half::kPatterns] = {4, 6, 8, 12, 11, 7};
  for (int g : {2, 3, 4})
    for (int p = 0; p < half::kPatterns; ++p) {
      const auto writer = dsp.forms[g - 2][p].flatMacroblock;
      const auto reference = ref.forms[g - 2][p].flat;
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

// Whole segments through decodeSegmentHalf with the instruction set and with
// the scalar entries (under the CPU mask), into bitmaps of every format, scale, pixel form and orientation.  The
// frames are the pattern's bytes with many blocks ended early (most at their
// DC under the sparse pattern), so that every transform path is taken; the
// DCT mode bits fall as they may (field macroblocks included).
std::string checkHalfSegments(std::mt19937& rng, int pattern, unsigned flags) {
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
      CpuMask mask(s ? flags : 0u);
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
    for (size_t i = 0; i < out[0].size(); ++i)
      if (out[0][i] != out[1][i])
        return "format " + std::to_string(f) + " scale " + std::to_string(fm.scale) + " " + std::to_string(width) +
               "x" + std::to_string(fm.bpp) + (fm.wide ? " full width" : "") + (fm.flip ? " flipped" : "") +
               ": byte " + std::to_string(i) + " (row " + std::to_string(i / stride) + "), scalar " +
               std::to_string(out[0][i]) + ", vector " + std::to_string(out[1][i]);
  }
  return "";
}

using HalfCheck = std::string (*)(std::mt19937&, int, const HalfDsp&, const HalfDsp&);

// The check at each instruction set whose table differs from the set before's
// in what get picks out.
template <class Get>
void checkEntries(const char* what, Get get, HalfCheck check) {
  static HalfDsp ref;
  tsr::dv::halfDspInit(ref, 0);
  forEachVersion(&tsr::dv::halfDspInit, get, [&](const Isa& isa, const HalfDsp& dsp) {
    if (isa.flags) forEachPattern(what, isa, [&](std::mt19937& rng, int p) { return check(rng, p, dsp, ref); });
  });
}

// What differs between two tables in the entries a check uses.
auto transforms = [](const HalfDsp& d) { return std::pair(d.forms[1][0].transform, d.forms[1][0].transformPair); };
auto units = [](const HalfDsp& d) { return std::pair(d.forms[0][0].units, d.forms[1][0].units); };
auto rowRgb = [](const HalfDsp& d) { return d.forms[1][0].rowRgb; };
template <class F>
auto everyForm(F field) {
  return [field](const HalfDsp& d) {
    std::vector<const void*> v;
    for (int g = 0; g < 3; ++g)
      for (int p = 0; p < half::kPatterns; ++p) v.push_back(reinterpret_cast<const void*>(field(d.forms[g][p])));
    return v;
  };
}

class CheckasmHalf : public testing::Test {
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

TEST_F(CheckasmHalf, Headers) {
  checkEntries("half block headers", [](const HalfDsp& d) { return d.headers; }, checkHalfHeaders);
}
TEST_F(CheckasmHalf, ColourConversion) { checkEntries("half row RGB", rowRgb, checkHalfRowRgb); }
TEST_F(CheckasmHalf, InverseDct) { checkEntries("half inverse DCT", transforms, checkHalfInverseDct); }
TEST_F(CheckasmHalf, Pixels) { checkEntries("half pixels", units, checkHalfPixels); }
TEST_F(CheckasmHalf, BlockWriter) {
  checkEntries("half block writer", everyForm([](const half::Kernels& k) { return k.writer; }), checkHalfBlockWriter);
}
TEST_F(CheckasmHalf, PairWriter) {
  checkEntries("half pair writer", everyForm([](const half::Kernels& k) { return k.pair; }), checkHalfPairWriter);
}
TEST_F(CheckasmHalf, TransformPairWriter) {
  checkEntries("half pair writer on coefficients",
               everyForm([](const half::Kernels& k) { return k.transformWrite; }), checkHalfTransformPairWriter);
}
TEST_F(CheckasmHalf, FlatPairWriter) {
  checkEntries("half DC-only pair writer", everyForm([](const half::Kernels& k) { return k.flat; }),
               checkHalfFlatPairWriter);
}
TEST_F(CheckasmHalf, FlatMacroblockWriter) {
  checkEntries("half DC-only macroblock writer", everyForm([](const half::Kernels& k) { return k.flatMacroblock; }),
               checkHalfFlatMacroblockWriter);
}

// Whole segments at each instruction set whose table differs from the one before.
TEST_F(CheckasmHalf, Segments) {
  forEachVersion(&tsr::dv::halfDspInit, everyForm([](const half::Kernels& k) { return k.pair; }),
                 [](const Isa& isa, const HalfDsp&) {
                   if (isa.flags)
                     forEachPattern("half segments", isa,
                                    [&](std::mt19937& rng, int p) { return checkHalfSegments(rng, p, isa.flags); });
                   if (benchmarking()) {
                     // One 1080-line frame's segments at half size, 32-bit.
                     static std::vector<uint8_t> frame, out;
                     const int f = 1;
                     frame.assign(tsr::dv::FormatTable[f].frameBytes, 0);
                     std::mt19937 rng(9);
                     for (auto& b : frame) b = uint8_t(rng());
                     out.assign(size_t(960) * 540 * 4, 0);
                     CpuMask mask(isa.flags);
                     tsr::dv::SegmentDecoder& d = tsr::dv::segmentDecoder(0);
                     bench("half decode 1080 frame to 960x540x32", isa, [&] {
                       tsr::dv::startFrame(d, false, 2, true, 32);
                       for (int c = 0; c < tsr::dv::channelsOf(f); ++c)
                         for (int u = 0; u < tsr::dv::unitsPerChannel(f); ++u)
                           tsr::dv::decodeSegmentHalf(d, c, u / 27, u % 27, out.data(), 960, 540, frame.data(), false, f);
                     });
                   }
                 });
}

}  // namespace
