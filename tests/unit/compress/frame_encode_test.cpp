// encodeFrame: whole frames of every format, picture orientation, channel pairs
// of 720-line frames, the timecode, and the failure paths (worker threads that
// do not start, storage that cannot be allocated).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "compress/encoder.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/cpu.h"
#include "platform/platform.h"

namespace tsr::compress {
namespace {

struct FrameFixture : testing::Test {
  std::vector<std::pair<std::string, std::string>> boxes;
  void SetUp() override {
    platform::setWorkerCountOverride(2);
    dv::CodecTablesInit();
    resetEncoderState();
    platform::setMessageBoxSink([this](const char* text, const char* caption, uint32_t) {
      boxes.emplace_back(text, caption);
      return 1;
    });
  }
  void TearDown() override {
    platform::setCpuFlagsMask(~0u);
    platform::faults().reset();
    platform::setMessageBoxSink(nullptr);
    platform::setWorkerCountOverride(0);
    dv::CodecTablesInit();
    resetEncoderState();
  }
};

std::vector<uint8_t> randomPicture(int w, int h, int bpp, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size_t(w) * h * bpp);
  // Smooth content with some texture, so the rate control has work to do.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < bpp; ++k)
        p[(size_t(y) * w + x) * bpp + k] = uint8_t((x * (k + 1) + y * (3 - k)) / 4 + (rng() & 15));
  return p;
}

int frameBytes(int fi) { return dv::FormatTable[fi].frameBytes; }
int codedWidth(int fi) { return dv::FormatTable[fi].codedWidth; }
int heightOf(int fi) { return dv::FormatTable[fi].height; }

std::vector<uint8_t> encode(const std::vector<uint8_t>& pic, int w, int h, int fi, int bpp, bool rotate,
                            uint8_t fill = 0) {
  std::vector<uint8_t> frame(frameBytes(fi), fill), temp(8294400);
  EXPECT_EQ(encodeFrame(frame.data(), temp.data(), pic.data(), w, h, fi, bpp, rotate, true), EncodeResult::kDone);
  return frame;
}

// Every byte of a frame of every format is written, whatever the destination held:
// the DIF sequences no segment reaches carry complete non-video blocks and empty
// macroblocks.
TEST_F(FrameFixture, EveryByteOfEveryFormatIsWritten) {
  for (int fi = 1; fi <= 4; ++fi) {
    SCOPED_TRACE(fi);
    resetEncoderState();
    auto pic = randomPicture(codedWidth(fi), heightOf(fi), 3, fi);
    auto a = encode(pic, codedWidth(fi), heightOf(fi), fi, 3, false, 0x00);
    resetEncoderState();
    auto b = encode(pic, codedWidth(fi), heightOf(fi), fi, 3, false, 0xFF);
    EXPECT_TRUE(a == b);
  }
}

TEST_F(FrameFixture, UnaddressedSequencesHoldEmptyMacroblocks) {
  struct Case {
    int fi, channel, sequence;
  };
  // 720/50: sequences 10 and 11 of both channels; 1080/50: sequence 11 of channels 1..3.
  const Case cases[] = {{4, 0, 10}, {4, 1, 11}, {3, 1, 11}, {3, 3, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fi << " " << c.channel << " " << c.sequence);
    resetEncoderState();
    auto pic = randomPicture(codedWidth(c.fi), heightOf(c.fi), 3, 9);
    auto frame = encode(pic, codedWidth(c.fi), heightOf(c.fi), c.fi, 3, false, 0xEE);
    const uint8_t* seq = frame.data() + channelBase(c.fi, c.channel) + 12000 * c.sequence;
    std::vector<uint8_t> expect(12000);
    for (int b = 0; b < 135; ++b) {
      uint8_t* v = expect.data() + videoBlockOffset(b);
      std::memset(v, 0, 80);
      v[0] = 0x9F;
      v[1] = difIdByte1(c.sequence, c.channel);
      v[2] = uint8_t(b);
      v[3] = 1;  // QNO 1
      for (int k = 0; k < 8; ++k) v[(k < 7 ? 4 + 10 * k : 72) + 1] = 0x06;  // DC 0, class 0, end of block
    }
    // The timecode of the frame is the one before the frame's advance.
    encoderTimecode() = EncoderTimecode{};
    writeNonVideoBlocks(expect.data(), c.channel, c.sequence, c.fi);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), seq));
  }
}

