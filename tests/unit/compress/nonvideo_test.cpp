// Non-video DIF blocks and the subcode timecode of the encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compress/encoder.h"

namespace {

using tsr::compress::encoderTimecode;
using tsr::compress::EncoderTimecode;

std::vector<uint8_t> bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }
std::vector<uint8_t> at(const uint8_t* p, int n) { return std::vector<uint8_t>(p, p + n); }

TEST(NonVideoBlocks, HeaderVauxAndAudioPerFormat) {
  struct Case {
    int formatIndex, channel, sequence;
    int id1;        // ID byte 1
    int dsfByte;    // header byte 3
    int frBit;      // FR of the subcode sync blocks
    int vsByte3;    // fourth byte of the VS pack
    int as1, as3;   // AS pack bytes 1 and 3
  };
  const Case cases[] = {
      {1, 0, 0, 0x07, 0x3F, 1, 0xD4, 0x54, 0xC3},  // 1080/60 channel 0: FSC 0, FSP 1
      {1, 1, 4, 0x4F, 0x3F, 1, 0xD4, 0x54, 0xC3},  // channel 1: FSC 1, FSP 1
      {2, 2, 5, 0x53, 0x3F, 0, 0xD8, 0x54, 0xC3},  // 720/60 channel 2: FSC 0, FSP 0; FR 0 from 5
      {3, 3, 5, 0x5B, 0xBF, 1, 0xF4, 0x58, 0xE3},  // 1080/50 channel 3: FR still 1 at 5
      {3, 0, 6, 0x67, 0xBF, 0, 0xF4, 0x58, 0xE3},
      {4, 1, 11, 0xBF, 0xBF, 0, 0xF8, 0x58, 0xE3},
      // FR at its boundary in every format but 1080/50: 1 up to sequence 4, 0 from 5.
      {1, 2, 5, 0x53, 0x3F, 0, 0xD4, 0x54, 0xC3},
      {2, 3, 4, 0x4B, 0x3F, 1, 0xD8, 0x54, 0xC3},
      {4, 0, 4, 0x47, 0xBF, 1, 0xF8, 0x58, 0xE3},  // 720/50
      {4, 1, 5, 0x5F, 0xBF, 0, 0xF8, 0x58, 0xE3},
  };
  encoderTimecode() = EncoderTimecode{};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.formatIndex << " channel " << c.channel << " seq "
                                    << c.sequence);
    std::vector<uint8_t> seq(12000, 0xAA);
    tsr::compress::writeNonVideoBlocks(seq.data(), c.channel, c.sequence, c.formatIndex);
    const bool odd = c.sequence & 1;
    // Header block.
    EXPECT_EQ(at(&seq[0], 8), bytes({0x1F, c.id1, 0x00, c.dsfByte, 0xF9, 0x79, 0x79, 0x79}));
    for (int i = 8; i < 80; ++i) EXPECT_EQ(seq[i], 0xFF);
    // Subcode blocks.
    for (int n = 0; n < 2; ++n) {
      const uint8_t* b = &seq[80 + 80 * n];
      EXPECT_EQ(at(b, 3), bytes({0x3F, c.id1, n}));
      for (int j = 0; j < 6; ++j) {
        const int i = 6 * n + j;
        const int sync = (i == 0 || i == 6 || i == 11) ? 0x1F : 0x7F;
        const auto pack = (i == 4 || i == 10) ? bytes({0x14, 0, 0, 0, 0}) : bytes({0x13, 0, 0, 0, 0});
        EXPECT_EQ(at(b + 3 + 8 * j, 3), bytes({c.frBit * 128 + sync, 0xF0 + i, 0xFF}));
        EXPECT_EQ(at(b + 6 + 8 * j, 5), pack);
      }
      for (int i = 51; i < 80; ++i) EXPECT_EQ(b[i], 0xFF);
    }
    // VAUX: VS and VSC packs at 0/1 (odd sequences) or 39/40 (even), the rest 0xFF.
    std::vector<uint8_t> packs;
    for (int n = 0; n < 3; ++n) {
      const uint8_t* b = &seq[240 + 80 * n];
      EXPECT_EQ(at(b, 3), bytes({0x5F, c.id1, n}));
      EXPECT_EQ(at(b + 78, 2), bytes({0xFF, 0xFF}));
      packs.insert(packs.end(), b + 3, b + 78);
    }
    const int vs = odd ? 0 : 39;
    for (int p = 0; p < 45; ++p) {
      auto expect = p == vs       ? bytes({0x60, 0xFF, 0xFF, c.vsByte3, 0x7F})
                    : p == vs + 1 ? bytes({0x61, 0x3F, 0xCA, 0xFC, 0xFF})
                                  : bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
      EXPECT_EQ(at(&packs[5 * p], 5), expect) << "pack " << p;
    }
    // Audio: AS in block 0 (odd) or 3 (even), ASC after it, silence.
    const int as = odd ? 0 : 3;
    for (int n = 0; n < 9; ++n) {
      const uint8_t* b = &seq[480 + 1280 * n];
      EXPECT_EQ(at(b, 3), bytes({0x7F, c.id1, n}));
      auto expect = n == as       ? bytes({0x50, c.as1, 0x10, c.as3, 0xC0})
                    : n == as + 1 ? bytes({0x51, 0x3C, 0xCF, 0xF8, 0xFF})
                                  : bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
      EXPECT_EQ(at(b + 3, 5), expect) << "audio block " << n;
      for (int i = 8; i < 80; ++i) EXPECT_EQ(b[i], 0x00);
    }
    // Video blocks are not touched.
    for (int g = 0; g < 9; ++g) EXPECT_EQ(seq[560 + 1280 * g], 0xAA);
  }
}

