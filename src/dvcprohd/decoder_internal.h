// Internal to the DVCPRO HD core: the per-worker segment decoder state and the
// placement helpers shared by the full-quality and half-resolution decoders.
#pragma once

#include <cstdint>

#include "dvcprohd/dvcprohd.h"

namespace tsr::dv {

constexpr int kSegmentBlocks = 40;  // 5 macroblocks x 8 DCT blocks
// A segment's leftover bits fit in 2400 bits (5 macroblocks of 512 AC bits, at
// least 32 of them taken by the blocks' end-of-block codes); two words spare.
constexpr int kLeftoverWords = 40;

// One per worker slot; cache-line aligned so that slots decoding side by side
// never write into a line another slot reads.
struct alignas(64) SegmentDecoder {
  SegmentDecoder() = default;
  ~SegmentDecoder();
  SegmentDecoder(const SegmentDecoder&) = delete;
  SegmentDecoder& operator=(const SegmentDecoder&) = delete;

  // Current block and macroblock.
  int step = 0;
  int qno = 0;
  int dctMode = 0;
  int16_t cls = 0;

  // Per block of the segment (index 8m + b).  The full decoder keeps pending,
  // pendingLength, resume and quant only for the blocks its first pass leaves
  // unfinished; its later passes read no others.
  uint16_t pending[kSegmentBlocks] = {};        // left-aligned partial code
  uint16_t pendingLength[kSegmentBlocks] = {};  // 0..15
  uint16_t resume[kSegmentBlocks] = {};         // 0 finished, else scan position to resume at
  int savedStep[kSegmentBlocks] = {};
  // The full decoder's dequantisation row of each block (step x weight in scan
  // order), kept for its later passes.
  const int32_t* quant[kSegmentBlocks] = {};
  // Blocks (bit 8m + b) the last decodeSegmentCoefficients found without AC
  // coefficients (end of block first): their transform is uniform along rows.
  uint64_t dcOnlyBlocks = 0;
  uint8_t dctModes[5] = {};

  // Output settings of the frame.
  int flip = 0;
  int bitsPerPixel = 32;
  int scale = 1;
  int fullWidth = 0;

  int16_t* coefficients = nullptr;  // 40 blocks of 64, 16-byte aligned
  // Blocks (bit 8m + b) whose elements 1..63 may not all be zero: the half
  // decoder clears only these before reading a segment.  Every other user of
  // the coefficients clears them itself and leaves all bits set.
  uint64_t dirtyBlocks = ~uint64_t(0);
  void* raw = nullptr;
  // Leftover bit strings, most significant bit first in 64-bit words: the
  // macroblocks' leftovers one after another, and the segment's unread rest
  // gathered for the last pass.
  uint64_t* leftover = nullptr;  // kLeftoverWords
  uint64_t* gathered = nullptr;  // kLeftoverWords

  int16_t* block(int m, int b) { return coefficients + (8 * m + b) * 64; }
  bool ensureCoefficients();  // false when it cannot be allocated (tried again next time)
  bool ensureLeftovers();     // the same for the leftover strings
};

// Output geometry for one call.
struct OutputTarget {
  uint8_t* base;
  int width, height;
  int bytesPerPixel;  // 2 for YUY2
  long stride;
  bool yuy2;
  bool flip;
  int scale;
  int formatIndex;
};
OutputTarget makeTarget(const SegmentDecoder& d, uint8_t* output, int width, int height, bool yuy2,
                        int formatIndex);

// Reads the DC, mode and class of block b of a macroblock's VideoDifBlock into
// the block's element 0 and returns the block's second byte.
const uint8_t* readBlockHeader(SegmentDecoder& d, const uint8_t* dif, int m, int b);

// The three passes of coefficient decoding of one segment into the decoder's
// coefficient blocks (dequantised, before the inverse DCT).  false when the
// decoder's buffers are unavailable.
bool decodeSegmentCoefficients(SegmentDecoder& d, int c, int a, int k, const uint8_t* frame, int formatIndex);
// Inverse DCT (when transform is set) and placement of macroblock m.
void placeMacroblock(const OutputTarget& t, SegmentDecoder& d, int m, PicturePosition pos, bool transform);

// YUV -> RGB of one reduced-size pixel from its luma average and chroma:
// Y' = (29 L >> 5) + 112 in 16 bits; B and R from 32-bit multiply-adds; G from
// two partial sums each saturated to 16 bits.
inline int16_t sat16i(int v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int16_t reducedLuma(int16_t L) {
  return static_cast<int16_t>(static_cast<int16_t>(static_cast<int16_t>(29 * L) >> 5) + 112);
}
inline void storeRgb(uint8_t* px, int16_t L, int16_t cr, int16_t cb) {
  const int yp = reducedLuma(L);
  px[0] = clampByte((129 * cb + 75 * yp) >> 6);
  px[1] = clampByte(sat16i(sat16i(-25 * cb) + sat16i(75 * yp - 52 * cr)) >> 6);
  px[2] = clampByte((102 * cr + 75 * yp) >> 6);
}

}  // namespace tsr::dv