TEST_F(FrameFixture, SuccessiveSevenTwentyFramesAlternateChannelPairs) {
  for (int fi : {2, 4}) {
    resetEncoderState();
    auto pic = randomPicture(960, 720, 3, 4);
    // FSC/FSP of ID byte 1: 0x04 channel 0, 0x0C channel 1, 0x00 channel 2, 0x08 channel 3.
    const int expectFlags[3][2] = {{0x04, 0x0C}, {0x00, 0x08}, {0x04, 0x0C}};
    for (int n = 0; n < 3; ++n) {
      auto frame = encode(pic, 960, 720, fi, 3, false);
      const int channelBytes = fi == 2 ? 120000 : 144000;
      for (int half = 0; half < 2; ++half) {
        const uint8_t* base = frame.data() + half * channelBytes;
        EXPECT_EQ(base[1] & 0x0C, expectFlags[n][half]) << "frame " << n << " header";
        EXPECT_EQ(base[560 + 1] & 0x0C, expectFlags[n][half]) << "frame " << n << " video";
      }
    }
  }
}

TEST_F(FrameFixture, TimecodeAdvancesOncePerEncodedFrame) {
  auto pic = randomPicture(1280, 1080, 3, 1);
  auto first = encode(pic, 1280, 1080, 1, 3, false);
  // Timecode pack of sync block 0 in every sequence: 00:00:00:00.
  EXPECT_EQ(first[80 + 3 + 3], 0x13);
  EXPECT_EQ(first[80 + 3 + 4], 0x00);
  auto second = encode(pic, 1280, 1080, 1, 3, false);
  EXPECT_EQ(second[80 + 3 + 4], 0x01);
  EXPECT_EQ(second[3 * 120000 + 9 * 12000 + 160 + 3 + 8 * 5 + 4], 0x01);  // channel 3, sequence 9, sync block 11
  EXPECT_EQ(encoderTimecode().framesUnits, 2);
}

// Bottom-up and top-down storage, rotation, and 32-bit pixels give the same
// frame for the same picture.
TEST_F(FrameFixture, PictureOrientationAndPixelFormat) {
  const int w = 1280, h = 1080;
  auto topDown = randomPicture(w, h, 3, 2);
  std::vector<uint8_t> bottomUp(topDown.size()), rotated(topDown.size()), wide(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&bottomUp[size_t(h - 1 - y) * w * 3], &topDown[size_t(y) * w * 3], size_t(w) * 3);
    for (int x = 0; x < w; ++x) {
      std::memcpy(&rotated[(size_t(h - 1 - y) * w + (w - 1 - x)) * 3], &topDown[(size_t(y) * w + x) * 3], 3);
      std::memcpy(&wide[(size_t(y) * w + x) * 4], &topDown[(size_t(y) * w + x) * 3], 3);
      wide[(size_t(y) * w + x) * 4 + 3] = uint8_t(x * 7);  // ignored
    }
  }
  auto reference = encode(topDown, w, -h, 1, 3, false);
  resetEncoderState();
  EXPECT_TRUE(encode(bottomUp, w, h, 1, 3, false) == reference) << "bottom-up";
  resetEncoderState();
  EXPECT_TRUE(encode(rotated, w, -h, 1, 3, true) == reference) << "rotated";
  resetEncoderState();
  EXPECT_TRUE(encode(wide, w, -h, 1, 4, false) == reference) << "32-bit";
}