TEST(NonVideoBlocks, TimecodePackCarriesEncoderTimecode) {
  encoderTimecode() = EncoderTimecode{2, 3, 5, 9, 4, 7, 2, 8};  // 23:59:47:28
  std::vector<uint8_t> seq(12000, 0);
  tsr::compress::writeNonVideoBlocks(seq.data(), 0, 1, 1);
  EXPECT_EQ(at(&seq[80 + 3 + 3], 5), bytes({0x13, 0x28, 0x47, 0x59, 0x23}));
  EXPECT_EQ(at(&seq[160 + 3 + 8 * 5 + 3], 5), bytes({0x13, 0x28, 0x47, 0x59, 0x23}));  // sync block 11
  encoderTimecode() = EncoderTimecode{};
}

std::string timecodeText() {
  const EncoderTimecode& t = encoderTimecode();
  char s[64];
  std::snprintf(s, sizeof s, "%d%d:%d%d:%d%d:%d%d", t.hoursTens, t.hoursUnits, t.minutesTens, t.minutesUnits,
                t.secondsTens, t.secondsUnits, t.framesTens, t.framesUnits);
  return s;
}

TEST(EncoderTimecode, Progression) {
  struct Case {
    int formatIndex;
    EncoderTimecode start;
    int frames;
    const char* expect;
  };
  const Case cases[] = {
      {1, {}, 29, "00:00:00:29"},  // the 30th frame
      {1, {}, 30, "00:00:01:00"},  // the 31st
      {2, {}, 23, "00:00:00:23"},
      {2, {}, 24, "00:00:01:00"},  // 720/60 counts 24 frames a second
      {3, {}, 25, "00:00:01:00"},
      {4, {}, 24, "00:00:00:24"},
      {1, {0, 0, 5, 9, 5, 9, 2, 9}, 1, "01:00:00:00"},
      {1, {2, 3, 5, 9, 5, 9, 2, 9}, 1, "00:00:00:00"},  // hours return to 0 after 23
      {3, {0, 9, 5, 9, 5, 9, 2, 4}, 1, "10:00:00:00"},
  };
  for (const Case& c : cases) {
    encoderTimecode() = c.start;
    for (int i = 0; i < c.frames; ++i) tsr::compress::advanceTimecode(c.formatIndex);
    EXPECT_EQ(timecodeText(), c.expect) << "format " << c.formatIndex << " frames " << c.frames;
  }
  encoderTimecode() = EncoderTimecode{};
}

}  // namespace
