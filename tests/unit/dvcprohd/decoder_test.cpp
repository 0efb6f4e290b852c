// Segment decoders on hand-built frames: bit distribution over the three
// passes, dequantisation, placement rules of both decoders, and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

using namespace tsr::dv;

namespace {

// ---- Frame building -------------------------------------------------------------

std::string codeBits(int run, int level) {
  std::string s;
  const int amp = level < 0 ? -level : level;
  const VlcCode v = lookupCode(run, amp);
  if (v.length) {
    for (int i = v.length - 1; i >= 0; --i) s += ((v.bits >> i) & 1) ? '1' : '0';
    if (amp) s += level < 0 ? '1' : '0';
    return s;
  }
  // Escapes: a run of zeros, then the level with run 0.
  if (run > 0) {
    s += "1111110";
    for (int i = 5; i >= 0; --i) s += (((run - 1) >> i) & 1) ? '1' : '0';
  }
  const VlcCode v0 = lookupCode(0, amp);
  if (v0.length) {
    for (int i = v0.length - 1; i >= 0; --i) s += ((v0.bits >> i) & 1) ? '1' : '0';
    s += level < 0 ? '1' : '0';
  } else {
    s += "1111111";
    for (int i = 7; i >= 0; --i) s += ((amp >> i) & 1) ? '1' : '0';
    s += level < 0 ? '1' : '0';
  }
  return s;
}

struct BlockSpec {
  int dc = 0;
  int mode = 0;
  int cls = 0;
  std::vector<std::pair<int, int>> codes;  // (run, level), end of block appended
};

struct MacroblockSpec {
  int qno = 0;
  BlockSpec blocks[8];
};

void putBits(uint8_t* p, int bitPos, const std::string& bits) {
  for (size_t i = 0; i < bits.size(); ++i) {
    const int b = bitPos + static_cast<int>(i);
    if (bits[i] == '1')
      p[b / 8] |= 0x80 >> (b % 8);
    else
      p[b / 8] &= ~(0x80 >> (b % 8));
  }
}

// Writes the five macroblocks of segment (c, a, k) with the DV bit distribution:
// each block's codes in its own area, the overflow in the free room of its
// macroblock, then in the free room of the whole segment.  Free room that
// stays empty is filled with ones.
void writeSegment(std::vector<uint8_t>& frame, int f, int c, int a, int k, const MacroblockSpec (&mb)[5]) {
  std::string rest[5][8];
  struct Room {
    uint8_t* base;
    int start, end;
  };
  std::vector<Room> rooms[5];
  for (int m = 0; m < 5; ++m) {
    uint8_t* dif = frame.data() + difLocation(f, c, a, m, k).offset;
    std::memset(dif + 3, 0, 77);
    dif[3] = static_cast<uint8_t>(mb[m].qno & 15);
    for (int b = 0; b < 8; ++b) {
      const BlockSpec& bs = mb[m].blocks[b];
      uint8_t* blk = dif + 4 + (b < 6 ? 10 * b : 60 + 8 * (b - 6));
      const int dc = bs.dc & 0x1FF;
      blk[0] = static_cast<uint8_t>(dc >> 1);
      blk[1] = static_cast<uint8_t>(((dc & 1) << 7) | ((bs.mode & 1) << 6) | ((bs.cls & 3) << 4));
      std::string s;
      for (auto [r, l] : bs.codes) s += codeBits(r, l);
      s += "0110";
      const int room = b < 6 ? 68 : 52;
      const int used = static_cast<int>(s.size()) < room ? static_cast<int>(s.size()) : room;
      putBits(blk, 12, s.substr(0, used));
      rest[m][b] = s.substr(used);
      if (used < room) rooms[m].push_back({blk, 12 + used, 12 + room});
    }
  }
  auto fill = [](std::vector<Room>& rs, size_t& ri, int& off, std::string& bits) {
    size_t pos = 0;
    while (pos < bits.size() && ri < rs.size()) {
      Room& r = rs[ri];
      const int start = r.start + off;
      const int n = std::min<int>(r.end - start, static_cast<int>(bits.size() - pos));
      putBits(r.base, start, bits.substr(pos, n));
      pos += n;
      off += n;
      if (r.start + off == r.end) {
        ++ri;
        off = 0;
      }
    }
    bits = bits.substr(pos);
  };
  size_t ri[5] = {};
  int off[5] = {};
  for (int m = 0; m < 5; ++m)
    for (int b = 0; b < 8; ++b) {
      if (rest[m][b].empty()) continue;
      fill(rooms[m], ri[m], off[m], rest[m][b]);
      if (!rest[m][b].empty()) break;  // the macroblock is full; later blocks wait for pass 3
    }
  for (int m = 0; m < 5; ++m)
    for (int b = 0; b < 8; ++b)
      for (int mm = 0; mm < 5 && !rest[m][b].empty(); ++mm) fill(rooms[mm], ri[mm], off[mm], rest[m][b]);
  for (int m = 0; m < 5; ++m)
    for (size_t i = ri[m]; i < rooms[m].size(); ++i) {
      const int start = rooms[m][i].start + (i == ri[m] ? off[m] : 0);
      putBits(rooms[m][i].base, start, std::string(rooms[m][i].end - start, '1'));
    }
}

// A frame whose every macroblock is flat: luma DC dcY, chroma DC 0.
std::vector<uint8_t> flatFrame(int f, int dcY) {
  std::vector<uint8_t> frame(FormatTable[f].frameBytes, 0);
  frame[1] = 0x07;
  MacroblockSpec mb[5];
  for (auto& m : mb)
    for (int b = 0; b < 4; ++b) m.blocks[b].dc = dcY;
  const int rows = f == 3 ? 11 : 10;
  for (int c = 0; c < channelsOf(f); ++c)
    for (int a = 0; a < rows; ++a)
      for (int k = 0; k < 27; ++k) writeSegment(frame, f, c, a, k, mb);
  if (f == 3)
    for (int k = 0; k < 27; ++k) writeSegment(frame, f, 0, 11, k, mb);
  return frame;
}

struct Address {
  int c, a, k, m;
};
Address findMacroblock(int f, int x, int y) {
  const int rows = f == 3 ? 12 : 10;
  for (int c = 0; c < channelsOf(f); ++c)
    for (int a = 0; a < rows; ++a)
      for (int k = 0; k < 27; ++k)
        for (int m = 0; m < 5; ++m) {
          if (a == 11 && c != 0) continue;
          const PicturePosition& p = picturePosition(f, c, m, a, k);
          if (p.x == x && p.y == y) return {c, a, k, m};
        }
  return {-1, -1, -1, -1};
}

class DvDecoder : public ::testing::Test {
 protected:
  void SetUp() override { CodecTablesInit(); }
};

// ---- Full-quality decoder -----------------------------------------------------

// Expected samples of one block from its (run, level) list, through the same
// dequantisation and inverse DCT.
std::vector<int16_t> expectedBlock(const BlockSpec& bs, int step, const int16_t* weights) {
  alignas(16) int16_t blk[64] = {};
  blk[0] = static_cast<int16_t>(4 * bs.dc);
  int p = 1;
  for (auto [r, l] : bs.codes) {
    p += r;
    const int e = ZigZag[p];
    blk[e] = static_cast<int16_t>(l * step * weights[e] / 32);
    ++p;
  }
  inverseDctScalar(blk);
  return std::vector<int16_t>(blk, blk + 64);
}

TEST_F(DvDecoder, OverflowTravelsThroughMacroblockAndSegment) {
  // 1080/60, the segment holding the macroblock at (0, 64).
  const int f = 1;
  const Address ad = findMacroblock(f, 0, 64);
  ASSERT_EQ(ad.m, 3);
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    int heavyBlocks;  // how many of the target macroblock's blocks overflow
    int codesPerBlock;
  } cases[] = {
      {"fits", 1, 10},          // codes fit the block's own area
      {"macroblock", 1, 30},    // overflow into the macroblock's free room
      {"segment", 4, 40},       // overflow into the other macroblocks
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    std::vector<uint8_t> frame(FormatTable[f].frameBytes, 0);
    MacroblockSpec mb[5];
    for (int m = 0; m < 5; ++m) mb[m].qno = 9;  // class 0: step 16
    BlockSpec& target = mb[ad.m].blocks[0];
    for (int b = 0; b < cs.heavyBlocks; ++b) {
      BlockSpec& bs = mb[ad.m].blocks[b];
      bs.dc = 10 + b;
      int p = 1;
      for (int i = 0; i < cs.codesPerBlock && p < 60; ++i) {
        const int run = rng() % 2;
        const int level = static_cast<int>(rng() % 7) - 3;
        if (level == 0) continue;
        bs.codes.push_back({run, level});
        p += run + 1;
      }
    }
    writeSegment(frame, f, ad.c, ad.a, ad.k, mb);
    const int w = 1280, h = 1080;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2, 0);
    SegmentDecoder& d = segmentDecoder(0);
    startFrame(d, false, 1, false, 16);
    decodeSegmentFull(d, ad.c, ad.a, ad.k, out.data(), w, h, frame.data(), true, f);
    for (int b = 0; b < cs.heavyBlocks; ++b) {
      const std::vector<int16_t> e = expectedBlock(mb[ad.m].blocks[b], 16, WeightTables[0]);
      const int x0 = (b & 1) * 8, y0 = 64 + (b >> 1) * 8;
      for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) {
          const int v = e[8 * r + j] + 128;
          ASSERT_EQ(out[(static_cast<size_t>(y0 + r) * w + x0 + j) * 2], v < 0 ? 0 : (v > 255 ? 255 : v))
              << "block " << b << " row " << r << " col " << j;
        }
    }
    (void)target;
  }
}

