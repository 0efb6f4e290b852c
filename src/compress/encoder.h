// Tessaron frame encoder internals: the per-worker segment encoders, the
// non-video DIF blocks, the subcode timecode and the channel-pair toggle of
// 720-line frames.  Used by the encoder's own files and its tests.
#pragma once

#include <cstdint>

#include "dvcprohd/dvcprohd.h"

namespace tsr::compress {

// ---- Forward DCT tables ------------------------------------------------------
struct FdctTables {
  int16_t k[8][8];  // row-pass coefficients K(u, x)
};
const FdctTables& fdctTables();
// K(u, x) = trunc(2048 c(u) / 2 cos((2x + 1) u pi / 16)); every entry is +- one of the
// truncated cosines below, so the table follows from them by symmetry.
constexpr int16_t fdctCoefficient(int u, int x) {
  constexpr int16_t base[9] = {1024, 1004, 946, 851, 724, 568, 391, 199, 0};
  if (u == 0) return 724;
  int k = ((2 * x + 1) * u) % 32;
  if (k > 16) k = 32 - k;
  return k > 8 ? int16_t(-base[16 - k]) : base[k];
}

// ---- DIF block IDs -------------------------------------------------------------
// FSC * 8 + FSP * 4 of channel c: (0,1), (1,1), (0,0), (1,0) for channels 0..3.
inline int channelFlags(int c) {
  static const uint8_t f[4] = {0x04, 0x0C, 0x00, 0x08};
  return f[c & 3];
}
// Byte 1 of every DIF block ID of sequence s of channel c.
inline uint8_t difIdByte1(int s, int c) { return uint8_t(s * 16 + channelFlags(c) + 3); }
// Byte offset of video DIF block b (0..134) within its DIF sequence.
inline int videoBlockOffset(int b) { return 560 + 1280 * (b / 15) + 80 * (b % 15); }

// Channel base of channel c in a frame of formatIndex.
int channelBase(int formatIndex, int c);
// DIF sequences the frame holds per channel (10 or 12) and those carrying video
// of channel c (the encoder addresses; FormatIndex 3 channels 1..3 lack row 11).
int difSequencesInFrame(int formatIndex);

// ---- Timecode and channel pairs --------------------------------------------------
struct EncoderTimecode {
  uint8_t hoursTens = 0, hoursUnits = 0, minutesTens = 0, minutesUnits = 0;
  uint8_t secondsTens = 0, secondsUnits = 0, framesTens = 0, framesUnits = 0;
};
EncoderTimecode& encoderTimecode();
int& channelPairToggle();
void advanceTimecode(int formatIndex);

// The 15 non-video DIF blocks (header, 2 subcode, 3 VAUX, 9 audio) of DIF
// sequence s of channel c, in the 12000 bytes at sequenceStart.
void writeNonVideoBlocks(uint8_t* sequenceStart, int c, int s, int formatIndex);

// A video DIF block holding an empty macroblock: ID, QNO 1, eight class-0 blocks
// with DC 0 (mid grey) and the end-of-block code, all other bits zero.
void writeEmptyVideoBlock(uint8_t* block, int c, int s, int blockNumber);
// The five video DIF blocks of segment (c, a, k) as empty macroblocks.
void writeEmptySegment(uint8_t* frame, int formatIndex, int c, int a, int k);

// ---- Segment encoder -----------------------------------------------------------------
// Largest class whose step is defined, by QNO 0..15 (0 is never used).
extern const uint8_t StartClass[16];
int chooseClass(int q, int maxAC);

struct SegmentEncoder {
  SegmentEncoder();
  ~SegmentEncoder();
  SegmentEncoder(const SegmentEncoder&) = delete;
  SegmentEncoder& operator=(const SegmentEncoder&) = delete;

  // Picture description (prepare).
  int flip = 0, width = 0, height = 0, bytesPerPixel = 3, formatIndex = 1, fullQuality = 1;
  // QNO of macroblock positions 0..4 of the last segment this worker encoded.
  int carriedQno[5] = {1, 1, 1, 1, 1};

