// Non-video DIF blocks of the encoder (header, subcode with timecode, VAUX,
// silent audio), the subcode timecode, and empty video blocks for the parts of
// a frame that carry no picture.
#include <cstring>

#include "compress/encoder.h"

namespace tsr::compress {

namespace {
// The one running timecode. writeNonVideoBlocks copies it into the subcode and advanceTimecode
// moves it on by a frame, so advance it only between frames; otherwise the sequences of one frame
// carry different times.
EncoderTimecode gTimecode;
int gChannelPairToggle = 0;

// Both digits must be 0 to 9: tens 2 and units 9 give 0x29.
inline uint8_t bcd(uint8_t tens, uint8_t units) { return uint8_t(tens * 16 + units); }
}  // namespace

EncoderTimecode& encoderTimecode() { return gTimecode; }
int& channelPairToggle() { return gChannelPairToggle; }

// Byte offset of channel c within the frame. Formats 1 and 3 lay the channels end to end, while
// the others fold c onto two places: channel 3 of format 2 starts at 120000, just as channel 1
// does.
int channelBase(int formatIndex, int c) {
  switch (formatIndex) {
    case 1: return 120000 * c;
    case 2: return 120000 * (c % 2);
    case 3: return 144000 * c;
    default: return 144000 * (c % 2);
  }
}

int difSequencesInFrame(int formatIndex) { return formatIndex >= 3 ? 12 : 10; }

// Each field that stays below its limit returns early, so the next one changes only on a carry. In
// format 2, frame 23 becomes 24, reaches the limit and drops to 0 while the seconds rise by one;
// after 23 hours the count starts again at zero.
void advanceTimecode(int formatIndex) {
  const int limit = formatIndex == 1 ? 30 : formatIndex == 2 ? 24 : 25;
  EncoderTimecode& t = gTimecode;
  if (++t.framesUnits == 10) {
    t.framesUnits = 0;
    ++t.framesTens;
  }
  if (t.framesTens * 10 + t.framesUnits < limit) return;
  t.framesTens = t.framesUnits = 0;
  if (++t.secondsUnits == 10) {
    t.secondsUnits = 0;
    ++t.secondsTens;
  }
  if (t.secondsTens < 6) return;
  t.secondsTens = 0;
  if (++t.minutesUnits == 10) {
    t.minutesUnits = 0;
    ++t.minutesTens;
  }
  if (t.minutesTens < 6) return;
  t.minutesTens = 0;
  if (++t.hoursUnits == 10) {
    t.hoursUnits = 0;
    ++t.hoursTens;
  }
  if (t.hoursTens * 10 + t.hoursUnits > 23) t.hoursTens = t.hoursUnits = 0;
}

// Fills fixed 80-byte blocks of one 12000-byte sequence: header at 0, subcode at 80, VAUX at 240,
// audio at 480 and every 1280 bytes after it. The 15 blocks that follow each audio block are left
// untouched, so video may be written before or after.
void writeNonVideoBlocks(uint8_t* seq, int c, int s, int formatIndex) {
  const uint8_t id1 = difIdByte1(s, c);
  const int dsf = formatIndex >= 3 ? 1 : 0;
  const int fr = s < (formatIndex == 3 ? 6 : 5) ? 1 : 0;
  const uint8_t stype = (formatIndex == 1 || formatIndex == 3) ? 0x14 : 0x18;
  const bool odd = (s & 1) != 0;

  // Header block.
  uint8_t* b = seq;
  b[0] = 0x1F;
  b[1] = id1;
  b[2] = 0x00;
  b[3] = uint8_t(dsf * 128 + 0x3F);
  b[4] = 0xF9;
  b[5] = b[6] = b[7] = 0x79;
  std::memset(b + 8, 0xFF, 72);

  // Subcode blocks: sync blocks 0..5 and 6..11, timecode packs except in 4 and 10.
  const EncoderTimecode& t = gTimecode;
  const uint8_t tc[5] = {0x13, bcd(t.framesTens, t.framesUnits), bcd(t.secondsTens, t.secondsUnits),
                         bcd(t.minutesTens, t.minutesUnits), bcd(t.hoursTens, t.hoursUnits)};
  static const uint8_t kNoInfo[5] = {0x14, 0, 0, 0, 0};
  for (int n = 0; n < 2; ++n) {
    b = seq + 80 * (1 + n);
    b[0] = 0x3F;
    b[1] = id1;
    b[2] = uint8_t(n);
    for (int j = 0; j < 6; ++j) {
      const int i = 6 * n + j;
      uint8_t* sb = b + 3 + 8 * j;
      sb[0] = uint8_t(fr * 128 + ((i == 0 || i == 6 || i == 11) ? 0x1F : 0x7F));
      sb[1] = uint8_t(0xF0 + i);
      sb[2] = 0xFF;
      std::memcpy(sb + 3, (i == 4 || i == 10) ? kNoInfo : tc, 5);
    }
    // The 3 id bytes and six 8-byte sync blocks end at byte 51; the fill completes the 80.
    std::memset(b + 51, 0xFF, 29);
  }

  // VAUX blocks: 45 packs, the source and source-control packs at 0/1 (odd
  // sequences) or 39/40 (even sequences).
  const uint8_t vs[5] = {0x60, 0xFF, 0xFF, uint8_t(0xC0 + dsf * 32 + stype), 0x7F};
  static const uint8_t kVsc[5] = {0x61, 0x3F, 0xCA, 0xFC, 0xFF};
  const int vsPack = odd ? 0 : 39;
  for (int n = 0; n < 3; ++n) {
    b = seq + 240 + 80 * n;
    b[0] = 0x5F;
    b[1] = id1;
    b[2] = uint8_t(n);
    std::memset(b + 3, 0xFF, 77);
    for (int p = 0; p < 15; ++p) {
      const int pack = 15 * n + p;
      // Pack 39 is 15 * 2 + 9, so it lands in the third block at byte 3 + 5 * 9 = 48.
      if (pack == vsPack) std::memcpy(b + 3 + 5 * p, vs, 5);
      if (pack == vsPack + 1) std::memcpy(b + 3 + 5 * p, kVsc, 5);
    }
  }

  // Audio blocks: one AAUX pack each, silent samples.
  const uint8_t as[5] = {0x50, uint8_t(0x54 + dsf * 4), 0x10, uint8_t(0xC3 + dsf * 32), 0xC0};
  static const uint8_t kAsc[5] = {0x51, 0x3C, 0xCF, 0xF8, 0xFF};
  const int asBlock = odd ? 0 : 3;
  for (int n = 0; n < 9; ++n) {
    b = seq + 480 + 1280 * n;
    b[0] = 0x7F;
    b[1] = id1;
    b[2] = uint8_t(n);
    if (n == asBlock)
      std::memcpy(b + 3, as, 5);
    else if (n == asBlock + 1)
      std::memcpy(b + 3, kAsc, 5);
    else
      std::memset(b + 3, 0xFF, 5);
    std::memset(b + 8, 0x00, 72);
  }
}

void writeEmptyVideoBlock(uint8_t* block, int c, int s, int blockNumber) {
  std::memset(block, 0, 80);
  block[0] = 0x9F;
  block[1] = difIdByte1(s, c);
  block[2] = uint8_t(blockNumber);
  block[3] = 0x01;
  // The first seven DCT blocks start 10 bytes apart, from 4 to 64, but the last starts at 72. The
  // low four bits of 0x06 are the end-of-block code 0110.
  for (int b = 0; b < 8; ++b) block[(b < 7 ? 4 + 10 * b : 72) + 1] = 0x06;  // class 0, end of block
}

// The five blocks of a segment are scattered over the frame, so each position comes from the
// location table; frame must point at the start of the whole frame.
void writeEmptySegment(uint8_t* frame, int formatIndex, int c, int a, int k) {
  for (int m = 0; m < 5; ++m) {
    const dv::DifLocation& loc = dv::difLocation(formatIndex, c, a, m, k);
    writeEmptyVideoBlock(frame + loc.offset, c, loc.sequence, loc.block);
  }
}

}  // namespace tsr::compress