TEST_F(DvDecoder, DcAndStepEdges) {
  const int f = 1;
  const Address ad = findMacroblock(f, 0, 64);
  struct Case {
    int dcField, qno, cls, level;
    int expectedY0;  // luma byte of pixel (0, 64) in YUY2
  } cases[] = {
      {0x100, 0, 0, 0, 0},    // DC -256: samples -128 -> 0
      {0x0FF, 0, 0, 0, 255},  // DC 255: samples 127 -> 255
      {0, 1, 0, 1, 128},      // level 1, step 1, weight 16: 16 / 32 = 0
  };
  for (const Case& cs : cases) {
    std::vector<uint8_t> frame(FormatTable[f].frameBytes, 0);
    MacroblockSpec mb[5];
    mb[ad.m].qno = cs.qno;
    mb[ad.m].blocks[0].dc = cs.dcField >= 256 ? cs.dcField - 512 : cs.dcField;
    mb[ad.m].blocks[0].cls = cs.cls;
    if (cs.level) mb[ad.m].blocks[0].codes.push_back({0, cs.level});
    writeSegment(frame, f, ad.c, ad.a, ad.k, mb);
    std::vector<uint8_t> out(1280 * 1080 * 2, 0);
    SegmentDecoder& d = segmentDecoder(1);
    startFrame(d, false, 1, false, 16);
    decodeSegmentFull(d, ad.c, ad.a, ad.k, out.data(), 1280, 1080, frame.data(), true, f);
    EXPECT_EQ(out[(64 * 1280) * 2], cs.expectedY0) << cs.dcField;
  }
  // A step of 2 makes the same level count: 1 * 2 * 16 / 32 = 1 at element 1.
  std::vector<uint8_t> frame(FormatTable[f].frameBytes, 0);
  MacroblockSpec mb[5];
  mb[ad.m].qno = 1;
  mb[ad.m].blocks[0].cls = 1;
  mb[ad.m].blocks[0].codes.push_back({0, 1});
  writeSegment(frame, f, ad.c, ad.a, ad.k, mb);
  BlockSpec bs = mb[ad.m].blocks[0];
  const std::vector<int16_t> e = expectedBlock(bs, 2, WeightTables[0]);
  std::vector<uint8_t> out(1280 * 1080 * 2, 0);
  SegmentDecoder& d = segmentDecoder(1);
  startFrame(d, false, 1, false, 16);
  decodeSegmentFull(d, ad.c, ad.a, ad.k, out.data(), 1280, 1080, frame.data(), true, f);
  EXPECT_EQ(out[(64 * 1280) * 2], e[0] + 128);
}

