// The proxy scaler's kernels (the Red level's picture into the host's bitmap):
// one table of row kernels filled from the scalar entries (proxy_scaler.cpp)
// and then by each instruction set the processor offers (x86/proxy_sse2.cpp,
// x86/proxy_avx2.cpp).  Every entry gives the scalar entry's bytes.
//
// An output row depends only on the source rows it is made from, so the vector
// levels make each distinct row once: nearest neighbour copies a row that repeats
// the one before it, and bilinear keeps the horizontally filtered source rows
// (output order, mirrored for rotate180) and blends two of them per output row.
// Pixels are read as 4 bytes at a time; `wide` says the source row may be read one
// byte past its last pixel: every row but the last (the caller's buffer may end with
// the last row's last pixel, whatever the pitch of the rows before it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tsr::picture {
namespace proxy {

// What every scaling method needs of one call.
struct ScaleJob {
  uint8_t* destination;
  const uint8_t* source;
  int dstWidth, H, srcWidth, srcHeight;
  int dstBpp, sbpp;
  size_t dstPitch, srcPitch;
  bool rotate180, flipRows;
  uint8_t* outRow(int r) const { return destination + size_t(flipRows ? H - 1 - r : r) * dstPitch; }
};

// Bilinear.  The horizontal filter of a source row, position by position, with
// the offsets and fractions worked out once per call: t = a + (((b - a) * fx) >> 7)
// never leaves 0..255 nor the 16-bit range, so it is kept as bytes.
constexpr int kBilinearMaxWidth = 720;  // bilinear outputs are narrower than this
struct BilinearPlan {
  int32_t offA[kBilinearMaxWidth + 8], offB[kBilinearMaxWidth + 8];
  int32_t fx[kBilinearMaxWidth + 8];  // fraction in both 16-bit halves
};

inline uint32_t load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace proxy

struct ProxyDsp {
  // Nearest neighbour: output position p takes source pixel ((i * xStep) >> shift),
  // i = p, or dstWidth - 1 - p when mirrored.
  void (*nearestRow)(uint8_t* out, const uint8_t* src, const proxy::ScaleJob& j, int64_t xStep, int shift, bool wide);
  // Bilinear, the horizontal filter of a source row: n positions of bpp bytes
  // (the output row has 32 bytes of room past its end).
  void (*horizontal)(uint8_t* out, const uint8_t* src, const proxy::BilinearPlan& plan, int bpp, int n, bool wide);
  // Bilinear, two filtered rows blended: out = t + (((b - t) * fy) >> 7), n bytes.
  void (*vertical)(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy, size_t n);
  // Set by the instruction sets: the scaler makes each distinct row once with
  // the row kernels above.  Without them the reference works out each output
  // pixel on its own.
  bool rows;
};

// Fills dsp for the instruction sets in cpuFlags (platform/cpu.h).
void proxyDspInit(ProxyDsp& dsp, unsigned cpuFlags);
// The process's table, for platform::cpuFlags().
const ProxyDsp& proxyDsp();

namespace proxy {
// The scalar row kernels from position (byte) `from` on: the vector entries
// finish their rows with them.
void nearestRowScalar(uint8_t* out, const uint8_t* src, const ScaleJob& j, int64_t xStep, int shift, int from);
void horizontalScalar(uint8_t* out, const uint8_t* src, const BilinearPlan& plan, int bpp, int from, int to);
void verticalScalar(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy, size_t from, size_t n);

void initSse2(ProxyDsp& dsp);
void initAvx2(ProxyDsp& dsp);
// SSE2's vertical blend, which the AVX2 one takes for short rows.
void verticalSse2(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy, size_t n);
}  // namespace proxy

}  // namespace tsr::picture
