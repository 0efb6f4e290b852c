// The half decoder's own reading of a segment's blocks against the shared
// block decoder it replaces: the same coefficients and DCT modes on every
// block of frames of every format, whole, damaged and made of edge bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/half_dsp.h"
#include "platform/cpu.h"
#include "platform/platform.h"

using namespace tsr::dv;

namespace {

class DvHalfRead : public testing::Test {
 protected:
  void SetUp() override { CodecTablesInit(); }
};

// Every block through readBlockHeader and decodeBlockFast, as the scalar writer reads them.
void referenceRead(SegmentDecoder& d, const uint8_t* frame, int f, int c, int a, int k) {
  for (int m = 0; m < 5; ++m) {
    const uint8_t* dif = frame + difLocation(f, c, a, m, k).offset;
    d.qno = dif[3] & 0x0F;
    for (int b = 0; b < 8; ++b) {
      const uint8_t* second = readBlockHeader(d, dif, m, b);
      decodeBlockFast(second, d.step, b < 6 ? 68 : 52, d.block(m, b), true, 1);
    }
  }
}

TEST_F(DvHalfRead, SameCoefficientsAsTheSharedBlockDecoder) {
  std::mt19937 rng(17);
  SegmentDecoder reference, fast;
  ASSERT_TRUE(reference.ensureCoefficients() && fast.ensureCoefficients());
  const size_t bytes = kSegmentBlocks * 64 * sizeof(int16_t);
  // Frame contents: random bytes; all ones (every code a level escape until
  // the room runs out); all zeros (the shortest codes back to back); random
  // bytes with most blocks ended right after their DC.
  for (int kind = 0; kind < 4; ++kind)
    for (int f = 1; f <= 4; ++f) {
      std::vector<uint8_t> frame(FormatTable[f].frameBytes);
      for (auto& v : frame) v = kind == 1 ? 0xFF : kind == 2 ? 0x00 : uint8_t(rng());
      if (kind == 3)
        for (size_t i = 0; i + 80 <= frame.size(); i += 80)
          for (int b = 0; b < 8; ++b)
            if (rng() % 4) {
              uint8_t* blk = frame.data() + i + 4 + (b < 6 ? 10 * b : 60 + 8 * (b - 6));
              blk[1] = uint8_t((blk[1] & 0xF0) | 0x06);
            }
      for (int c = 0; c < channelsOf(f); ++c)
        for (int u = 0; u < unitsPerChannel(f); u += kind == 0 ? 1 : 13) {
          std::memset(reference.coefficients, 0, bytes);
          std::memset(fast.coefficients, 0, bytes);
          referenceRead(reference, frame.data(), f, c, u / 27, u % 27);
          const uint64_t flat = half::readSegmentBlocks(fast, frame.data(), f, c, u / 27, u % 27);
          const std::string where = "kind " + std::to_string(kind) + " format " + std::to_string(f) + " channel " +
                                    std::to_string(c) + " unit " + std::to_string(u);
          ASSERT_EQ(std::memcmp(reference.coefficients, fast.coefficients, bytes), 0) << where;
          ASSERT_EQ(std::memcmp(reference.dctModes, fast.dctModes, sizeof fast.dctModes), 0) << where;
          // Blocks reported as DC only hold nothing else.
          for (int b = 0; b < kSegmentBlocks; ++b) {
            if (!((flat >> b) & 1)) continue;
            for (int i = 1; i < 64; ++i) ASSERT_EQ(fast.coefficients[64 * b + i], 0) << where << " block " << b;
          }
          if (kind == 3) {
            EXPECT_NE(flat, 0u) << where;  // most blocks end at their DC
          }
        }
    }
}

// The half decoder clears only the blocks its last segment left with more
// than a DC.  A segment's picture must not depend on what the same decoder
// read before: a segment of DC-only blocks, a busy one at either quality, then
// one of mostly DC-only blocks (which still go through the transform when the
// other blocks of their pair do), against that segment decoded by itself.
TEST_F(DvHalfRead, SegmentPictureDoesNotDependOnTheSegmentBefore) {
  std::mt19937 rng(5);
  const int f = 1, width = 960, height = 540;
  std::vector<uint8_t> busy(FormatTable[f].frameBytes), sparse, flat;
  for (auto& v : busy) v = uint8_t(rng());
  sparse = flat = busy;
  for (size_t i = 0; i + 80 <= sparse.size(); i += 80)
    for (int b = 0; b < 8; ++b) {
      const size_t at = i + 4 + (b < 6 ? 10 * b : 60 + 8 * (b - 6)) + 1;
      flat[at] = uint8_t((flat[at] & 0xF0) | 0x06);  // end of block right after the DC
      if (rng() % 4) sparse[at] = flat[at];
    }
  const size_t bytes = size_t(width) * height * 4;
  const unsigned offered = tsr::platform::cpuFlags();
  for (unsigned lvl : {0u, unsigned(tsr::platform::kCpuSse2), tsr::platform::kCpuSse2 | tsr::platform::kCpuAvx2}) {
    if ((offered & lvl) != lvl) continue;
    tsr::platform::setCpuFlagsMask(lvl);
    for (bool fullBefore : {false, true}) {
      std::vector<uint8_t> alone(bytes, 0x5A), after(bytes, 0x5A), scratch(size_t(1920) * 1080 * 4);
      SegmentDecoder& fresh = segmentDecoder(1);
      startFrame(fresh, false, 2, true, 32);
      decodeSegmentHalf(fresh, 0, 3, 4, alone.data(), width, height, sparse.data(), false, f);
      // A segment of DC-only blocks first leaves the decoder nothing to clear.
      SegmentDecoder& d = segmentDecoder(fullBefore ? 3 : 2);
      startFrame(d, false, 2, true, 32);
      decodeSegmentHalf(d, 0, 3, 4, scratch.data(), width, height, flat.data(), false, f);
      startFrame(d, false, fullBefore ? 1 : 2, true, 32);
      if (fullBefore)
        decodeSegmentFull(d, 0, 3, 4, scratch.data(), 1280, 1080, busy.data(), false, f);
      else
        decodeSegmentHalf(d, 0, 3, 4, scratch.data(), width, height, busy.data(), false, f);
      startFrame(d, false, 2, true, 32);
      decodeSegmentHalf(d, 0, 3, 4, after.data(), width, height, sparse.data(), false, f);
      EXPECT_EQ(alone, after) << "level " << lvl << (fullBefore ? " after a full-quality segment" : "");
    }
  }
  tsr::platform::setCpuFlagsMask(~0u);
}

}  // namespace