// A level whose run ends on the last scan position (63, raster element 63)
// in the first pass is stored, not dropped as lying past the block: as a
// block's only code and after others, with a short code and with an escaped
// one; the codes fit the blocks' own areas.
TEST_F(DvDecoder, LevelAtTheLastScanPositionInTheFirstPass) {
  const int f = 1;
  const Address ad = findMacroblock(f, 0, 64);
  MacroblockSpec mb[5];
  mb[ad.m].qno = 9;  // class 0: step 16
  mb[ad.m].blocks[0].codes = {{62, 5}};
  mb[ad.m].blocks[1].codes = {{0, 3}, {61, -4}};
  mb[ad.m].blocks[2].codes = {{30, 2}, {31, 150}};  // the last level an escape
  mb[ad.m].blocks[3].codes = {{62, -200}};
  std::vector<uint8_t> frame = flatFrame(f, 0);
  writeSegment(frame, f, ad.c, ad.a, ad.k, mb);
  std::vector<uint8_t> out(1280 * 1080 * 2, 0);
  SegmentDecoder& d = segmentDecoder(2);
  startFrame(d, false, 1, false, 16);
  decodeSegmentFull(d, ad.c, ad.a, ad.k, out.data(), 1280, 1080, frame.data(), true, f);
  for (int b = 0; b < 4; ++b) {
    const std::vector<int16_t> e = expectedBlock(mb[ad.m].blocks[b], 16, WeightTables[0]);
    BlockSpec without = mb[ad.m].blocks[b];
    without.codes.pop_back();
    ASSERT_NE(expectedBlock(without, 16, WeightTables[0]), e) << "block " << b << " must show its last level";
    const int x0 = (b & 1) * 8, y0 = 64 + (b >> 1) * 8;
    for (int r = 0; r < 8; ++r)
      for (int j = 0; j < 8; ++j)
        ASSERT_EQ(out[(static_cast<size_t>(y0 + r) * 1280 + x0 + j) * 2], std::clamp(e[8 * r + j] + 128, 0, 255))
            << "block " << b << " row " << r << " col " << j;
  }
}