// A worker slot's QNOs carry from each segment it encodes to the next, so the
// frame depends on which slot encodes which segment and in what order: slot i
// of n takes units i * units / n onwards of every channel, channel after
// channel.  The video blocks of a frame made by three workers are those of
// three encoders walking their units in that order.
TEST_F(FrameFixture, WorkersTakeTheirUnitsOfEveryChannelInChannelOrder) {
  platform::setWorkerCountOverride(3);
  dv::CodecTablesInit();
  for (int fi : {1, 3}) {
    SCOPED_TRACE(fi);
    const int w = codedWidth(fi), h = heightOf(fi), units = fi == 3 ? 324 : 270;
    std::vector<uint8_t> pic(size_t(w) * h * 3);
    std::mt19937 rng(fi);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t((i / 3 % w) / 5 + (rng() & 63));
    std::vector<uint8_t> expected(frameBytes(fi), 0);
    for (int slot = 0; slot < 3; ++slot) {
      SegmentEncoder e;
      prepare(e, 0, h, w, 3, fi, 1);
      for (int c = 0; c < 4; ++c)
        for (int u = slot * units / 3; u < (slot + 1) * units / 3; ++u)
          if (!(fi == 3 && c >= 1 && u / 27 == 11)) encodeSegment(e, c, u / 27, u % 27, expected.data(), pic.data());
    }
    resetEncoderState();
    const auto frame = encode(pic, w, -h, fi, 3, false);
    for (int c = 0; c < 4; ++c)
      for (int u = 0; u < units; ++u) {
        if (fi == 3 && c >= 1 && u / 27 == 11) continue;
        for (int m = 0; m < 5; ++m) {
          const size_t at = dv::difLocation(fi, c, u / 27, m, u % 27).offset;
          ASSERT_EQ(std::memcmp(frame.data() + at, expected.data() + at, 80), 0)
              << "channel " << c << " unit " << u << " macroblock " << m;
        }
      }
  }
}

