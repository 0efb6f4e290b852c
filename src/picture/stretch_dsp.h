// The stretch stage's row kernels: one table filled from the scalar entries
// (stretch.cpp, which define the bytes) and then by each instruction set the
// processor offers (x86/stretch_sse2.cpp, x86/stretch_avx2.cpp).  Every entry
// gives the scalar entry's bytes; the row passes in stretch.cpp put the steps
// together.  Pixel sizes are indexed [bytes per pixel - 3].
#pragma once

#include <cstdint>

namespace tsr::picture {

struct StretchDsp {
  // ---- Decode direction
  // Planar row (Y at 0.., Cr at byte width, Cb at byte 2 width, 16-bit, one
  // sample per pixel pair) to n B, G, R, 0 pixels; n a multiple of 8.
  void (*convert32)(uint8_t* out, const uint8_t* in, int width, int n);
  // Left-right mirror of n pixels (out != in).
  void (*mirror[2])(uint8_t* out, const uint8_t* in, int n);
  // Decode sharpen: ends copied, clamp((18 p[i] - p[i-1] - p[i+1]) >> 4).
  void (*sharpenDecode[2])(uint8_t* out, const uint8_t* in, int n);
  // n coded pixels widened to width display pixels, 2 to 3 (FormatIndex 1)
  // or 3 to 4: 32 to 32 bits, 24 to 24 bits, and 32 to 24 bits (scratch: a
  // line buffer the entry may widen into first).
  void (*widen32)(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex);
  void (*widen24)(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex);
  void (*widen32to24)(uint8_t* out, uint8_t* scratch, const uint8_t* in, int n, int width, int formatIndex);
  // n 32-bit pixels to 24 bits; the same mirrored (scratch as above).
  void (*pack24)(uint8_t* out, const uint8_t* in, int n);
  void (*mirrorTo24)(uint8_t* out, uint8_t* scratch, const uint8_t* in, int n);
  // convert32, mirror (when asked) and sharpenDecode of a row of n >= 34
  // pixels in one pass (planes and scratch: line buffers).  Null where the
  // instruction set has none: the row pass then takes the steps one by one.
  void (*convertSharpen)(uint8_t* out, uint8_t* planes, uint8_t* scratch, const uint8_t* in, int width, int n,
                         bool mirror);
  // 24-bit Blue rows go through 32-bit line buffers (so that the vector
  // entries serve them too; B, G, R come out the same).
  bool rows24Through32;

  // ---- Encode direction
  // Encode sharpen: two pixels at each end copied, clamp((10 p[i] - p[i-1] - p[i+1]) >> 3).
  void (*sharpenEncode[2])(uint8_t* out, const uint8_t* in, int n);
  // n display pixels to c coded pixels: 3 to 2 (FormatIndex 1) or 4 to 3.
  void (*narrow[2])(uint8_t* out, const uint8_t* in, int n, int c, int formatIndex);

  // ---- YUY2 rows (decode direction)
  // Mirror of n pixel pairs, each pair's luma bytes exchanged (out != in).
  void (*mirrorPairs)(uint8_t* out, const uint8_t* in, int n);
  // n input pairs widened until outPairs pairs are written.
  void (*widenPairs)(uint8_t* out, const uint8_t* in, int n, int outPairs, int formatIndex);
};

// Fills dsp for the instruction sets in cpuFlags (platform/cpu.h).
void stretchDspInit(StretchDsp& dsp, unsigned cpuFlags);
// The process's table, for platform::cpuFlags().
const StretchDsp& stretchDsp();

namespace stretch {
void initSse2(StretchDsp& dsp);
void initAvx2(StretchDsp& dsp);
// SSE2 entries the AVX2 ones take for rows too short for them.
void sharpenDecodeRow24Sse2(uint8_t* out, const uint8_t* in, int n);
void sharpenDecodeRow32Sse2(uint8_t* out, const uint8_t* in, int n);
template <int BPP>
void sharpenEncodeRowSse2(uint8_t* out, const uint8_t* in, int n);
// Narrowing from output pixel j and input pixel p on, SSE2 from the row's start.
template <int BPP>
void narrowRowSse2From(uint8_t* out, const uint8_t* in, int n, int c, int formatIndex, int j, int p);
}  // namespace stretch

}  // namespace tsr::picture