// Every block of segments filled to different depths, from codes that fit their
// own areas to segments packed to the last bit, with escapes and codes cut at
// the ends of areas: the coefficients of all 40 blocks, before the inverse DCT,
// are the dequantised levels of the codes written.
TEST_F(DvDecoder, EveryBlockOfLoadedSegments) {
  struct Case {
    const char* name;
    int format;
    int budget;  // bits of codes the segment may hold (its room is 2560)
  } cases[] = {
      {"own areas", 1, 1200}, {"macroblocks", 1, 2200}, {"full 1080", 1, 2560}, {"full 720", 2, 2560},
  };
  std::mt19937 rng(11);
  for (const Case& cs : cases) {
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(std::string(cs.name) + " trial " + std::to_string(trial));
      const int f = cs.format;
      MacroblockSpec mb[5];
      int used = 0;
      for (int m = 0; m < 5; ++m) {
        mb[m].qno = 1 + static_cast<int>(rng() % 15);
        for (int b = 0; b < 8; ++b) {
          mb[m].blocks[b].dc = static_cast<int>(rng() % 512) - 256;
          mb[m].blocks[b].cls = static_cast<int>(rng() % 4);
          used += 4;  // end of block
        }
      }
      // Codes go to random blocks until the budget is spent; a few blocks get
      // most of them, as busy blocks beside flat ones do.
      for (int tries = 0; tries < 4000; ++tries) {
        const int m = static_cast<int>(rng() % 5);
        const int b = static_cast<int>(rng() % (tries % 3 == 0 ? 8 : 2));
        BlockSpec& bs = mb[m].blocks[b];
        int p = 1;
        for (auto [r, l] : bs.codes) p += r + 1;
        const int kind = static_cast<int>(rng() % 16);
        int run = kind == 0 ? 15 + static_cast<int>(rng() % 10) : static_cast<int>(rng() % 3);
        int level = kind == 1 ? 32 + static_cast<int>(rng() % 224) : 1 + static_cast<int>(rng() % 12);
        if (rng() & 1) level = -level;
        if (p + run > 63) continue;
        const int bits = static_cast<int>(codeBits(run, level).size());
        if (used + bits > cs.budget) continue;
        used += bits;
        bs.codes.push_back({run, level});
      }
      std::vector<uint8_t> frame(FormatTable[f].frameBytes, 0);
      const int c = static_cast<int>(rng() % 2), a = static_cast<int>(rng() % 10), k = static_cast<int>(rng() % 27);
      writeSegment(frame, f, c, a, k, mb);
      SegmentDecoder& d = segmentDecoder(2);
      ASSERT_TRUE(decodeSegmentCoefficients(d, c, a, k, frame.data(), f));
      for (int m = 0; m < 5; ++m)
        for (int b = 0; b < 8; ++b) {
          const BlockSpec& bs = mb[m].blocks[b];
          const int16_t* weights = WeightTables[(is1080(f) ? 0 : 2) + (b >= 4 ? 1 : 0)];
          const int step = StepTable[mb[m].qno][bs.cls];
          int16_t expected[64] = {};
          expected[0] = static_cast<int16_t>(4 * bs.dc);
          int p = 1;
          for (auto [r, l] : bs.codes) {
            p += r;
            expected[ZigZag[p]] = static_cast<int16_t>(l * step * weights[ZigZag[p]] / 32);
            ++p;
          }
          const int16_t* got = d.block(m, b);
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(got[i], expected[i]) << "macroblock " << m << " block " << b << " element " << i;
        }
    }
  }
}

// Luma blocks with distinct DC values, placed by the full decoder.
struct PlacementFixture : DvDecoder {
  std::vector<uint8_t> frame;
  Address ad{};
  void build(int f, int x, int y, int mode) {
    frame.assign(FormatTable[f].frameBytes, 0);
    ad = findMacroblock(f, x, y);
    ASSERT_GE(ad.m, 0);
    MacroblockSpec mb[5];
    for (int b = 0; b < 4; ++b) {
      mb[ad.m].blocks[b].dc = 20 * (b + 1);  // samples 10, 20, 30, 40
      mb[ad.m].blocks[b].mode = mode;
    }
    writeSegment(frame, f, ad.c, ad.a, ad.k, mb);
  }
  // YUY2 luma at scale 1, picture rows top-down unless flip.
  std::vector<uint8_t> decodeYuy2(int f, bool flip, int height) {
    const int w = FormatTable[f].codedWidth;
    std::vector<uint8_t> out(static_cast<size_t>(w) * height * 2, 0);
    SegmentDecoder& d = segmentDecoder(2);
    startFrame(d, flip, 1, false, 16);
    decodeSegmentFull(d, ad.c, ad.a, ad.k, out.data(), w, height, frame.data(), true, f);
    return out;
  }
};
using DvPlacement = PlacementFixture;

TEST_F(DvPlacement, FrameAndFieldArrangement) {
  for (int mode : {0, 1}) {
    build(1, 0, 64, mode);
    const std::vector<uint8_t> out = decodeYuy2(1, false, 1080);
    auto Y = [&](int x, int y) { return out[(static_cast<size_t>(y) * 1280 + x) * 2]; };
    for (int y = 64; y < 80; ++y)
      for (int x = 0; x < 16; ++x) {
        int block;
        if (mode == 0)
          block = (x >= 8) + 2 * (y >= 72);
        else
          block = (x >= 8) + 2 * ((y - 64) & 1);
        ASSERT_EQ(Y(x, y), 128 + 10 * (block + 1)) << "mode " << mode << " at " << x << "," << y;
      }
    EXPECT_EQ(out[(64 * 1280) * 2 + 1], 128);  // Cb
    EXPECT_EQ(out[(64 * 1280) * 2 + 3], 128);  // Cr
  }
}

