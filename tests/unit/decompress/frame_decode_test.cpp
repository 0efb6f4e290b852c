// Decode workers: scale and plan rules, the unit split into the frame's jobs,
// the job queue and the order its jobs may run in, thread-start failures,
// refusal of outputs that cannot hold the picture, and identical pictures for
// every worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "picture/buffers.h"
#include "decompress/frame_decode.h"
#include "picture/stretch.h"
#include "support/frames.h"

namespace tsr::decompress {
namespace {

using tsrtest::GuardedBitmap;
using tsrtest::syntheticFrame;

struct Restore {
  ~Restore() {
    platform::faults().reset();
    platform::setMessageBoxSink(nullptr);
    tsrtest::setWorkers(0);
  }
};

std::vector<uint8_t>& temp() {
  static std::vector<uint8_t> t(picture::kTempBufferBytes);
  return t;
}

DecodeResult decodeResult(GuardedBitmap& out, const std::vector<uint8_t>& frame, int formatIndex, bool fullQuality,
                          bool rotate = false, int inputHeight = 0) {
  vfw::BITMAPINFOHEADER in = tsrtest::inputHeaderFor(formatIndex);
  if (inputHeight) in.biHeight = inputHeight;
  vfw::BITMAPINFOHEADER oh = out.header();
  return FrameDecode(&oh, out.pixels(), &in, frame.data(), frame.size(), temp().data(), temp().size(),
                     out.bitCount == 16, fullQuality, rotate);
}

bool decode(GuardedBitmap& out, const std::vector<uint8_t>& frame, int formatIndex, bool fullQuality,
            bool rotate = false, int inputHeight = 0) {
  return decodeResult(out, frame, formatIndex, fullQuality, rotate, inputHeight) == DecodeResult::kDone;
}

TEST(PipelineScale, SmallestPowerOfTwoThatFits) {
  const std::tuple<int, int, int> cases[] = {{1080, 1080, 1}, {1080, 540, 2}, {1080, 270, 4}, {1080, 135, 8},
                                             {1080, 134, 16}, {1080, 1, 16},  {1080, 0, 1},   {1080, -540, 2},
                                             {-1080, 540, 2}, {720, 720, 1},  {720, 360, 2},  {720, 180, 4},
                                             {720, 2000, 1}};
  for (auto [in, out, s] : cases) EXPECT_EQ(decodeScale(in, out), s) << in << " -> " << out;
}

TEST(PipelineSchedule, UnitSplitOverWorkers) {
  std::vector<std::pair<int, int>> got;
  for (int m = 0; m < 8; ++m) got.emplace_back(firstUnitOf(m, 8, 270), lastUnitOf(m, 8, 270));
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                     {0, 32}, {33, 66}, {67, 100}, {101, 134}, {135, 167}, {168, 201}, {202, 235}, {236, 269}}));
  got.clear();
  for (int m = 0; m < 8; ++m) got.emplace_back(297 + firstUnitOf(m, 8, 27), 297 + lastUnitOf(m, 8, 27));
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                     {297, 299}, {300, 302}, {303, 306}, {307, 309}, {310, 312}, {313, 316}, {317, 319}, {320, 323}}));
  EXPECT_EQ(firstUnitOf(0, 1, 297), 0);
  EXPECT_EQ(lastUnitOf(0, 1, 297), 296);
}

TEST(PipelineSchedule, PlanRules) {
  struct Case {
    const char* name;
    int width, height, bits, format, scale;
    bool full, rotate;
    bool flip, stretch, fullWidth, useTemp;
  };
  const Case cases[] = {
      {"blue 1920 bottom-up", 1920, 1080, 32, 1, 1, true, false, true, true, false, true},
      {"blue 1280 conversion only", 1280, 1080, 24, 1, 1, true, false, true, false, false, true},
      {"blue 960x540", 960, 540, 32, 1, 2, true, false, true, true, false, true},
      {"blue 640x540 packed", 640, 540, 32, 1, 2, true, false, true, false, false, false},
      {"blue yuy2 1280", 1280, 1080, 16, 1, 1, true, false, true, false, false, false},
      {"yellow 960x540", 960, 540, 24, 1, 2, false, false, true, false, true, false},
      {"yellow 1280x720 top-down", 1280, -720, 32, 2, 1, false, false, false, false, true, false},
      {"yellow rotate bottom-up", 960, 540, 24, 3, 2, false, true, false, false, true, true},
      {"yellow rotate top-down", 960, -540, 24, 3, 2, false, true, true, false, true, true},
      {"blue 1440 native 50Hz", 1440, 1080, 32, 3, 1, true, false, true, false, false, true},
      {"blue 720 display", 1280, 720, 32, 4, 1, true, false, true, true, false, true},
  };
  for (const Case& c : cases) {
    DecodePlan p = planDecode(c.width, c.height, c.full, c.bits == 16, c.format, c.bits, c.scale, c.rotate);
    EXPECT_EQ(p.flip, c.flip) << c.name;
    EXPECT_EQ(p.stretch, c.stretch) << c.name;
    EXPECT_EQ(p.fullWidth, c.fullWidth) << c.name;
    EXPECT_EQ(p.useTemp, c.useTemp) << c.name;
  }
}