// With several workers each slot's chain codes its segments in order while any
// worker may load a segment ahead of it or write a coded one behind it: the
// frames must be those of one encoder per slot walking its units, whoever ran
// which stage.  One slot's macroblocks carry noise, so its chain is the slow
// one (over-full segments, the cut path) and the others' workers help it or
// code its tail; three successive frames carry the QNOs across, the third on
// the second's picture (so a tail's QNOs from the frame before are now wrong,
// now right).  (Named for the concurrency subset that also runs under
// ThreadSanitizer.)
struct ConcurrentEncoding : FrameFixture {};
TEST_F(ConcurrentEncoding, FramesAreThoseOfOneEncoderPerSlotWhoeverRunsEachStage) {
  struct Case {
    int fi, workers, noisySlot;
  };
  const Case cases[] = {{1, 8, 5}, {3, 5, 0}, {2, 2, 1}, {4, 7, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.fi) + ", " + std::to_string(c.workers) + " workers");
    platform::setWorkerCountOverride(c.workers);
    dv::CodecTablesInit();
    const int fi = c.fi, w = codedWidth(fi), h = heightOf(fi), n = c.workers, units = fi == 3 ? 324 : 270;
    const bool is1080 = dv::is1080(fi);
    std::vector<uint8_t> expected(frameBytes(fi), 0);
    std::vector<SegmentEncoder> slots(n);
    for (SegmentEncoder& e : slots) prepare(e, 0, h, w, 3, fi, 1);
    resetEncoderState();
    for (int f = 0; f < 3; ++f) {
      const int seed = std::min(f, 1);
      auto pic = randomPicture(w, h, 3, 40 + seed);
      std::mt19937 rng(seed);
      const int channels[3][4] = {{0, 1, 2, 3}, {is1080 ? 0 : 2, is1080 ? 1 : 3, 2, 3}, {0, 1, 2, 3}};
      const int channelCount = is1080 ? 4 : 2;
      auto skipped = [&](int ch, int u) { return fi == 3 && ch >= 1 && u / 27 == 11; };
      for (int ci = 0; ci < channelCount; ++ci)
        for (int u = c.noisySlot * units / n; u < (c.noisySlot + 1) * units / n; ++u) {
          if (skipped(channels[f][ci], u)) continue;
          for (int m = 0; m < 5; ++m) {
            const dv::PicturePosition& p = dv::picturePosition(fi, channels[f][ci], m, u / 27, u % 27);
            const bool half = is1080 && p.y >= 1072;
            for (int y = p.y; y < p.y + (half ? 8 : 16); ++y)
              for (int x = half ? 2 * p.x : p.x, xe = x + (half ? 32 : 16); x < xe; ++x)
                for (int k = 0; k < 3; ++k) pic[(size_t(y) * w + x) * 3 + k] = uint8_t(rng());
          }
        }
      for (int s = 0; s < n; ++s)
        for (int ci = 0; ci < channelCount; ++ci)
          for (int u = s * units / n; u < (s + 1) * units / n; ++u)
            if (!skipped(channels[f][ci], u))
              encodeSegment(slots[s], channels[f][ci], u / 27, u % 27, expected.data(), pic.data());
      const auto frame = encode(pic, w, -h, fi, 3, false);
      for (int ci = 0; ci < channelCount; ++ci)
        for (int u = 0; u < units; ++u) {
          if (skipped(channels[f][ci], u)) continue;
          for (int m = 0; m < 5; ++m) {
            const size_t at = dv::difLocation(fi, channels[f][ci], u / 27, m, u % 27).offset;
            ASSERT_EQ(std::memcmp(frame.data() + at, expected.data() + at, 80), 0)
                << "frame " << f << " channel " << channels[f][ci] << " unit " << u << " macroblock " << m;
          }
        }
    }
  }
}

// The kernels of every instruction set the processor offers give the frames
// of the scalar kernels, byte for byte, over successive frames (the QNOs
// carried between segments and frames included), on smooth and on noisy
// pictures (the latter need the cuts of over-full segments).
TEST_F(FrameFixture, EveryKernelLevelGivesTheScalarFrames) {
  struct Case {
    int fi, bpp;
    bool noise;
  };
  const Case cases[] = {{1, 3, false}, {2, 4, false}, {3, 3, true}, {4, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.fi) + (c.noise ? " noise" : ""));
    const int w = codedWidth(c.fi), h = heightOf(c.fi);
    std::vector<std::vector<uint8_t>> pictures;
    for (unsigned seed = 0; seed < 2; ++seed) {
      pictures.push_back(randomPicture(w, h, c.bpp, 20 + seed));
      if (c.noise) {
        std::mt19937 rng(seed);
        for (auto& b : pictures.back()) b = uint8_t(rng());
      }
    }
    std::vector<uint8_t> reference[2];
    platform::setCpuFlagsMask(~0u);
    const unsigned offered = platform::cpuFlags();
    for (unsigned mask : {0u, unsigned(platform::kCpuSse2), platform::kCpuSse2 | platform::kCpuAvx2}) {
      if ((offered & mask) != mask) continue;
      SCOPED_TRACE("CPU mask " + std::to_string(mask));
      platform::setCpuFlagsMask(mask);
      resetEncoderState();
      for (int f = 0; f < 2; ++f) {
        auto frame = encode(pictures[f], w, -h, c.fi, c.bpp, false);
        if (mask == 0)
          reference[f] = frame;
        else
          EXPECT_TRUE(frame == reference[f]) << "frame " << f;
      }
    }
    platform::setCpuFlagsMask(~0u);
  }
}