TEST_F(DvPlacement, BottomHalfRowSideBySideAndFlip) {
  for (int mode : {0, 1}) {
    build(1, 16, 1072, mode);
    const std::vector<uint8_t> out = decodeYuy2(1, false, 1080);
    for (int y = 1072; y < 1080; ++y)
      for (int x = 32; x < 64; ++x)
        ASSERT_EQ(out[(static_cast<size_t>(y) * 1280 + x) * 2], 128 + 10 * ((x - 32) / 8 + 1)) << x << "," << y;
    EXPECT_EQ(out[(1071 * 1280 + 32) * 2], 0);  // untouched above
  }
  build(1, 0, 64, 0);
  const std::vector<uint8_t> flipped = decodeYuy2(1, true, 1080);
  EXPECT_EQ(flipped[(static_cast<size_t>(1079 - 64) * 1280) * 2], 138);  // picture row 64
  EXPECT_EQ(flipped[(static_cast<size_t>(1079 - 79) * 1280 + 15) * 2], 168);
}

TEST_F(DvPlacement, ReducedRgb) {
  // Scale 2, RGB24: 8 x 8 output pixels per macroblock.
  build(1, 0, 64, 0);
  const int w = 640, h = 540, stride = w * 3;
  std::vector<uint8_t> out(static_cast<size_t>(stride) * h, 7);
  SegmentDecoder& d = segmentDecoder(3);
  startFrame(d, false, 2, false, 24);
  decodeSegmentFull(d, ad.c, ad.a, ad.k, out.data(), w, h, frame.data(), false, 1);
  auto px = [&](int x, int y) { return out.data() + static_cast<size_t>(y) * stride + 3 * x; };
  // Luma sample L with chroma 0: Y' = (29 L >> 5) + 112, B = G = R = 75 Y' >> 6.
  for (int b = 0; b < 4; ++b) {
    const int L = 10 * (b + 1);
    const int yp = ((29 * L) >> 5) + 112;
    const uint8_t* p = px(4 * (b & 1), 32 + 4 * (b >> 1));
    EXPECT_EQ(p[0], (75 * yp) >> 6) << b;
    EXPECT_EQ(p[1], (75 * yp) >> 6) << b;
    EXPECT_EQ(p[2], (75 * yp) >> 6) << b;
  }
  EXPECT_EQ(px(8, 32)[0], 7);  // outside the macroblock: untouched

  // Scale 16: all four blocks land on one pixel, Y3 last.
  std::vector<uint8_t> tiny(static_cast<size_t>(80 * 4) * 68, 7);
  startFrame(d, false, 16, false, 32);
  decodeSegmentFull(d, ad.c, ad.a, ad.k, tiny.data(), 80, 68, frame.data(), false, 1);
  const int yp3 = ((29 * 40) >> 5) + 112;
  EXPECT_EQ(tiny[4 * 80 * 4 + 0], (75 * yp3) >> 6);
  EXPECT_EQ(tiny[4 * 80 * 4 + 3], 7);  // fourth byte untouched
}

TEST_F(DvDecoder, ZeroPictureColours) {
  const std::vector<uint8_t> frame = flatFrame(1, 0);
  // Reduced RGB: Y' = 112 and B = G = R = 131.
  std::vector<uint8_t> rgb(640 * 540 * 3, 0);
  decodeFrameSingleThread(frame.data(), 1, rgb.data(), 640, 540, 24, false, false, 2, true, false);
  for (size_t i = 0; i < rgb.size(); ++i) ASSERT_EQ(rgb[i], 131) << i;
  // YUY2: Y = Cb = Cr = 128, and every pixel of the coded picture written.
  std::vector<uint8_t> yuy2(1280 * 1080 * 2, 0);
  decodeFrameSingleThread(frame.data(), 1, yuy2.data(), 1280, 1080, 16, true, false, 1, true, false);
  for (size_t i = 0; i < yuy2.size(); ++i) ASSERT_EQ(yuy2[i], 128) << i;
  // Planar rows: Y' 112 and zero chroma.
  std::vector<uint8_t> planar(1280 * 4 * 1080, 0xEE);
  decodeFrameSingleThread(frame.data(), 1, planar.data(), 1280, 1080, 32, false, false, 1, true, false);
  for (int y = 0; y < 1080; ++y) {
    const uint8_t* row = planar.data() + static_cast<size_t>(y) * 1280 * 4;
    for (int x = 0; x < 1280; ++x) ASSERT_EQ(row[x], 112);
    for (int x = 1280; x < 3 * 1280; ++x) ASSERT_EQ(row[x], 0);
    ASSERT_EQ(row[3 * 1280], 0xEE);
  }
}

TEST_F(DvDecoder, SecondChannelPairFor720) {
  // Byte 1 bit 2 clear: the frame's two channels are numbered 2 and 3.
  for (int f : {2, 4}) {
    std::vector<uint8_t> frame = flatFrame(f, 40);
    std::vector<uint8_t> a(960 * 720 * 2, 0), b(960 * 720 * 2, 0);
    decodeFrameSingleThread(frame.data(), f, a.data(), 960, 720, 16, true, false, 1, true, false);
    frame[1] &= ~0x04;
    decodeFrameSingleThread(frame.data(), f, b.data(), 960, 720, 16, true, false, 1, true, false);
    for (size_t i = 0; i < a.size(); i += 2) ASSERT_EQ(a[i], 148);
    EXPECT_EQ(a, b);  // a flat picture looks the same either way
  }
  // FormatIndex 3 includes its extra row: the whole picture is written.
  std::vector<uint8_t> frame = flatFrame(3, 40);
  std::vector<uint8_t> out(1440 * 1080 * 2, 0);
  decodeFrameSingleThread(frame.data(), 3, out.data(), 1440, 1080, 16, true, false, 1, true, false);
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], 148) << i;
}

