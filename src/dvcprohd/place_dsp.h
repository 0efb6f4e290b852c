// Placement's kernels: the full decoder's transformed blocks at scale 1 into
// the output rows, one table filled from the scalar entries (place.cpp, the
// reference) and then by each instruction set the processor offers
// (x86/place_sse2.cpp, x86/place_avx2.cpp).  Every entry gives the scalar
// entry's bytes.
//
// The output forms, indexed by yuy2: planar rows (0: luma bytes at row + x,
// Cr and Cb as 16-bit samples at row + width + x and row + 2 width + x, one a
// pixel pair) or YUY2 (1: pixel pairs Y0 Cb Y1 Cr at row + 2 x).  Luma and
// chroma are inverse DCT outputs.
#pragma once

#include <cstdint>

namespace tsr::dv {

struct PlaceDsp {
  // Row r of a luma block, 8 pixels from column c0: y the block's row, vr and
  // vb its chroma half's row (4 samples).
  void (*row8[2])(uint8_t* row, int width, int c0, const int16_t* y, const int16_t* vr, const int16_t* vb);
  // Two side-by-side luma blocks with their chroma blocks (8 samples a row),
  // 16 pixels from column c0 in 8 rows, the first at row and each next one
  // step bytes on.
  void (*pair16[2])(uint8_t* row, long step, int width, int c0, const int16_t* y0, const int16_t* y1,
                    const int16_t* cr, const int16_t* cb);
  // pair16 of two luma blocks still to be transformed: y0 and y1 hold their
  // coefficients, which go through the inverse DCT of IdctDsp::pair (and are
  // left undefined); cr and cb are transformed already.  Null where the
  // instruction set has none: the decoder then transforms and places in two
  // steps.
  void (*transformPair16[2])(uint8_t* row, long step, int width, int c0, int16_t* y0, int16_t* y1,
                             const int16_t* cr, const int16_t* cb);
};

// Fills dsp for the instruction sets in cpuFlags (platform/cpu.h).
void placeDspInit(PlaceDsp& dsp, unsigned cpuFlags);
namespace place {
extern PlaceDsp gDsp;
}
// The process's table, for platform::cpuFlags() (inline: it is read per block pair).
inline const PlaceDsp& placeDsp() { return place::gDsp; }

// The scalar row of n pixels (1..8), which the entries are held to.
void placeRowScalar(bool yuy2, uint8_t* row, int width, int c0, int n, const int16_t* y, const int16_t* vr,
                    const int16_t* vb);

namespace place {
void initSse2(PlaceDsp& dsp);
void initAvx2(PlaceDsp& dsp);
}

}  // namespace tsr::dv