  // Coefficient buffer: 5 x 8 x 64, block (m, b) at element (8m + b) * 64; cut
  // 16-byte aligned out of a raw allocation made on first use.
  void* rawCoefficients = nullptr;
  int16_t* coefficients = nullptr;
  alignas(16) int16_t levels[64] = {};
  dv::SegmentBitBuffers bits;  // 0..4: overflow of macroblocks 0..4 (allocated; see spill)
  // Bit buffers refused storage since the frame encoder last took the count:
  // one message each, which the compression handler shows.
  int refusedBuffers = 0;
  // Overflow of macroblocks 0..4 (8192 bits each) as the bit distribution
  // collects it, left-aligned, with room for two zero words after the last bit.
  uint32_t spill[5][8192 / 32 + 3] = {};
  // Codes of every block of the segment (end of block included), left-aligned.
  uint32_t codes[5][8][33] = {};
  int codeBits[5][8] = {};
  int cls[5][8] = {};
  int lastCoded[5][8] = {};  // scan position of the last coded level (0: none)
  int cut[5][8] = {};        // scan positions from here on are not coded (64: all)

  // Per-segment working values.
  int16_t maxAC[5][8] = {};
  int16_t maxMB[5] = {};
  int qno[5] = {};
  // Estimated bits of macroblock m at q = 1..15 (-1: not yet computed this segment).
  int mbBits[5][16] = {};
  // Estimated bits of block (m, b) by reciprocal step (a block's estimate depends
  // on nothing else; several QNO and class pairs share a step), by the step's
  // index among the 19 values 128 / step takes; scKnown marks those computed.
  int16_t scBits[5][8][19] = {};
  uint32_t scKnown[5][8] = {};
  // Weighted values of the blocks in scan order, made on a block's first
  // estimate or coding in the segment (scanned marks those made).
  alignas(16) int16_t scanValues[5][8][64] = {};
  uint8_t scanned[5] = {};
};

// Worker slot 0..7, process-wide.
SegmentEncoder& segmentEncoder(int slot);
// Restores every slot's carried QNOs (1) and fullQuality (1), the timecode
// (00:00:00:00) and the channel-pair toggle (0): the state at library load.
void resetEncoderState();

void prepare(SegmentEncoder& e, int flip, int height, int width, int bytesPerPixel,
             int formatIndex, int fullQuality);
void encodeSegment(SegmentEncoder& e, int c, int a, int k, uint8_t* frame, const uint8_t* picture);

// encodeSegment in its three stages, which a frame's workers may run for
// different segments at once, each segment in an encoder of its own:
// - beginSegment: the bit buffers and the loading of the pixels (depends on the
//   picture only); false when storage could not be had, and the segment is then
//   written empty and not coded;
// - codeSegment: QNO choice, coding and fitting, from and into carriedQno (the
//   only state one segment hands to the next);
// - writeSegment: the five video DIF blocks from the segment's codes.
bool beginSegment(SegmentEncoder& e, int c, int a, int k, const uint8_t* picture);
void codeSegment(SegmentEncoder& e);
void writeSegment(SegmentEncoder& e, int c, int a, int k, uint8_t* frame);
// Makes the storage a segment needs (done by the first segment otherwise).
void reserveStorage(SegmentEncoder& e);
// Asks the cache for the pixels of segment (c, a, k), read by the next load.
void prefetchSegment(const SegmentEncoder& e, int c, int a, int k, const uint8_t* picture);

// Steps of encodeSegment, exposed for tests.
// Pixels to weighted coefficients of the five macroblocks, maxAC and maxMB; false
// when the coefficient buffer could not be allocated.
bool loadSegment(SegmentEncoder& e, int c, int a, int k, const uint8_t* picture);
int estimateSegmentBits(SegmentEncoder& e, const int qnos[5]);
void chooseQnos(SegmentEncoder& e);

}  // namespace tsr::compress