// The scale-1 forms are written 8 pixels at a time where a block row fits the
// picture and pixel by pixel where it is cut: a picture one column narrower
// cuts the last block column, whose pixels must come out the same.
TEST_F(DvDecoder, WholeRowAndCutRowFormsAgree) {
  std::mt19937 rng(21);
  std::vector<uint8_t> frame(480000);
  for (auto& v : frame) v = static_cast<uint8_t>(rng());
  for (int yuy2 = 0; yuy2 < 2; ++yuy2) {
    const int g = yuy2 ? 2 : 4;
    std::vector<uint8_t> whole(1280 * g * 1080, 0), cut(1279 * g * 1080 + 4, 0);
    decodeFrameSingleThread(frame.data(), 1, whole.data(), 1280, 1080, yuy2 ? 16 : 32, yuy2, false, 1, true, false);
    decodeFrameSingleThread(frame.data(), 1, cut.data(), 1279, 1080, yuy2 ? 16 : 32, yuy2, false, 1, true, false);
    for (int y = 0; y < 1080; ++y) {
      const uint8_t* a = whole.data() + static_cast<size_t>(y) * 1280 * g;
      const uint8_t* b = cut.data() + static_cast<size_t>(y) * 1279 * g;
      for (int x = 1272; x < 1278; ++x) {
        if (yuy2) {
          ASSERT_EQ(a[2 * x], b[2 * x]) << x << "," << y;
          ASSERT_EQ(a[2 * x + 1], b[2 * x + 1]) << x << "," << y;
        } else {
          ASSERT_EQ(a[x], b[x]) << x << "," << y;
          ASSERT_EQ(a[1280 + x], b[1279 + x]) << x << "," << y;          // Cr bytes
          ASSERT_EQ(a[2 * 1280 + x], b[2 * 1279 + x]) << x << "," << y;  // Cb bytes
        }
      }
    }
  }
}

// A decoder whose buffers cannot be had says which (the frame's handler tells
// the user), skips the segment (its area keeps what it held) and tries again
// on the next one.
TEST_F(DvDecoder, BufferAllocationFailureSkipsSegment) {
  const std::vector<uint8_t> frame = flatFrame(1, 40);
  int boxes = 0;
  tsr::platform::setMessageBoxSink([&](const char*, const char*, uint32_t) { return ++boxes, 1; });
  struct Case {
    int failing;  // allocations that succeed first
    SegmentResult full, half;
  };
  // The coefficient buffer, then the leftover strings; the half decoder needs
  // only the first, which the full decoder's refusal leaves to be made again.
  const Case cases[] = {{0, SegmentResult::kNoDctBuffer, SegmentResult::kDone},
                        {1, SegmentResult::kNoBitBuffer, SegmentResult::kDone}};
  for (const Case& c : cases) {
    SegmentDecoder d;
    startFrame(d, false, 1, false, 16);
    std::vector<uint8_t> out(1280 * 2 * 1080, 7);
    tsr::platform::faults().allocation = c.failing;
    EXPECT_EQ(decodeSegmentFull(d, 0, 0, 0, out.data(), 1280, 1080, frame.data(), true, 1), c.full);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 7; }));
    EXPECT_EQ(decodeSegmentHalf(d, 0, 0, 0, out.data(), 1280, 1080, frame.data(), true, 1), c.half);
    tsr::platform::faults().reset();
    EXPECT_EQ(decodeSegmentFull(d, 0, 0, 0, out.data(), 1280, 1080, frame.data(), true, 1), SegmentResult::kDone);
    EXPECT_EQ(out[(64 * 1280) * 2], 148);  // the macroblock at (0, 64) is in segment (0, 0, 0)
  }
  tsr::platform::setMessageBoxSink(nullptr);
  EXPECT_EQ(boxes, 0);
}

// ---- Half-resolution decoder ---------------------------------------------------

TEST_F(DvDecoder, HalfSquaresAndWidening) {
  std::mt19937 rng(3);
  std::vector<uint8_t> frame(480000);
  for (auto& v : frame) v = static_cast<uint8_t>(rng());
  // Frame arrangement everywhere (DCT mode bit of every block 0 clear).
  for (int c = 0; c < 4; ++c)
    for (int a = 0; a < 10; ++a)
      for (int k = 0; k < 27; ++k)
        for (int m = 0; m < 5; ++m) frame[difLocation(1, c, a, m, k).offset + 5] &= ~0x40;
  // Scale 1, exact width, RGB24: every 2 x 2 output square has one colour.
  std::vector<uint8_t> out(1280 * 3 * 1080, 0);
  decodeFrameSingleThread(frame.data(), 1, out.data(), 1280, 1080, 24, false, false, 1, false, false);
  for (int y = 0; y < 1080; y += 2)
    for (int x = 0; x < 1280; x += 2) {
      const uint8_t* p = out.data() + static_cast<size_t>(y) * 3840 + 3 * x;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(p[c], p[3 + c]) << x << "," << y;
        ASSERT_EQ(p[c], p[3840 + c]) << x << "," << y;
        ASSERT_EQ(p[c], p[3843 + c]) << x << "," << y;
      }
    }
}