TEST(PipelineSchedule, TheQueueHoldsEveryUnitOfTheFrameOnce) {
  Restore r;
  struct Case {
    int format;
    bool ch01;
    std::vector<int> channels;  // in queue order
    int units, unitsOfChannel0;
  };
  const Case cases[] = {{2, true, {0, 1}, 270, 270},       {2, false, {2, 3}, 270, 270},
                        {4, false, {2, 3}, 270, 270},      {1, true, {0, 1, 2, 3}, 270, 270},
                        {3, true, {0, 1, 2, 3}, 297, 324}};  // with super-block row 11 of channel 0
  for (int workers : {1, 8}) {
    tsrtest::setWorkers(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "format " << c.format << " ch01 " << c.ch01 << " workers " << workers);
      auto frame = syntheticFrame(c.format, 1, c.ch01);
      GuardedBitmap out(dv::FormatTable[c.format].codedWidth / 2, dv::FormatTable[c.format].height / 2, 24);
      ASSERT_TRUE(decode(out, frame, c.format, false));
      EXPECT_EQ(decodeJob().formatIndex, c.format);
      // Channel by channel, every unit of the channel in exactly one span.
      std::vector<int> channels;
      std::vector<int> taken;
      auto channelDone = [&] {
        const int units = channels.back() == 0 ? c.unitsOfChannel0 : c.units;
        EXPECT_EQ(taken, std::vector<int>(size_t(units), 1)) << "channel " << channels.back();
      };
      for (int i = 0; i < decodeSpanCount(); ++i) {
        const DecodeSpan& s = decodeSpan(i);
        if (channels.empty() || s.channel != channels.back()) {
          if (!channels.empty()) channelDone();
          channels.push_back(s.channel);
          taken.assign(size_t(s.channel == 0 ? c.unitsOfChannel0 : c.units), 0);
        }
        ASSERT_GE(s.firstSegment, 0) << i;
        ASSERT_GE(s.lastSegment, s.firstSegment) << i;
        ASSERT_LT(s.lastSegment, int(taken.size())) << i;
        for (int u = s.firstSegment; u <= s.lastSegment; ++u) ++taken[size_t(u)];
      }
      channelDone();
      EXPECT_EQ(channels, c.channels);
    }
  }
}

// Workers take the queue's jobs in whatever order they come to them: every
// segment writes only pixels of its own, so the frame's segments decoded last
// to first give the picture of the decode in order.
TEST(PipelineSchedule, SegmentsInAnyOrderGiveTheSamePicture) {
  Restore r;
  tsrtest::setWorkers(4);
  struct Case {
    int bits, scale;
    bool full, fullWidth;
  };
  const Case cases[] = {{32, 1, true, false},  {16, 1, true, false}, {32, 2, true, false}, {24, 2, false, true},
                        {16, 1, false, false}, {32, 1, false, true}, {24, 4, false, true}, {32, 8, true, false}};
  for (int format = 1; format <= 4; ++format) {
    const auto& row = dv::FormatTable[format];
    auto frame = syntheticFrame(format, 11 + unsigned(format), format != 4);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "format " << format << " bits " << c.bits << " scale " << c.scale
                                        << (c.full ? " blue" : " yellow") << (c.fullWidth ? " display" : ""));
      const int w = (c.fullWidth ? row.displayWidth : row.codedWidth) / c.scale, h = row.height / c.scale;
      GuardedBitmap inOrder(w, h, c.bits, 0x33), reversed(w, h, c.bits, 0x33);
      dv::decodeFrameSingleThread(frame.data(), format, inOrder.pixels(), w, h, c.bits, c.bits == 16, true, c.scale,
                                  c.full, c.fullWidth);
      // The frame's queue, from a decode of it.
      GuardedBitmap out(w, h, c.bits);
      ASSERT_TRUE(decode(out, frame, format, c.full));
      dv::SegmentDecoder& d = dv::segmentDecoder(0);
      dv::startFrame(d, true, c.scale, c.fullWidth, c.bits);
      for (int i = decodeSpanCount() - 1; i >= 0; --i) {
        const DecodeSpan& span = decodeSpan(i);
        for (int u = span.lastSegment; u >= span.firstSegment; --u) {
          if (c.full)
            dv::decodeSegmentFull(d, span.channel, u / 27, u % 27, reversed.pixels(), w, h, frame.data(),
                                  c.bits == 16, format);
          else
            dv::decodeSegmentHalf(d, span.channel, u / 27, u % 27, reversed.pixels(), w, h, frame.data(),
                                  c.bits == 16, format);
        }
      }
      EXPECT_TRUE(reversed.storage == inOrder.storage);
      EXPECT_TRUE(reversed.guardsIntact());
    }
  }
}

