// The segment encoder's kernels, one table filled from the scalar entries
// (segment_encoder.cpp, the reference) and then by each instruction set the
// processor offers (x86/segment_sse2.cpp, x86/segment_avx2.cpp).  Every entry
// gives the scalar entry's bits.
//
// The QNO search estimates and codes blocks some 400,000 times a frame, where
// a call through a pointer per block would cost measurable time: the encoder
// calls the whole-segment entries, and inside one of them every per-block
// step is inlined (compress/segment_kernels.h, compiled once per set).  The
// per-block entries are those same steps one at a time, for checkasm and the
// benchmarks.
#pragma once

#include <cstdint>

namespace tsr::compress {

struct SegmentEncoder;

struct SegmentDsp {
  // ---- What the encoder calls, a block pair or a segment at a time.
  // 16 pixels of 8 rows (rows[i] points at the first pixel of row i; B, G, R
  // bytes bpp apart) to the weighted coefficients of the two luma blocks they
  // hold (y0: pixels 0..7, y1: 8..15) and of their Cr and Cb blocks (one
  // chroma sample per pixel pair), with the largest |AC| of y0, y1, cr and cb.
  // Blocks 16-byte aligned.
  void (*pairCoefficients)(const uint8_t* const rows[8], int bpp, const int16_t* recipLuma, const int16_t* recipChroma,
                           int16_t* y0, int16_t* y1, int16_t* cr, int16_t* cb, int16_t maxAC[4]);
  // The QNO search of a loaded segment: e.qno, and e.carriedQno for the next.
  void (*chooseQnos)(SegmentEncoder& e);
  // The QNO search, then the codes of every block, fitted into the segment's
  // 2560 AC bits.
  void (*codeSegment)(SegmentEncoder& e);
  // Estimated bits of a loaded segment at qnos, as the QNO search counts them.
  int (*segmentBits)(SegmentEncoder& e, const int qnos[5]);

  // ---- The per-block steps the entries above inline.  Every block of
  // 64 values they read or write is 16-byte aligned.
  // Eight pixels to eight luma samples and the four Cr and Cb samples of their pairs.
  void (*convertLine)(const uint8_t* px, int bpp, int16_t* y, int16_t* cr, int16_t* cb);
  // Weights the AC elements of a transformed block in place:
  // mulhi(coefficient << 5, recip); returns the largest |weighted value|.
  int16_t (*weightBlock)(int16_t* blk, const int16_t* recip);
  // Levels (v * sc + 64) >> 7 in 16 bits of a block's weighted values (raster
  // order; of their magnitudes when magnitude is set); returns the mask, in
  // scan positions, of the AC levels not zero.
  uint64_t (*quantise)(const int16_t* w, int sc, bool magnitude, int16_t* levels);
  // A block's weighted values from raster to zigzag scan order (element 0 stays).
  void (*scanOrder)(const int16_t* raster, int16_t* scan);
  // Estimated bits of a block (its codes and end of block) at reciprocal step
  // sc from its weighted values in scan order, as the QNO search counts them.
  int (*blockBits)(const int16_t* scan, int sc);
  // The codes of a block (every level, then the end of block) at reciprocal
  // step sc from its weighted values in scan order, left-aligned into words;
  // returns their bits.
  int (*codeBlock)(const int16_t* scan, int sc, uint32_t words[33]);
};

// Fills dsp for the instruction sets in cpuFlags (platform/cpu.h).
void segmentDspInit(SegmentDsp& dsp, unsigned cpuFlags);
namespace segment {
extern SegmentDsp gDsp;
}
// The process's table, for platform::cpuFlags().
inline const SegmentDsp& segmentDsp() { return segment::gDsp; }

// floor(65536 / weight) of weighting table 0..3 (as dv::WeightTables), 16-byte aligned.
const int16_t* reciprocalWeights(int table);

namespace segment {
// What each instruction set puts into the table.
void initSse2(SegmentDsp& dsp);
void initAvx2(SegmentDsp& dsp);
}  // namespace segment

}  // namespace tsr::compress