// A picture with fewer rows than the format (the host's heights are not
// compared) repeats its last row instead of reading past its end.
TEST_F(FrameFixture, ShortPictureRepeatsItsLastRow) {
  auto pic = randomPicture(1280, 720, 3, 6);
  std::vector<uint8_t> padded(size_t(1280) * 1080 * 3);
  std::memcpy(padded.data(), pic.data(), pic.size());
  for (int y = 720; y < 1080; ++y) std::memcpy(&padded[size_t(y) * 1280 * 3], &pic[size_t(719) * 1280 * 3], 1280 * 3);
  auto a = encode(pic, 1280, -720, 1, 3, false);
  resetEncoderState();
  auto b = encode(padded, 1280, -1080, 1, 3, false);
  EXPECT_TRUE(a == b);
}

TEST_F(FrameFixture, RefusesWhatItCannotRead) {
  std::vector<uint8_t> frame(480000), pic(size_t(960) * 1080 * 3);
  const EncodeResult kRefused = EncodeResult::kRefused;
  EXPECT_EQ(encodeFrame(frame.data(), nullptr, pic.data(), 960, 1080, 1, 3, false, true), kRefused);   // narrower than coded
  EXPECT_EQ(encodeFrame(frame.data(), nullptr, pic.data(), 960, 1080, 1, 2, false, true), kRefused);   // 16-bit input
  EXPECT_EQ(encodeFrame(frame.data(), nullptr, pic.data(), 1920, 1080, 1, 3, false, true), kRefused);  // narrowing needs tempBuffer
  EXPECT_EQ(encoderTimecode().framesUnits, 0);
}

TEST_F(FrameFixture, WorkerThatCannotStartAbandonsTheFrame) {
  auto pic = randomPicture(1280, 1080, 3, 3);
  std::vector<uint8_t> frame(480000);
  platform::faults().threadStart = 1;  // the second worker of the frame's encode team
  EXPECT_EQ(encodeFrame(frame.data(), nullptr, pic.data(), 1280, 1080, 1, 3, false, true),
            EncodeResult::kNoEncodeThread);
  EXPECT_TRUE(boxes.empty());  // the compression handler shows "Could not create Encode process"
  EXPECT_EQ(encoderTimecode().framesUnits, 0);
  // The next frame works and carries the first timecode.
  EXPECT_EQ(encodeFrame(frame.data(), nullptr, pic.data(), 1280, 1080, 1, 3, false, true), EncodeResult::kDone);
  EXPECT_EQ(frame[80 + 3 + 4], 0x00);
}

// Storage that cannot be had leaves the segment empty (mid grey, decodable)
// instead of crashing; the next segment tries again.  A refused bit buffer is
// counted for the compression handler to tell; the encoder shows nothing.
TEST_F(FrameFixture, SegmentWithoutStorageIsWrittenEmpty) {
  auto pic = randomPicture(1280, 1080, 3, 8);
  struct Case {
    const char* name;
    int allocationsBefore;  // a fresh encoder allocates 5 bit buffers, then the coefficient buffer
    int refused;            // bit buffers counted
  };
  const Case cases[] = {{"bit buffer", 0, 1}, {"coefficient buffer", 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    SegmentEncoder e;
    prepare(e, 0, 1080, 1280, 3, 1, 1);
    std::vector<uint8_t> frame(480000, 0xEE), empty(480000, 0xEE);
    platform::faults().allocation = c.allocationsBefore;
    encodeSegment(e, 1, 2, 3, frame.data(), pic.data());
    platform::faults().reset();
    writeEmptySegment(empty.data(), 1, 1, 2, 3);
    EXPECT_TRUE(frame == empty);
    EXPECT_EQ(e.refusedBuffers, c.refused);
    EXPECT_TRUE(boxes.empty());
    encodeSegment(e, 1, 2, 3, frame.data(), pic.data());
    EXPECT_FALSE(frame == empty);
    EXPECT_EQ(e.refusedBuffers, c.refused);  // nothing more refused
  }
}

}  // namespace
}  // namespace tsr::compress