// A band is stretched once the spans whose macroblocks reach its rows are
// decoded.  Decoding the queue on one thread and stretching every band right
// after the last of its spans gives the team's picture (tempBuffer filled alike
// beforehand, so that a row read before its segments shows), and every band is
// queued once.
TEST(PipelineSchedule, BandsStretchedRightAfterTheirSpansGiveTheTeamsPicture) {
  Restore r;
  tsrtest::setWorkers(3);
  struct Case {
    int widthDivisor, heightDivisor, bits;
    bool display, topDown, full, rotate;
  };
  const Case cases[] = {{1, 1, 32, true, false, true, false},  {1, 1, 24, true, true, true, true},
                        {1, 1, 24, false, false, true, false}, {2, 2, 32, true, false, true, false},
                        {1, 1, 16, true, true, true, false},   {2, 2, 32, false, true, false, true},
                        {4, 4, 24, true, false, false, true},  {1, 1, 32, false, false, false, true}};
  for (int format = 1; format <= 4; ++format) {
    const auto& row = dv::FormatTable[format];
    const auto frame = syntheticFrame(format, 21 + unsigned(format));
    for (const Case& c : cases) {
      const int w = (c.display ? row.displayWidth : row.codedWidth) / c.widthDivisor;
      const int h = row.height / c.heightDivisor, signedHeight = c.topDown ? -h : h;
      SCOPED_TRACE(::testing::Message() << "format " << format << " " << w << "x" << signedHeight << " bits "
                                        << c.bits << (c.full ? " blue" : " yellow") << (c.rotate ? " rotated" : ""));
      std::fill(temp().begin(), temp().end(), uint8_t(0xA7));
      GuardedBitmap team(w, signedHeight, c.bits, 0x5A);
      ASSERT_TRUE(decode(team, frame, format, c.full, c.rotate));
      const int bands = decodeBandCount();
      ASSERT_GT(bands, 0);
      std::vector<int> queued(size_t(bands), 0), lastSpan(size_t(bands), -1);
      for (int p = 0; p < bands; ++p) ++queued[size_t(decodeBandAt(p))];
      EXPECT_EQ(queued, std::vector<int>(size_t(bands), 1));
      for (int b = 0; b < bands; ++b)
        for (int i = 0; i < decodeBandSpanCount(b); ++i)
          lastSpan[size_t(b)] = std::max(lastSpan[size_t(b)], decodeBandSpan(b, i));

      std::fill(temp().begin(), temp().end(), uint8_t(0xA7));
      // The fourth bytes the segment decoders leave (32-bit, below full
      // quality at full size) are cleared by the team's decode: start alike.
      if (c.bits == 32 && !(c.full && row.height / h == 1))
        for (size_t i = 3; i < temp().size(); i += 4) temp()[i] = 0;
      GuardedBitmap eager(w, signedHeight, c.bits, 0x5A);
      const int scale = decodeScale(row.height, signedHeight);
      const DecodePlan plan = planDecode(w, signedHeight, c.full, c.bits == 16, format, c.bits, scale, c.rotate);
      picture::StretchParams sp;
      sp.destination = eager.pixels();
      sp.source = temp().data();
      sp.height = h;
      sp.width = w;
      sp.bytesPerPixel = c.bits / 8;
      sp.yuy2 = c.bits == 16;
      sp.formatIndex = format;
      sp.scale = scale;
      sp.stretch = plan.stretch;
      sp.rotate180 = c.rotate;
      sp.fullQuality = c.full;
      ASSERT_TRUE(picture::prepareStretch(sp, 1));
      dv::SegmentDecoder& d = dv::segmentDecoder(0);
      dv::startFrame(d, plan.flip, scale, plan.fullWidth, c.bits);
      auto stretchBandsAfter = [&](int span) {
        for (int b = 0; b < bands; ++b)
          if (lastSpan[size_t(b)] == span) picture::stretchRows(0, firstUnitOf(b, bands, h), lastUnitOf(b, bands, h));
      };
      stretchBandsAfter(-1);
      for (int j = 0; j < decodeSpanCount(); ++j) {
        const DecodeSpan& span = decodeSpan(j);
        for (int u = span.firstSegment; u <= span.lastSegment; ++u) {
          if (c.full)
            dv::decodeSegmentFull(d, span.channel, u / 27, u % 27, temp().data(), w, h, frame.data(), c.bits == 16,
                                  format);
          else
            dv::decodeSegmentHalf(d, span.channel, u / 27, u % 27, temp().data(), w, h, frame.data(), c.bits == 16,
                                  format);
        }
        stretchBandsAfter(j);
      }
      EXPECT_TRUE(eager.storage == team.storage);
    }
  }
}