TEST_F(DvDecoder, HalfFullWidthColumns) {
  const int f = 1;
  auto decodeOne = [&](int x, int y) {
    std::vector<uint8_t> frame = flatFrame(f, 0);
    const Address ad = findMacroblock(f, x, y);
    MacroblockSpec mb[5];
    for (int b = 0; b < 4; ++b) mb[ad.m].blocks[b].dc = 100;
    writeSegment(frame, f, ad.c, ad.a, ad.k, mb);
    std::vector<uint8_t> out(1920 * 3 * 1080, 0);
    SegmentDecoder& d = segmentDecoder(4);
    startFrame(d, false, 1, true, 24);
    decodeSegmentHalf(d, ad.c, ad.a, ad.k, out.data(), 1920, 1080, frame.data(), false, f);
    return out;
  };
  // DC 100: luma 50, Y' = 157, grey 183.
  std::vector<uint8_t> out = decodeOne(16, 64);
  auto G = [&](int x, int y) { return out[static_cast<size_t>(y) * 5760 + 3 * x + 1]; };
  EXPECT_EQ(G(23, 64), 0);
  EXPECT_EQ(G(24, 64), 183);  // the macroblock at x = 16 starts at column 24
  EXPECT_EQ(G(47, 79), 183);
  EXPECT_EQ(G(48, 64), 0);
  // At the right edge the second block is held at column 1906 (12 pixels to
  // 1917); its last pixel repeats to the end of the row instead of leaving
  // columns 1918 and 1919 unwritten.
  out = decodeOne(1264, 64);
  EXPECT_EQ(G(1895, 64), 0);
  EXPECT_EQ(G(1896, 64), 183);
  EXPECT_EQ(G(1917, 64), 183);
  EXPECT_EQ(G(1919, 79), 183);
}

// Widened blocks stay inside their own columns: YUY2 at display width writes
// 14 pixels per block, more than the 12 it owns, and must not spill into the
// next macroblock (which another worker may be writing).
TEST_F(DvDecoder, HalfWideningKeepsToOwnColumns) {
  std::vector<uint8_t> frame = flatFrame(1, 0);
  const Address ad = findMacroblock(1, 16, 64);
  MacroblockSpec mb[5];
  for (int b = 0; b < 4; ++b) mb[ad.m].blocks[b].dc = 100;
  writeSegment(frame, 1, ad.c, ad.a, ad.k, mb);
  std::vector<uint8_t> out(1920 * 2 * 1080, 0);
  SegmentDecoder& d = segmentDecoder(4);
  startFrame(d, false, 1, true, 16);
  decodeSegmentHalf(d, ad.c, ad.a, ad.k, out.data(), 1920, 1080, frame.data(), true, 1);
  auto Y = [&](int x, int y) { return out[(static_cast<size_t>(y) * 1920 + x) * 2]; };
  EXPECT_EQ(Y(23, 64), 0);
  EXPECT_EQ(Y(24, 64), 178);
  EXPECT_EQ(Y(47, 79), 178);
  EXPECT_EQ(Y(48, 64), 0);
}

