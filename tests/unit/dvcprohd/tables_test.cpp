/*
 * Checks the codec's lookup tables and the small functions around them against worked values and
 * against properties the tables must have as a whole. The tiling test walks the segment addresses
 * of a frame, counting how often each pixel and each 80-byte block is hit, so a gap or a duplicate
 * shows even where no single value is listed. Tests that read the location and position tables go
 * through a fixture, because CodecTablesInit has to run first. The worker test calls it again
 * after each change of the override.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

using namespace tsr::dv;

namespace {

class DvTables : public ::testing::Test {
 protected:
  void SetUp() override { CodecTablesInit(); }
};

TEST_F(DvTables, FormatRows) {
  struct Row {
    // Units are rows of 27 segments: 10 * 27 = 270 and 11 * 27 = 297. The extra row 11 of format 3
    // is not part of its 297.
    int f, bytes, coded, display, height, pw, ph, channels, units;
  } rows[] = {
      {1, 480000, 1280, 1920, 1080, 160, 135, 4, 270},
      {2, 240000, 960, 1280, 720, 240, 180, 2, 270},
      {3, 576000, 1440, 1920, 1080, 180, 135, 4, 297},
      {4, 288000, 960, 1280, 720, 240, 180, 2, 270},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.f);
    const FormatRow& t = FormatTable[r.f];
    EXPECT_EQ(t.frameBytes, r.bytes);
    EXPECT_EQ(t.codedWidth, r.coded);
    EXPECT_EQ(t.displayWidth, r.display);
    EXPECT_EQ(t.height, r.height);
    EXPECT_EQ(t.proxyWidth, r.pw);
    EXPECT_EQ(t.proxyHeight, r.ph);
    EXPECT_EQ(channelsOf(r.f), r.channels);
    EXPECT_EQ(unitsPerChannel(r.f), r.units);
    // Frame bytes: the channels of the frame, each channelBytes long.
    EXPECT_EQ(channelsOf(r.f) * channelBytes(r.f), r.bytes);
  }
  // Indices outside 1 to 4 have set contents too: entry 0 has no bytes, and entry 7 is as long as
  // format 4.
  EXPECT_EQ(FormatTable[0].frameBytes, 0);
  EXPECT_EQ(FormatTable[7].frameBytes, 288000);
}

TEST_F(DvTables, WorkedLocations) {
  // Macroblock 3 of the first segment is the fourth video block: 560 + 3 * 80 = 800.
  const DifLocation& d = difLocation(1, 0, 0, 3, 0);
  EXPECT_EQ(d.sequence, 0);
  EXPECT_EQ(d.block, 3);
  EXPECT_EQ(d.offset, 800u);
  EXPECT_EQ(picturePosition(1, 0, 3, 0, 0).x, 0);
  EXPECT_EQ(picturePosition(1, 0, 3, 0, 0).y, 64);

  for (int k = 0; k < 27; ++k)
    for (int m = 0; m < 5; ++m) {
      const DifLocation& e = difLocation(3, 0, 11, m, k);
      EXPECT_EQ(e.sequence, 11);
      EXPECT_EQ(e.block, 5 * k + m);
      const int b = 5 * k + m;
      EXPECT_EQ(e.offset, 12000u * 11 + 560 + 1280 * (b / 15) + 80 * (b % 15));
    }
  // Row 11 numbers its macroblocks 27 * m + k. Number 27 * 3 + 9 = 90 is the first in the bottom
  // row, and 89, checked next, is the last in the top row.
  EXPECT_EQ(picturePosition(3, 0, 3, 11, 9).x, 0);
  EXPECT_EQ(picturePosition(3, 0, 3, 11, 9).y, 1072);
  EXPECT_EQ(picturePosition(3, 0, 3, 11, 8).x, 16 * 89);
  EXPECT_EQ(picturePosition(3, 0, 3, 11, 8).y, 0);
}

TEST_F(DvTables, SecondChannelPairReadsSameBytesElsewhere) {
  for (int f : {2, 4}) {
    int moved = 0;
    for (int a = 0; a < 10; ++a)
      for (int k = 0; k < 27; ++k) {
        // Channel 2 reads the bytes of channel 0 (and 3 those of 1) ...
        std::vector<uint32_t> c0, c2;
        for (int m = 0; m < 5; ++m) {
          EXPECT_LT(difLocation(f, 2, a, m, k).offset, static_cast<uint32_t>(channelBytes(f)));
          EXPECT_LT(difLocation(f, 3, a, m, k).offset, static_cast<uint32_t>(channelBytes(f)) * 2);
          EXPECT_GE(difLocation(f, 3, a, m, k).offset, static_cast<uint32_t>(channelBytes(f)));
        }
        // ... but a segment address lands on other bytes than channel 0's.
        if (difLocation(f, 2, a, 0, k).offset != difLocation(f, 0, a, 0, k).offset) ++moved;
      }
    // By the shuffling formulas, a 0, m 0, k 0 starts at byte 560 for channel 0 and at 960 for
    // channel 2.
    EXPECT_GT(moved, 0) << f;
  }
}

// Every pixel of the coded picture is covered by exactly one macroblock, and
// every video DIF block of the channels is read by exactly one address.
TEST_F(DvTables, ShufflingTilesPictureAndFrame) {
  // The 720-line formats run once per channel pair, since each pair fills a whole picture from the
  // same bytes. Walked together, the pairs would count everything twice.
  struct Case {
    int f, firstChannel;
  } cases[] = {{1, 0}, {3, 0}, {2, 0}, {2, 2}, {4, 0}, {4, 2}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.f * 10 + cs.firstChannel);
    const int f = cs.f;
    const int w = FormatTable[f].codedWidth, h = FormatTable[f].height;
    std::vector<int> cover(static_cast<size_t>(w) * h, 0);
    std::vector<int> blocks(FormatTable[f].frameBytes / 80, 0);
    auto visit = [&](int c, int a, int k) {
      for (int m = 0; m < 5; ++m) {
        const PicturePosition& p = picturePosition(f, c, m, a, k);
        // In the last row of a 1080 picture a macroblock covers 32 by 8 pixels, and its stored x
        // is half the real one: 16 * 39 = 624 stands for pixels 1248 to 1279.
        const bool half = is1080(f) && p.y == 1072;
        const int x0 = half ? 2 * p.x : p.x, mw = half ? 32 : 16, mh = half ? 8 : 16;
        // These checks must precede the counting, which would otherwise write outside the vectors.
        // A failure returns from this lambda only, so the walk goes on with the next segment.
        ASSERT_LE(x0 + mw, w);
        ASSERT_LE(p.y + mh, h);
        for (int y = p.y; y < p.y + mh; ++y)
          for (int x = x0; x < x0 + mw; ++x) ++cover[static_cast<size_t>(y) * w + x];
        const DifLocation& d = difLocation(f, c, a, m, k);
        ASSERT_EQ(d.offset % 80, 0u);
        ASSERT_LT(d.offset / 80, blocks.size());
        ++blocks[d.offset / 80];
      }
    };
    const int channels = channelsOf(f);
    const int rows = f == 3 ? 11 : 10;
    for (int c = cs.firstChannel; c < cs.firstChannel + channels; ++c)
      for (int a = 0; a < rows; ++a)
        for (int k = 0; k < 27; ++k) visit(c, a, k);
    // Only channel 0 has row 11, so it is walked apart from the loop over channels.
    if (f == 3)
      for (int k = 0; k < 27; ++k) visit(0, 11, k);
    int gaps = 0, overlaps = 0;
    for (int v : cover) {
      gaps += v == 0;
      overlaps += v > 1;
    }
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(overlaps, 0);
    int twice = 0, videoBlocks = 0;
    for (int v : blocks) {
      twice += v > 1;
      videoBlocks += v;
    }
    EXPECT_EQ(twice, 0);
    // 135 video blocks in each addressed sequence.
    const int sequences = f == 4 ? 10 : sequencesPerChannel(f);
    // In format 3 three of the four channels lack the twelfth sequence: (4 * 12 - 3) * 135 = 6075.
    // Format 4 is counted with 10 because its addresses reach no further, although its channels
    // have room for 12.
    EXPECT_EQ(videoBlocks, channels * sequences * 135 - (f == 3 ? 3 * 135 : 0));
  }
}

TEST(DvFormatOfFrame, HeaderBits) {
  // With 0x60 at byte 448, byte 451 outranks both byte 3 and the height: 0x18 gives format 2 at
  // height 1080, and 0x14 gives 1 despite 0x80 and 720. With 0x61 there, the height decides again.
  struct Case {
    uint8_t byte3, byte448, byte451;
    int height, expected;
  } cases[] = {
      {0x00, 0x00, 0x00, 1080, 1}, {0x00, 0x00, 0x00, 720, 2}, {0x80, 0x00, 0x00, 1080, 3},
      {0x80, 0x00, 0x00, 720, 4},  {0x00, 0x00, 0x20, 1080, 1},  // no source pack: byte 451 ignored
      {0x00, 0x60, 0x20, 1080, 3}, {0x00, 0x60, 0x18, 1080, 2}, {0x80, 0x60, 0x38, 1080, 4},
      {0x80, 0x60, 0x14, 720, 1},  {0x00, 0x61, 0x38, 720, 2},
  };
  std::vector<uint8_t> frame(480000);
  for (const Case& c : cases) {
    std::fill(frame.begin(), frame.end(), 0);
    frame[3] = c.byte3;
    frame[448] = c.byte448;
    frame[451] = c.byte451;
    EXPECT_EQ(formatIndexOfFrame(frame.data(), c.height), c.expected)
        << int(c.byte3) << " " << int(c.byte448) << " " << int(c.byte451) << " " << c.height;
  }
}

TEST(DvWorkers, CountLimitedToSlots) {
  for (auto [override, expected] : {std::pair{1, 1}, {3, 3}, {8, 8}, {12, 8}, {16, 8}}) {
    // Must come before CodecTablesInit, after which the new count is expected.
    tsr::platform::setWorkerCountOverride(override);
    CodecTablesInit();
    EXPECT_EQ(WorkerCount(), expected) << override;
  }
  // Keeps the last override of 16 from reaching later tests in the same process. The count now
  // depends on the machine, so only its bounds are checked.
  tsr::platform::setWorkerCountOverride(0);
  CodecTablesInit();
  EXPECT_GE(WorkerCount(), 1);
  EXPECT_LE(WorkerCount(), kWorkerSlots);
  EXPECT_TRUE(tablesBuilt());
}

TEST(DvQuantTables, StepsAndScan) {
  EXPECT_EQ(StepTable[1][3], 8);
  EXPECT_EQ(StepTable[15][2], -1);
  EXPECT_EQ(StepTable[14][2], 112);
  // 64 entries that together hit all 64 positions cannot repeat one, so this proves the scan a
  // permutation.
  bool seen[64] = {};
  for (int i = 0; i < 64; ++i) seen[ZigZag[i]] = true;
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(ZigZag[63], 63);
  EXPECT_EQ(WeightTables[0][1], 16);
  EXPECT_EQ(WeightTables[3][63], 492);
  EXPECT_EQ(WeightTables[2][4 * 8 + 7], 202);
}

}  // namespace