TEST(PipelineSchedule, VauxSourcePackOverridesTheHeaderFormat) {
  Restore r;
  tsrtest::setWorkers(2);
  auto frame = syntheticFrame(3, 2);  // DSF says 50 Hz
  frame[448] = 0x60;
  frame[451] = 0x00;                  // ... but the source pack says 1080/60
  GuardedBitmap out(640, 540, 24);
  ASSERT_TRUE(decode(out, frame, 3, false));
  EXPECT_EQ(decodeJob().formatIndex, 1);
  frame[451] = 0x20 | 0x18;  // 720-line 50 Hz: needs 288000 bytes, the frame has 576000
  ASSERT_TRUE(decode(out, frame, 3, false));
  EXPECT_EQ(decodeJob().formatIndex, 4);
}

TEST(PipelineFailures, ThreadThatCannotStartFailsTheFrame) {
  Restore r;
  tsrtest::setWorkers(4);
  std::vector<std::string> boxes;
  platform::setMessageBoxSink([&](const char* text, const char* caption, uint32_t) {
    boxes.push_back(std::string(caption) + "|" + text);
    return 1;
  });
  struct Case {
    int format;
    bool full;
    int failingStart;
  };
  // A frame starts one team of 4 workers, which decodes every channel (and
  // the extra row of 1080/50) and stretches: the first, a middle or the last
  // worker fails to start.
  const Case cases[] = {{1, true, 0}, {1, true, 3}, {3, true, 2}, {3, false, 1}, {2, false, 3}};
  for (const Case& c : cases) {
    boxes.clear();
    auto frame = syntheticFrame(c.format, 3);
    GuardedBitmap out(dv::FormatTable[c.format].displayWidth, dv::FormatTable[c.format].height, 32);
    platform::faults().threadStart = c.failingStart;
    EXPECT_EQ(decodeResult(out, frame, c.format, c.full), DecodeResult::kNoThread) << c.failingStart;
    // The decode shows nothing: the frame handler does.
    EXPECT_TRUE(boxes.empty()) << c.failingStart;
    EXPECT_TRUE(out.guardsIntact());
    platform::faults().reset();
    EXPECT_TRUE(decode(out, frame, c.format, c.full));
  }
}

TEST(PipelineFailures, OutputsThatCannotHoldThePictureAreRefused) {
  Restore r;
  tsrtest::setWorkers(2);
  struct Case {
    const char* name;
    int format, width, height, bits, inputHeight;
    bool full;
    size_t frameBytes;
  };
  const Case cases[] = {
      {"rows: header says 500 lines", 1, 1920, 500, 32, 500, true, 0},
      {"rows: 1080 at scale 16 needs 68", 1, 120, 67, 24, 0, false, 0},
      {"columns below the coded width", 1, 1000, 1080, 24, 0, true, 0},
      {"columns: yellow below the coded width", 1, 600, 540, 24, 0, false, 0},
      {"tempBuffer too small", 1, 1920, 1200, 32, 0, true, 0},
      {"bit count 8", 1, 1920, 1080, 8, 0, true, 0},
      {"frame shorter than its format", 1, 1920, 1080, 32, 0, true, 479999},
      {"720 header, 1080 source pack", 2, 1280, 720, 32, 0, true, 0},
  };
  for (const Case& c : cases) {
    auto frame = syntheticFrame(c.format, 4);
    if (std::string(c.name).find("source pack") != std::string::npos) {
      frame[448] = 0x60;
      frame[451] = 0x00;
    }
    if (c.frameBytes) frame.resize(c.frameBytes);
    GuardedBitmap out(c.width, c.height, c.bits, 0x11);
    EXPECT_EQ(decodeResult(out, frame, c.format, c.full, false, c.inputHeight), DecodeResult::kRefused) << c.name;
    EXPECT_TRUE(out.guardsIntact()) << c.name;
  }
}

