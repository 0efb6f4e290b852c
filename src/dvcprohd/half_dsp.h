// Internal to the DVCPRO HD core: the kernels of the half-resolution decoder,
// one table (HalfDsp, at the end) filled from the scalar entries (half.cpp)
// and then by each instruction set the processor offers (x86/half_sse2.cpp,
// x86/half_avx2.cpp).
//
// The scalar writer (one pixel at a time, every block through the full inverse
// DCT) is the reference; the vector forms give the same bytes.
#pragma once

#include <cstdint>

namespace tsr::dv {
struct SegmentDecoder;
struct HalfDsp;
}

namespace tsr::dv::half {

// Instruction set levels of the half decoder's kernels: the sets each getter
// below answers for.
enum Level : int { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// Each kernel below exists at every level; the getters answer nullptr for a
// level this build does not have.  At kScalar they are the plain references
// the vector forms are held to.

// Inverse DCT with the bits of inverseDctScalar that skips the row transforms
// of all-zero coefficient rows (their results are the rows' rounding
// constants).  The block is 16-byte aligned.
using BlockKernel = void (*)(int16_t* block);
BlockKernel sparseInverseDct(int lvl);
// Two blocks through sparseInverseDct(lvl), at AVX2 both at once (the full
// decoder's pair transform, which gives the same bits).
using BlockPairKernel = void (*)(int16_t* a, int16_t* b);
BlockPairKernel pairInverseDct(int lvl);

// The finished pixels of a luma block pair (blocks l and l + 1 of a macroblock,
// l even, which share the chroma block halves cr and cb): units[b][i][j] is the
// sample P(2i, j) of block l + b as one 32-bit unit.  RGB: bytes B, G, R, 0.
// YUY2: bytes Y, Cb, Y, Cr (a pixel pair).  Inputs are inverse DCT outputs.
using UnitKernel = void (*)(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb,
                            uint32_t units[2][4][4]);
UnitKernel pairUnits(int lvl, bool yuy2);

// Expansion patterns of a block row's four units along the output row.
enum Pattern : int { k1111, k2121, k2222, k3333, k3233, k2122, kPatterns };
// The writer of a set for bytesPerPixel (2, 3 or 4) and pattern, from the
// set's arrays by depth; null for any other depth or pattern.
template <class Writer>
Writer writerOf(const Writer (&by2)[kPatterns], const Writer (&by3)[kPatterns], const Writer (&by4)[kPatterns],
                int bytesPerPixel, int pattern) {
  if (pattern < 0 || pattern >= kPatterns) return nullptr;
  switch (bytesPerPixel) {
    case 2: return by2[pattern];
    case 3: return by3[pattern];
    case 4: return by4[pattern];
    default: return nullptr;
  }
}
// Writes one block's rows: for each i, the four units[i] repeated by the
// pattern, then the last unit again, fill n output pixels at rows[i][0] and
// rows[i][1] (either may be null), which point at the block's first column.
// The writer is chosen by bytes per pixel: 2 (YUY2: a unit is a pixel pair;
// swap exchanges its chroma bytes, for runs that start on an odd column), 3 or
// 4 (the fourth byte of each pixel is left as it was).  n is 1 to 16 pixels
// (32 for YUY2).
using BlockWriter = void (*)(uint8_t* const rows[4][2], const uint32_t units[4][4], int n, bool swap);
BlockWriter blockWriter(int lvl, int bytesPerPixel, int pattern);

// The pixels of a luma block pair (as pairUnits) written by the pattern (as
// blockWriter) in one pass: block b's row pair i goes to dst[b] + i * rowStep
// and, when pairStep is not 0, also to pairStep bytes further on; n[b]
// pixels, swap[b] as for blockWriter.  A block whose dst is null is skipped.
using PairWriter = void (*)(const int16_t* y0, const int16_t* y1, const int16_t* cr, const int16_t* cb,
                            uint8_t* const dst[2], long rowStep, long pairStep, const int n[2], const bool swap[2]);
PairWriter pairWriter(int lvl, int bytesPerPixel, int pattern);

// The same from coefficient blocks: the four blocks through the inverse DCT
// (as sparseInverseDct(lvl) gives them), written as PairWriter writes them,
// and left cleared (all 64 elements 0).  The blocks are 16-byte aligned.
using TransformPairWriter = void (*)(int16_t* y0, int16_t* y1, int16_t* cr, int16_t* cb, uint8_t* const dst[2],
                                     long rowStep, long pairStep, const int n[2], const bool swap[2]);
TransformPairWriter transformPairWriter(int lvl, int bytesPerPixel, int pattern);

// The same for a block pair whose four blocks (Y0, Y1, Cr, Cb) hold only
// their DC, given as their element 0 before the transform (which is then
// not needed).
using FlatPairWriter = void (*)(const int16_t dc[4], uint8_t* const dst[2], long rowStep, long pairStep,
                                const int n[2], const bool swap[2]);
FlatPairWriter flatPairWriter(int lvl, int bytesPerPixel, int pattern);

// Both block pairs of a macroblock whose eight blocks hold only their DC, as
// two FlatPairWriter calls on the same columns: pair p (dc[4 p .. 4 p + 3]:
// Y 2p, Y 2p + 1, Cr p, Cb p) to dst[p][0] and dst[p][1], with n and swap
// for both pairs.
using FlatMacroblockWriter = void (*)(const int16_t dc[8], uint8_t* const dst[2][2], long rowStep, long pairStep,
                                      const int n[2], const bool swap[2]);
FlatMacroblockWriter flatMacroblockWriter(int lvl, int bytesPerPixel, int pattern);

// Where the half decoder finds a segment's macroblocks: for m = 0..4 the
// VideoDifBlock's offset in the frame and the macroblock's picture position,
// as difLocation and picturePosition give them, side by side for the segment.
struct MacroblockSource {
  uint32_t offset;
  int16_t x, y;
};
const MacroblockSource* segmentSources(int formatIndex, int c, int a, int k);

// Block b's area in a VideoDifBlock: 10 bytes at 4 + 10 b for blocks 0..5, 8
// bytes at 64 and 72 for blocks 6 and 7; each a 12-bit header (DC 9 bits,
// mode, class) first, then the AC bits: 68 of them (bytes 1..9 after the
// first 4 bits of byte 1) or 52 (bytes 1..7).
constexpr int blockArea(int b) { return b < 6 ? 4 + 10 * b : 64 + 8 * (b - 6); }

// The DCs of a VideoDifBlock's eight blocks (each header's first 9 bits,
// signed, times 4) into element 0 of blk + 64 b; returns the blocks whose AC
// bits start with the end of block code, 0110 (bit b for block b).
using HeaderKernel = unsigned (*)(const uint8_t* dif, int16_t* blk);
unsigned headersScalar(const uint8_t* dif, int16_t* blk);

// Reads the five macroblocks of segment (c, a, k) into the decoder's cleared
// coefficient blocks as the half decoder does (each block from its own area,
// in one pass): the coefficients and DCT modes of readBlockHeader followed by
// decodeBlockFast on every block.  Returns a mask with bit 8 m + b set for
// each block that no code wrote to (its elements 1..63 stay zero).  The
// headers are read by the table's header kernel.
uint64_t readSegmentBlocks(SegmentDecoder& d, const uint8_t* frame, int formatIndex, int c, int a, int k);

// The vector forms of one instruction set (nullptr when not built).
namespace sse2 {
HeaderKernel headers();
BlockKernel sparseInverseDct();
UnitKernel pairUnits(bool yuy2);
BlockWriter blockWriter(int bytesPerPixel, int pattern);
PairWriter pairWriter(int bytesPerPixel, int pattern);
FlatPairWriter flatPairWriter(int bytesPerPixel, int pattern);
}  // namespace sse2
// AVX2 has its own pair writer, pair writer on coefficient blocks (with the
// inverse DCT in registers), DC-only pair writer (for 32-bit pixels at 1280 ->
// 960, else SSE2's) and DC-only macroblock writer; its other kernels are those
// of SSE2.
namespace avx2 {
bool built();
PairWriter pairWriter(int bytesPerPixel, int pattern);
TransformPairWriter transformPairWriter(int bytesPerPixel, int pattern);
FlatPairWriter flatPairWriter(int bytesPerPixel, int pattern);
FlatMacroblockWriter flatMacroblockWriter(int bytesPerPixel, int pattern);
}  // namespace avx2

// The RGB pixels P(r, 0..3) (B, G, R) of one luma block row pair (r even) with
// its chroma half, from inverse DCT outputs.
using RowRgbKernel = void (*)(const int16_t* y, const int16_t* cr, const int16_t* cb, int r, uint8_t out[4][3]);
void rowRgbScalar(const int16_t* y, const int16_t* cr, const int16_t* cb, int r, uint8_t out[4][3]);
RowRgbKernel rowRgb(int lvl);
namespace sse2 {
RowRgbKernel rowRgb();
}

// The kernels of one pixel form and repeat pattern, looked up once per segment.
struct Kernels {
  BlockKernel transform;
  BlockPairKernel transformPair;
  UnitKernel units;
  BlockWriter writer;                   // of the target's pixel form and repeat pattern
  PairWriter pair;                      // the same
  TransformPairWriter transformWrite;   // the same
  FlatPairWriter flat;                  // the same
  FlatMacroblockWriter flatMacroblock;  // the same
  RowRgbKernel rowRgb;                  // where a block takes the scalar writer's way
};

// Fills the forms' kernels with those of one level (the getters above).
void fillForms(Kernels forms[3][kPatterns], int lvl);
// What each instruction set puts into the table.
void initSse2(HalfDsp& dsp);
void initAvx2(HalfDsp& dsp);

}  // namespace tsr::dv::half

namespace tsr::dv {

struct HalfDsp {
  // The kernels of each pixel form ([bytes per pixel - 2]: YUY2, 24-bit,
  // 32-bit) and repeat pattern (patterns other than k1111 only at scale 1).
  half::Kernels forms[3][half::kPatterns];
  // The reading of a macroblock's block headers (readSegmentBlocks).
  half::HeaderKernel headers;
  // Set by the instruction sets: a segment is read in one pass and written
  // through the kernels above.  Else every block goes through the shared block
  // decoder, the full inverse DCT and the scalar writer (the reference).
  bool vector;
};

// Fills dsp for the instruction sets in cpuFlags (platform/cpu.h).
void halfDspInit(HalfDsp& dsp, unsigned cpuFlags);
// The process's table, for platform::cpuFlags().
const HalfDsp& halfDsp();

}  // namespace tsr::dv
