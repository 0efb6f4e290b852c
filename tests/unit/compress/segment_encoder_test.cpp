// Segment encoder: class choice, QNO search, block layout, and the coding and
// bit distribution checked by an independent reader of the DV segment layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "compress/compress.h"
#include "compress/encoder.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace tsr::compress {
namespace {

using Picture = std::vector<uint8_t>;  // 24-bit B, G, R rows, top-down as stored

struct EncoderFixture : testing::Test {
  void SetUp() override {
    platform::setWorkerCountOverride(1);
    dv::CodecTablesInit();
    resetEncoderState();
  }
  void TearDown() override {
    platform::faults().reset();
    platform::setMessageBoxSink(nullptr);
    platform::setWorkerCountOverride(0);
    dv::CodecTablesInit();
    resetEncoderState();
  }
};

Picture makePicture(int w, int h, const std::function<void(int x, int y, uint8_t* bgr)>& f) {
  Picture p(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f(x, y, &p[(size_t(y) * w + x) * 3]);
  return p;
}
Picture flatPicture(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  return makePicture(w, h, [&](int, int, uint8_t* p) { p[0] = b, p[1] = g, p[2] = r; });
}

// ---- An independent reader of a video segment -------------------------------------
// Gathers every block's codes through the three stages of DV bit distribution
// (own area, leftovers of the macroblock, leftovers of the segment) and decodes
// them into quantised levels.
using Bits = std::vector<uint8_t>;

struct BlockRead {
  Bits pending;          // bits not yet decoded
  bool done = false;     // end of block seen
  int position = 1;      // next scan position
  int16_t level[64] = {};
  int codeBits = 0;      // bits of the codes including end of block
};

// Decodes as many codes as the bits allow; returns the bits after end of block.
Bits decodeSome(BlockRead& r) {
  size_t cur = 0;
  for (;;) {
    uint16_t window = 0;
    int valid = int(std::min<size_t>(16, r.pending.size() - cur));
    for (int i = 0; i < valid; ++i) window |= uint16_t(r.pending[cur + i] << (15 - i));
    if (valid == 0) break;
    dv::CoefficientCode code = dv::decodeCoefficientCode(window, valid);
    if (code.run == -1) {
      if (valid < 4) break;
      r.done = true;
      r.codeBits += 4;
      Bits rest(r.pending.begin() + cur + 4, r.pending.end());
      r.pending.clear();
      return rest;
    }
    if (code.run == -2) break;
    cur += code.length;
    r.codeBits += code.length;
    r.position += code.run;
    if (code.level != 0) {
      EXPECT_LT(r.position, 64);
      if (r.position < 64) r.level[dv::ZigZag[r.position]] = int16_t(code.level);
    }
    r.position += 1;
  }
  r.pending.erase(r.pending.begin(), r.pending.begin() + cur);
  return {};
}

struct SegmentRead {
  int qno[5];
  int cls[5][8];
  int dc[5][8];
  BlockRead block[5][8];
};

void readSegment(const uint8_t* frame, int fi, int c, int a, int k, SegmentRead& out) {
  Bits pool[5];
  for (int m = 0; m < 5; ++m) {
    const dv::DifLocation& loc = dv::difLocation(fi, c, a, m, k);
    const uint8_t* d = frame + loc.offset;
    EXPECT_EQ(d[0], 0x9F);
    EXPECT_EQ(d[1], difIdByte1(loc.sequence, c));
    EXPECT_EQ(d[2], loc.block);
    out.qno[m] = d[3] & 15;
    for (int b = 0; b < 8; ++b) {
      const uint8_t* area = d + (b < 7 ? 4 + 10 * b : 72);
      int raw = area[0] * 2 + (area[1] >> 7);
      out.dc[m][b] = raw >= 256 ? raw - 512 : raw;
      EXPECT_EQ((area[1] >> 6) & 1, 0) << "DCT mode";
      out.cls[m][b] = (area[1] >> 4) & 3;
      const int room = b < 6 ? 68 : 52;
      BlockRead& r = out.block[m][b];
      for (int i = 0; i < room; ++i) {
        int bit = 12 + i;
        r.pending.push_back((area[bit / 8] >> (7 - bit % 8)) & 1);
      }
      Bits rest = decodeSome(r);
      pool[m].insert(pool[m].end(), rest.begin(), rest.end());
    }
  }
  auto feed = [](BlockRead& r, Bits& source) {
    if (r.done || source.empty()) return;
    size_t before = r.pending.size();
    r.pending.insert(r.pending.end(), source.begin(), source.end());
    Bits rest = decodeSome(r);
    // What the block did not need goes back to the front of the source.
    (void)before;
    source = r.done ? rest : Bits{};
  };
  for (int m = 0; m < 5; ++m)
    for (int b = 0; b < 8; ++b) feed(out.block[m][b], pool[m]);
  Bits chain;
  for (auto& p : pool) chain.insert(chain.end(), p.begin(), p.end());
  for (int m = 0; m < 5; ++m)
    for (int b = 0; b < 8; ++b) feed(out.block[m][b], chain);
}

inline int16_t quant16(int16_t v, int sc) {
  int16_t prod = int16_t(uint16_t(int32_t(v) * sc));
  return int16_t(int16_t(uint16_t(prod + 64)) >> 7);
}

// Checks every segment of channel c: every block found (end of block reached),
// DC, class and levels as the encoder's own weighted coefficients give them.
void checkChannel(const uint8_t* frame, int fi, int c, const Picture& pic, int width, int height, bool flip,
                  int* trimmedBlocks) {
  SegmentEncoder ref;
  prepare(ref, flip, height, width, 3, fi, 1);
  const int units = fi == 3 ? (c == 0 ? 324 : 297) : 270;
  for (int u = 0; u < units; ++u) {
    const int a = u / 27, k = u % 27;
    SegmentRead got;
    readSegment(frame, fi, c, a, k, got);
    ASSERT_TRUE(loadSegment(ref, c, a, k, pic.data()));
    int segmentBits = 0;
    for (int m = 0; m < 5; ++m) {
      const int q = got.qno[m];
      ASSERT_GE(q, 1);
      for (int b = 0; b < 8; ++b) {
        const BlockRead& r = got.block[m][b];
        ASSERT_TRUE(r.done) << "qno " << got.qno[0] << got.qno[1] << got.qno[2] << got.qno[3] << got.qno[4] << " segment " << u << " block " << m << "," << b << " lost its end of block";
        segmentBits += r.codeBits;
        const int16_t* w = ref.coefficients + (8 * m + b) * 64;
        EXPECT_EQ(got.dc[m][b], std::clamp(w[0] / 4, -255, 255));
        const int cls = chooseClass(q, ref.maxAC[m][b]);
        ASSERT_EQ(got.cls[m][b], cls);
        const int sc = 128 / dv::StepTable[q][cls];
        // The levels in scan order; a segment too rich for its bits may drop a
        // block's last levels, never others.
        bool cut = false;
        for (int p = 1; p < 64; ++p) {
          const int e = dv::ZigZag[p];
          int expect = ref.maxMB[m] > 0 ? std::clamp<int>(quant16(w[e], sc), -255, 255) : 0;
          if (!cut && r.level[e] != expect) cut = true, ++*trimmedBlocks;
          if (cut) {
            ASSERT_EQ(r.level[e], 0) << "segment " << u << " block " << m << "," << b << " scan " << p;
          }
        }
      }
    }
    EXPECT_LE(segmentBits, 2560);
  }
}

TEST(ChooseClass, Cases) {
  struct Case {
    int q, maxAC, cls;
  };
  const Case cases[] = {
      {9, 1000, 0}, {9, 2047, 0}, {9, 2048, 1}, {9, 3000, 1}, {9, 4095, 1}, {9, 4096, 2}, {9, 5000, 2},
      {1, 0, 0},    {1, 127, 0},  {1, 128, 1},  {1, 256, 2},  {1, 511, 2},  {1, 512, 3},  {1, 30000, 3},
      {8, 30000, 0}, {15, 6655, 0}, {15, 6656, 1}, {3, 767, 1}, {3, 768, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseClass(c.q, c.maxAC), c.cls) << c.q << " " << c.maxAC;
}

TEST_F(EncoderFixture, FlatGreySegmentWalksQnosDownToOne) {
  Picture pic = flatPicture(1280, 1080, 128, 128, 128);
  std::vector<uint8_t> frame(480000, 0xEE);
  SegmentEncoder& e = segmentEncoder(0);
  prepare(e, 0, 1080, 1280, 3, 1, 1);
  const int start[5] = {5, 7, 3, 16, 2};
  std::copy(start, start + 5, e.carriedQno);
  encodeSegment(e, 0, 0, 0, frame.data(), pic.data());
  for (int m = 0; m < 5; ++m) {
    EXPECT_EQ(e.carriedQno[m], 1);
    EXPECT_EQ(e.maxMB[m], 0);
    const dv::DifLocation& loc = dv::difLocation(1, 0, 0, m, 0);
    const uint8_t* d = &frame[loc.offset];
    EXPECT_EQ(d[3], 1);
    for (int b = 0; b < 8; ++b) {
      const uint8_t* area = d + (b < 7 ? 4 + 10 * b : 72);
      EXPECT_EQ(area[0], 0x00);
      EXPECT_EQ(area[1], 0x06);  // DC 0, mode 0, class 0, end of block
      for (int i = 2; i < (b < 6 ? 10 : 8); ++i) EXPECT_EQ(area[i], 0x00);
    }
  }
  EXPECT_EQ(estimateSegmentBits(e, start), 0);
}

TEST_F(EncoderFixture, FlatWhiteAndBlackDcFields) {
  struct Case {
    uint8_t grey;
    uint8_t byte0, byte1;  // luma block's first two bytes
  };
  // White: Y 121, DC coefficient 967, field 241 = 011110001. Black: Y -122,
  // DC -976, field -244 = 100001100.
  const Case cases[] = {{255, 0x78, 0x86}, {0, 0x86, 0x06}};
  for (const Case& c : cases) {
    Picture pic = flatPicture(960, 720, c.grey, c.grey, c.grey);
    std::vector<uint8_t> frame(240000, 0);
    SegmentEncoder& e = segmentEncoder(0);
    prepare(e, 1, 720, 960, 3, 2, 1);
    encodeSegment(e, 0, 3, 4, frame.data(), pic.data());
    for (int m = 0; m < 5; ++m) {
      const uint8_t* d = &frame[dv::difLocation(2, 0, 3, m, 4).offset];
      for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(d[4 + 10 * b], c.byte0);
        EXPECT_EQ(d[5 + 10 * b], c.byte1);
      }
      for (int b = 4; b < 8; ++b) EXPECT_EQ(d[(b < 7 ? 4 + 10 * b : 72) + 1], 0x06);
    }
  }
}

TEST_F(EncoderFixture, FastQualityUsesQnoNine) {
  std::mt19937 rng(3);
  Picture pic = makePicture(1280, 1080, [&](int, int, uint8_t* p) { p[0] = uint8_t(rng()), p[1] = p[0], p[2] = p[0]; });
  std::vector<uint8_t> frame(480000, 0);
  ASSERT_EQ(encodeFrame(frame.data(), nullptr, pic.data(), 1280, -1080, 1, 3, false, false), EncodeResult::kDone);
  for (int a = 0; a < 10; ++a)
    for (int k = 0; k < 27; ++k)
      for (int m = 0; m < 5; ++m) ASSERT_EQ(frame[dv::difLocation(1, 2, a, m, k).offset + 3], 9);
  for (int m = 0; m < 5; ++m) EXPECT_EQ(segmentEncoder(0).carriedQno[m], 9);
}

// White noise overfills its segments even at QNO 15: the carried QNOs stay at
// most 16 however many such segments follow, and a flat picture afterwards
// starts its search from there.
TEST_F(EncoderFixture, CarriedQnosStayBoundedOnOverfullSegments) {
  std::mt19937 rng(9);
  Picture noise = makePicture(1280, 1080, [&](int, int, uint8_t* p) { p[0] = uint8_t(rng()), p[1] = uint8_t(rng()), p[2] = uint8_t(rng()); });
  std::vector<uint8_t> frame(480000);
  for (int n = 0; n < 2; ++n)
    ASSERT_EQ(encodeFrame(frame.data(), nullptr, noise.data(), 1280, 1080, 1, 3, false, true), EncodeResult::kDone);
  for (int m = 0; m < 5; ++m) {
    EXPECT_GE(segmentEncoder(0).carriedQno[m], 15);
    EXPECT_LE(segmentEncoder(0).carriedQno[m], 16);
  }
}

// Every block of every segment can be found again and carries the levels the
// encoder meant, for pictures that push the rate control to its limits.
TEST_F(EncoderFixture, PathologicalPicturesStayWithinTheSegment) {
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    int formatIndex, width, height;
    std::function<void(int, int, uint8_t*)> pixel;
    bool trims;  // even QNO 15 leaves too many bits
  };
  const Case cases[] = {
      {"white noise 1080/60", 1, 1280, 1080, [&](int, int, uint8_t* p) { p[0] = uint8_t(rng()), p[1] = uint8_t(rng()), p[2] = uint8_t(rng()); }, true},
      {"checkerboard 720/50", 4, 960, 720, [](int x, int y, uint8_t* p) { p[0] = p[1] = p[2] = ((x + y) & 1) ? 255 : 0; }, false},
      {"colour checkerboard 1080/50", 3, 1440, 1080, [](int x, int y, uint8_t* p) {
         bool on = (x + y) & 1;
         p[0] = on ? 255 : 0, p[1] = 0, p[2] = on ? 0 : 255;
       }, false},
      {"flat 720/60", 2, 960, 720, [](int, int, uint8_t* p) { p[0] = 40, p[1] = 200, p[2] = 90; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEncoderState();
    Picture pic = makePicture(c.width, c.height, c.pixel);
    std::vector<uint8_t> frame(dv::FormatTable[c.formatIndex].frameBytes, 0);
    // Top-down picture (negative height): no flip.
    ASSERT_EQ(encodeFrame(frame.data(), nullptr, pic.data(), c.width, -c.height, c.formatIndex, 3, false, true),
              EncodeResult::kDone);
    int trimmed = 0;
    checkChannel(frame.data(), c.formatIndex, 0, pic, c.width, c.height, false, &trimmed);
    if (c.formatIndex == 3) checkChannel(frame.data(), 3, 3, pic, c.width, c.height, false, &trimmed);
    EXPECT_EQ(trimmed > 0, c.trims) << trimmed;
  }
}

}  // namespace
}  // namespace tsr::compress