TEST_F(DvDecoder, HalfScale2FieldShowsFirstField) {
  const int f = 1;
  std::vector<uint8_t> frame = flatFrame(f, 0);
  const Address ad = findMacroblock(f, 0, 64);
  MacroblockSpec mb[5];
  for (int b = 0; b < 4; ++b) {
    mb[ad.m].blocks[b].dc = b < 2 ? 100 : -100;
    mb[ad.m].blocks[b].mode = 1;
  }
  writeSegment(frame, f, ad.c, ad.a, ad.k, mb);
  std::vector<uint8_t> out(640 * 540 * 2, 0);
  SegmentDecoder& d = segmentDecoder(5);
  startFrame(d, false, 2, false, 16);
  decodeSegmentHalf(d, ad.c, ad.a, ad.k, out.data(), 640, 540, frame.data(), true, f);
  for (int y = 32; y < 40; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(out[(static_cast<size_t>(y) * 640 + x) * 2], 178) << x << "," << y;
}

// Quarter and eighth size at the exact width: each output pixel is one
// quarter sample of its block, the mean of the luma samples at (r, 4h),
// (r, 4h + 2), (r + 2, 4h) and (r + 2, 4h + 2), worked here from the block's
// own samples; every luma block carries horizontal and vertical detail, so a
// sample taken from a neighbouring row or column shows.
TEST_F(DvDecoder, HalfQuarterAndEighthSizeSampleEachSquare) {
  struct Case {
    int f, scale;
  } cases[] = {{1, 4}, {1, 8}, {2, 4}, {2, 8}};
  for (const Case& cs : cases) {
    const int width = FormatTable[cs.f].codedWidth / cs.scale, height = FormatTable[cs.f].height / cs.scale;
    SCOPED_TRACE("format " + std::to_string(cs.f) + " scale " + std::to_string(cs.scale));
    std::vector<uint8_t> frame = flatFrame(cs.f, 0);
    const Address ad = findMacroblock(cs.f, 0, 64);
    ASSERT_GE(ad.c, 0);
    MacroblockSpec mb[5];
    mb[ad.m].qno = 1;
    // Class 3 at QNO 1: step 8, so a level l is the coefficient 8 l >> 1 = 4 l.
    const std::vector<std::pair<int, int>> detail[4] = {
        {{0, 9}, {0, -7}, {0, 5}}, {{0, -8}, {1, 6}, {0, 4}}, {{1, 7}, {0, 8}, {1, -3}}, {{0, 6}, {0, 6}, {2, -5}}};
    for (int b = 0; b < 4; ++b) mb[ad.m].blocks[b] = BlockSpec{20 * b - 30, 0, 3, detail[b]};
    writeSegment(frame, cs.f, ad.c, ad.a, ad.k, mb);
    std::vector<uint8_t> out(static_cast<size_t>(width) * 3 * height, 0);
    SegmentDecoder& d = segmentDecoder(6);
    startFrame(d, false, cs.scale, false, 24);
    decodeSegmentHalf(d, ad.c, ad.a, ad.k, out.data(), width, height, frame.data(), false, cs.f);
    for (int b = 0; b < 4; ++b) {
      // The block's samples: DC 4 dc, each level as 4 l at its zigzag place, inverse DCT.
      alignas(16) int16_t y[64] = {};
      y[0] = int16_t(4 * mb[ad.m].blocks[b].dc);
      int pos = 1;
      for (auto [run, level] : detail[b]) {
        pos += run;
        y[ZigZag[pos++]] = int16_t(4 * level);
      }
      inverseDctScalar(y);
      const int h = 8 / cs.scale;  // output pixels per block side
      for (int rr = 0; rr < h; ++rr)
        for (int hh = 0; hh < h; ++hh) {
          const int r = 4 * rr, c = 4 * hh;
          const int L = (y[8 * r + c] + y[8 * r + c + 2] + y[8 * (r + 2) + c] + y[8 * (r + 2) + c + 2]) >> 2;
          const int yp = ((29 * L) >> 5) + 112;
          const int grey = std::clamp((75 * yp) >> 6, 0, 255);  // chroma 0: B = G = R
          const int col = (b & 1) * h + hh, row = 64 / cs.scale + (b >> 1) * h + rr;
          const uint8_t* px = out.data() + (static_cast<size_t>(row) * width + col) * 3;
          for (int k = 0; k < 3; ++k) ASSERT_EQ(px[k], grey) << "block " << b << " pixel " << col << "," << row;
        }
    }
  }
}

// Every decoder, scale, orientation and pixel form writes inside its bitmap,
// on damaged input too.
TEST_F(DvDecoder, EveryScaleStaysInsideBitmap) {
  std::mt19937 rng(9);
  struct Form {
    int quality, wide, bpp, flip;
  } forms[] = {{1, 0, 24, 0}, {0, 0, 32, 1}, {0, 1, 16, 0}, {1, 1, 16, 1}, {0, 1, 24, 1}};
  for (int f = 1; f <= 4; ++f) {
    std::vector<uint8_t> frame(FormatTable[f].frameBytes);
    for (auto& v : frame) v = static_cast<uint8_t>(rng());
    for (int scale : {1, 2, 4, 8, 16})
      for (const Form& fm : forms) {
        const int width = (fm.wide ? FormatTable[f].displayWidth : FormatTable[f].codedWidth) / scale;
        const int height = FormatTable[f].height / scale;
        const size_t stride = (static_cast<size_t>(width) * (fm.bpp / 8) + 3) & ~static_cast<size_t>(3);
        const size_t size = stride * height, pad = 4096;
        std::vector<uint8_t> out(size + 2 * pad, 0xA5);
        decodeFrameSingleThread(frame.data(), f, out.data() + pad, width, height, fm.bpp, fm.bpp == 16, fm.flip,
                                scale, fm.quality, fm.wide && !fm.quality);
        auto untouched = [](auto first, auto last) {
          return std::all_of(first, last, [](uint8_t v) { return v == 0xA5; });
        };
        SCOPED_TRACE("f " + std::to_string(f) + " scale " + std::to_string(scale) + " bpp " +
                     std::to_string(fm.bpp) + " quality " + std::to_string(fm.quality));
        ASSERT_TRUE(untouched(out.begin(), out.begin() + pad));
        ASSERT_TRUE(untouched(out.begin() + pad + size, out.end()));
        if (scale == 16 && !fm.quality) {
          ASSERT_TRUE(untouched(out.begin() + pad, out.begin() + pad + size));
        }
      }
  }
}

}  // namespace
