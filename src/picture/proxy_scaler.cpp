// Scaling of a 24-bit proxy picture to the host's output bitmap (the Red
// level), nearest or bilinear, with the red fidelity mark: the reference, the
// rows made once through the kernel table, the scalar entries and the table's init.
#include "picture/proxy_scaler.h"

#include <algorithm>
#include <cstring>

#include "overlay/overlay.h"
#include "picture/pixel_pack.h"
#include "picture/proxy_dsp.h"
#include "platform/cpu.h"

namespace tsr::picture {

namespace proxy {

// Nearest neighbour: output position p takes source pixel ((i * xStep) >> shift),
// i = p, or dstWidth - 1 - p when mirrored; positions from `from` on.
void nearestRowScalar(uint8_t* out, const uint8_t* src, const ScaleJob& j, int64_t xStep, int shift, int from) {
  for (int p = from; p < j.dstWidth; ++p) {
    const int i = j.rotate180 ? j.dstWidth - 1 - p : p;
    const uint8_t* s = src + size_t((i * xStep) >> shift) * 3;
    uint8_t* o = out + size_t(p) * j.dstBpp;
    o[0] = s[0];
    o[1] = s[1];
    o[2] = s[2];
    if (j.dstBpp == 4) o[3] = 0;
  }
}

void horizontalScalar(uint8_t* out, const uint8_t* src, const BilinearPlan& plan, int bpp, int from, int to) {
  for (int p = from; p < to; ++p) {
    const uint8_t* a = src + plan.offA[p];
    const uint8_t* b = src + plan.offB[p];
    const int f = plan.fx[p] & 0xFFFF;
    uint8_t* o = out + size_t(p) * bpp;
    for (int c = 0; c < 3; ++c) o[c] = uint8_t(a[c] + (((b[c] - a[c]) * f) >> 7));
    if (bpp == 4) o[3] = 0;
  }
}


// out = t + (((b - t) * fy) >> 7), byte by byte.
void verticalScalar(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy, size_t from, size_t n) {
  for (size_t k = from; k < n; ++k) out[k] = uint8_t(t[k] + (((b[k] - t[k]) * fy) >> 7));
}

}  // namespace proxy

namespace {

using namespace proxy;

int16_t sat16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// One colour byte of the bilinear filter in 16-bit arithmetic with 7-bit fractions.
int lerp7(int a, int b, int f) {
  const int16_t diff = sat16(b - a);
  const int16_t product = int16_t(diff * f);  // low 16 bits of the product, as the SIMD multiply keeps
  return sat16(a + (product >> 7));
}

// The reference: each output pixel worked out on its own.
void scaleScalar(const ScaleJob& j, bool bilinear, int bitCount) {
  const int sbpp = j.sbpp, dstBpp = j.dstBpp, dstWidth = j.dstWidth, srcWidth = j.srcWidth;
  auto outPixel = [&](uint8_t* row, int i) { return row + size_t(j.rotate180 ? dstWidth - 1 - i : i) * dstBpp; };
  if (bilinear) {
    const int64_t yStep = (int64_t(j.srcHeight) << 7) / j.H;
    const int64_t xStep = (int64_t(srcWidth - 1) << 7) / dstWidth;
    for (int r = 0; r < j.H; ++r) {
      const int64_t yAcc = r * yStep;
      const int sy = int(yAcc >> 7), fy = int(yAcc & 127);
      const int sy2 = (sy + 1 >= j.srcHeight - 1) ? sy : sy + 1;
      const uint8_t* top = j.source + size_t(sy) * j.srcPitch;
      const uint8_t* low = j.source + size_t(sy2) * j.srcPitch;
      uint8_t* row = j.outRow(r);
      for (int i = 0; i < dstWidth; ++i) {
        const int64_t xAcc = i * xStep;
        const int sx = int(xAcc >> 7), fx = int(xAcc & 127);
        const int sx2 = std::min(sx + 1, srcWidth - 1);
        uint8_t* p = outPixel(row, i);
        for (int c = 0; c < 3; ++c) {
          const int t = lerp7(top[sx * sbpp + c], top[sx2 * sbpp + c], fx);
          const int b = lerp7(low[sx * sbpp + c], low[sx2 * sbpp + c], fx);
          p[c] = clampByte(lerp7(t, b, fy));
        }
        if (dstBpp == 4) p[3] = 0;
      }
    }
  } else {
    const int shift = bitCount == 24 ? 10 : 14;
    const int64_t yStep = (int64_t(j.srcHeight) << shift) / j.H;
    const int64_t xStep = (int64_t(srcWidth) << shift) / dstWidth;
    for (int r = 0; r < j.H; ++r) {
      const uint8_t* src = j.source + size_t((r * yStep) >> shift) * j.srcPitch;
      uint8_t* row = j.outRow(r);
      for (int i = 0; i < dstWidth; ++i) {
        const uint8_t* s = src + size_t((i * xStep) >> shift) * sbpp;
        uint8_t* p = outPixel(row, i);
        p[0] = s[0];
        p[1] = s[1];
        p[2] = s[2];
        if (dstBpp == 4) p[3] = 0;
      }
    }
  }
}


void nearestRowEntry(uint8_t* out, const uint8_t* src, const ScaleJob& j, int64_t xStep, int shift, bool) {
  nearestRowScalar(out, src, j, xStep, shift, 0);
}
void horizontalEntry(uint8_t* out, const uint8_t* src, const BilinearPlan& plan, int bpp, int n, bool) {
  horizontalScalar(out, src, plan, bpp, 0, n);
}
void verticalEntry(uint8_t* out, const uint8_t* t, const uint8_t* b, int fy, size_t n) {
  verticalScalar(out, t, b, fy, 0, n);
}
constexpr ProxyDsp kScalar = {&nearestRowEntry, &horizontalEntry, &verticalEntry, false};

void scaleNearestFast(const ScaleJob& j, int bitCount, const ProxyDsp& dsp) {
  const int shift = bitCount == 24 ? 10 : 14;
  const int64_t yStep = (int64_t(j.srcHeight) << shift) / j.H;
  const int64_t xStep = (int64_t(j.srcWidth) << shift) / j.dstWidth;
  const size_t rowBytes = size_t(j.dstWidth) * j.dstBpp;
  const uint8_t* previous = nullptr;
  int64_t previousSy = -1;
  for (int r = 0; r < j.H; ++r) {
    const int64_t sy = (r * yStep) >> shift;
    uint8_t* row = j.outRow(r);
    if (sy == previousSy) {
      std::memcpy(row, previous, rowBytes);
      continue;
    }
    const uint8_t* src = j.source + size_t(sy) * j.srcPitch;
    const bool wide = sy + 1 < j.srcHeight;
    dsp.nearestRow(row, src, j, xStep, shift, wide);
    previous = row;
    previousSy = sy;
  }
}


void scaleBilinearFast(const ScaleJob& j, const ProxyDsp& dsp) {
  const int n = j.dstWidth, bpp = j.dstBpp;
  BilinearPlan plan;
  const int64_t xStep = (int64_t(j.srcWidth - 1) << 7) / n;
  for (int p = 0; p < n; ++p) {
    const int i = j.rotate180 ? n - 1 - p : p;
    const int64_t xAcc = i * xStep;
    const int sx = int(xAcc >> 7), fx = int(xAcc & 127);
    plan.offA[p] = 3 * sx;
    plan.offB[p] = 3 * std::min(sx + 1, j.srcWidth - 1);
    plan.fx[p] = fx | (fx << 16);
  }
  // Two filtered source rows, with 32 bytes of room past the row for the kernels' wide stores.
  alignas(32) uint8_t rows[2][kBilinearMaxWidth * 4 + 32];
  int held[2] = {-1, -1};
  const size_t rowBytes = size_t(n) * bpp;
  auto filtered = [&](int sy, int keep) {
    for (int s = 0; s < 2; ++s)
      if (held[s] == sy) return s;
    const int s = keep == 0 ? 1 : keep == 1 ? 0 : (held[0] == -1 ? 0 : 1);
    const uint8_t* src = j.source + size_t(sy) * j.srcPitch;
    const bool wide = sy + 1 < j.srcHeight;
    dsp.horizontal(rows[s], src, plan, bpp, n, wide);
    held[s] = sy;
    return s;
  };

  const int64_t yStep = (int64_t(j.srcHeight) << 7) / j.H;
  for (int r = 0; r < j.H; ++r) {
    const int64_t yAcc = r * yStep;
    const int sy = int(yAcc >> 7), fy = int(yAcc & 127);
    const int sy2 = (sy + 1 >= j.srcHeight - 1) ? sy : sy + 1;
    // The lower row first when the upper one is not held, so the upper one does not push it out.
    int top, low;
    if (held[0] == sy || held[1] == sy) {
      top = filtered(sy, -1);
      low = filtered(sy2, top);
    } else {
      low = filtered(sy2, -1);
      top = sy2 == sy ? low : filtered(sy, low);
    }
    uint8_t* out = j.outRow(r);
    dsp.vertical(out, rows[top], rows[low], fy, rowBytes);
  }
}

}  // namespace

void proxyDspInit(ProxyDsp& dsp, unsigned cpuFlags) {
  dsp = kScalar;
#if TSR_X86
  if (cpuFlags & platform::kCpuSse2) proxy::initSse2(dsp);
#endif
#if TSR_X86_64
  if (cpuFlags & platform::kCpuAvx2) proxy::initAvx2(dsp);
#endif
}

namespace {
constinit ProxyDsp gDsp = kScalar;
void fillTable(unsigned flags) { proxyDspInit(gDsp, flags); }
[[maybe_unused]] const bool gFilled = platform::addKernelTable(&fillTable);
}  // namespace

const ProxyDsp& proxyDsp() { return gDsp; }

void proxyScaler(uint8_t* destination, const uint8_t* source, int dstWidth, int dstHeight, int srcWidth,
                 int srcHeight, int bitCount, int srcBytesPerPixel, bool rotate180, bool markFidelity) {
  if (!destination || !source || dstWidth <= 0 || dstHeight == 0 || srcWidth <= 0 || srcHeight <= 0) return;
  // Only RGB outputs show a proxy; other outputs are left as they are, without the
  // red mark, which would claim a proxy picture that is not there.
  if (bitCount != 24 && bitCount != 32) return;

  ScaleJob j;
  j.destination = destination;
  j.source = source;
  j.dstWidth = dstWidth;
  j.H = dstHeight < 0 ? -dstHeight : dstHeight;
  j.srcWidth = srcWidth;
  j.srcHeight = srcHeight;
  j.flipRows = dstHeight < 0;
  if (rotate180) j.flipRows = !j.flipRows;
  j.rotate180 = rotate180;
  j.dstBpp = bitCount / 8;
  j.sbpp = srcBytesPerPixel;
  j.dstPitch = bitCount == 24 ? (size_t(dstWidth) * 3 + 3) & ~size_t(3) : size_t(dstWidth) * 4;
  j.srcPitch = (size_t(srcWidth) * srcBytesPerPixel + 3) & ~size_t(3);

  const bool bilinear = srcWidth < dstWidth && dstWidth < 720;
  const ProxyDsp& dsp = proxyDsp();
  // The row kernels keep source offsets in 32 bits (14 fractional bits of a
  // 16-bit width fit); anything wider, and other source pixel sizes, take the reference.
  const bool fast = dsp.rows && srcBytesPerPixel == 3 && srcWidth <= 65535;
  if (!fast)
    scaleScalar(j, bilinear, bitCount);
  else if (bilinear)
    scaleBilinearFast(j, dsp);
  else
    scaleNearestFast(j, bitCount, dsp);

  if (markFidelity) overlay::drawFidelityMark(destination, dstWidth, dstHeight, bitCount, overlay::Level::Red);
}

}  // namespace tsr::picture