// Every output form gives the same picture for every worker count, writes
// nothing outside the bitmap, and at full size without the stretch equals the
// single-threaded decode.
struct Form {
  int format, bits, scale;
  bool topDown, displayWidth, full;
};

std::string name(const Form& f) {
  return "format " + std::to_string(f.format) + " bits " + std::to_string(f.bits) + " scale " +
         std::to_string(f.scale) + (f.topDown ? " top-down" : " bottom-up") + (f.displayWidth ? " display" : " native") +
         (f.full ? " blue" : " yellow");
}

// One instance per format and level, so that the table runs in parallel.
class PipelineWorkers : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(PipelineWorkers, SamePictureForEveryWorkerCount) {
  Restore r;
  const auto [format, full] = GetParam();
  // Orientation, width and rotation vary at scales 1 and 2; smaller pictures at display width.
  const std::tuple<int, bool, bool, bool> shapes[] = {{1, false, true, false}, {1, true, false, true},
                                                      {2, true, true, false},  {2, false, false, true},
                                                      {4, false, true, true},  {8, true, true, false}};
  for (int bits : {16, 24, 32})
    for (auto [scale, topDown, display, rotate] : shapes) {
      const Form f{format, bits, scale, topDown, display, full};
      const auto& row = dv::FormatTable[f.format];
      const int w = (f.displayWidth ? row.displayWidth : row.codedWidth) / f.scale;
      const int h = row.height / f.scale;
      auto frame = syntheticFrame(f.format, unsigned(f.format * 7 + f.scale));
      std::vector<uint8_t> reference;
      for (int n : {1, 3, 8}) {
        tsrtest::setWorkers(n);
        GuardedBitmap out(w, f.topDown ? -h : h, f.bits, 0x5A);
        ASSERT_TRUE(decode(out, frame, f.format, f.full, rotate)) << name(f) << (rotate ? " rotated" : "");
        ASSERT_TRUE(out.guardsIntact()) << name(f) << " workers " << n;
        if (n == 1)
          reference = out.storage;
        else
          ASSERT_TRUE(out.storage == reference) << name(f) << " workers " << n;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PipelineWorkers,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4), ::testing::Bool()));

TEST(PipelineWorkerCounts, AllCountsOneToEightOn1080Blue) {
  Restore r;
  auto frame = syntheticFrame(1, 99);
  std::vector<uint8_t> reference;
  for (int n = 1; n <= 8; ++n) {
    tsrtest::setWorkers(n);
    GuardedBitmap out(1920, 1080, 32);
    ASSERT_TRUE(decode(out, frame, 1, true));
    if (n == 1)
      reference = out.storage;
    else
      ASSERT_TRUE(out.storage == reference) << n;
  }
}

TEST(PipelineWorkerCounts, MatchesTheSingleThreadDecode) {
  Restore r;
  tsrtest::setWorkers(4);
  for (int format = 1; format <= 4; ++format) {
    const auto& row = dv::FormatTable[format];
    auto frame = syntheticFrame(format, 5);
    const int c = row.codedWidth, h = row.height;
    // Straight into the bitmap: Yellow and Blue YUY2 at the coded width.
    for (auto [bits, full] : {std::tuple{24, false}, std::tuple{32, false}, std::tuple{16, true}, std::tuple{16, false}}) {
      GuardedBitmap out(c, h, bits), single(c, h, bits);
      ASSERT_TRUE(decode(out, frame, format, full));
      dv::decodeFrameSingleThread(frame.data(), format, single.pixels(), c, h, bits, bits == 16, true, 1, full, false);
      EXPECT_TRUE(out.storage == single.storage) << format << " " << bits << " " << full;
    }
    // Blue RGB: planar rows, then the conversion.
    GuardedBitmap out(c, h, 32), planar(c, h, 32), single(c, h, 32);
    ASSERT_TRUE(decode(out, frame, format, true));
    dv::decodeFrameSingleThread(frame.data(), format, planar.pixels(), c, h, 32, false, true, 1, true, false);
    picture::StretchParams sp;
    sp.destination = single.pixels();
    sp.source = planar.pixels();
    sp.width = c;
    sp.height = h;
    sp.bytesPerPixel = 4;
    sp.formatIndex = format;
    ASSERT_EQ(picture::runStretch(sp), picture::StretchResult::kDone);
    EXPECT_TRUE(out.storage == single.storage) << format << " blue";
  }
}

}  // namespace
}  // namespace tsr::decompress
