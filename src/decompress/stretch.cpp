// Tessaron stretch stage.
//
// Decode direction: the segment decoders leave the picture in tempBuffer at the
// coded width (1280, 1440 or 960).  Each row is converted from planar Y/Cr/Cb to
// packed RGB where needed, mirrored for a 180-degree rotation, sharpened and
// widened to the display width (1920 or 1280) in the host's bitmap.
// Encode direction: the host's picture is mirrored, sharpened and narrowed to
// the coded width in tempBuffer.
//
// Rows are split among WorkerCount threads (slot m takes rows m*H/N ..
// (m+1)*H/N - 1); each slot owns three line buffers that live for the process.
// Row k of the destination is made from row k of the source; both use the same
// pitch.  Every stage limits the pixels it touches to what the rows it reads
// and writes hold, so a picture of unexpected width is left unfinished rather
// than written past.
#include "decompress/stretch.h"

#include <algorithm>
#include <cstring>

#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

namespace tsr {
namespace {

constexpr int kLinePixels = 1920;
constexpr int kLineBytes = kLinePixels * 4 + 4;

struct StretchJob {
  int firstRow = 0;
  int lastRow = -1;
  StretchParams p;
  uint8_t* line[3] = {nullptr, nullptr, nullptr};
  // The line buffers live as long as the library: a host that unloads the
  // codec gets them back.
  ~StretchJob() {
    for (uint8_t* l : line) platform::release(l);
  }
};
StretchJob gJobs[dv::kWorkerSlots];

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int sat16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline int wrap16(int v) { return int(int16_t(uint16_t(unsigned(v)))); }
inline int avg(int a, int b) { return (a + b + 1) >> 1; }
inline int16_t loadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

int codedWidthOf(int f) { return f == 1 ? 1280 : (f == 3 ? 1440 : 960); }

int rowPitch(int width, int bytesPerPixel, bool yuy2) {
  if (yuy2) return width * 2;
  int pitch = width * bytesPerPixel;
  if (bytesPerPixel == 3) pitch = (pitch + 3) & ~3;
  return pitch;
}

// ---- Pixel helpers (B, G, R[, fourth]) -------------------------------------

template <int BPP>
inline void copyPixel(uint8_t* d, const uint8_t* s) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  if (BPP == 4) d[3] = s[3];
}

// Weighted sum of two pixels ((wa*a + wb*b) >> shift): 0 in the fourth byte.
template <int BPP>
inline void weighPixel(uint8_t* d, const uint8_t* a, int wa, const uint8_t* b, int wb, int shift) {
  d[0] = uint8_t((wa * a[0] + wb * b[0]) >> shift);
  d[1] = uint8_t((wa * a[1] + wb * b[1]) >> shift);
  d[2] = uint8_t((wa * a[2] + wb * b[2]) >> shift);
  if (BPP == 4) d[3] = 0;
}

// Rounded average: the fourth byte is averaged as well.
template <int BPP>
inline void averagePixel(uint8_t* d, const uint8_t* a, const uint8_t* b) {
  d[0] = uint8_t(avg(a[0], b[0]));
  d[1] = uint8_t(avg(a[1], b[1]));
  d[2] = uint8_t(avg(a[2], b[2]));
  if (BPP == 4) d[3] = uint8_t(avg(a[3], b[3]));
}

// ---- Decode-direction stages ------------------------------------------------

// Planar row (Y at 0.., Cr at byte `width`, Cb at byte 2*width, 16-bit, one
// sample per pixel pair) to n packed pixels.  n is a multiple of 8.
template <int BPP>
void convertRow(uint8_t* out, const uint8_t* in, int width, int n) {
  const uint8_t* cr = in + width;
  const uint8_t* cb = in + 2 * width;
  const int pairs = n / 2;
  for (int j = 0; j < pairs; ++j) {
    const int jn = j + 1 < pairs ? j + 1 : j;
    const int cr0 = loadS16(cr + 2 * j), cb0 = loadS16(cb + 2 * j);
    const int cr1 = sat16(cr0 + loadS16(cr + 2 * jn)) >> 1;
    const int cb1 = sat16(cb0 + loadS16(cb + 2 * jn)) >> 1;
    for (int h = 0; h < 2; ++h) {
      const int y = wrap16(74 * in[2 * j + h]);
      const int r = h ? cr1 : cr0, b = h ? cb1 : cb0;
      uint8_t* d = out + (2 * j + h) * BPP;
      d[0] = clamp255(wrap16(y + wrap16(129 * b)) >> 6);
      d[1] = clamp255(wrap16(y - wrap16(25 * b) - wrap16(52 * r)) >> 6);
      d[2] = clamp255(wrap16(y + wrap16(102 * r)) >> 6);
      if (BPP == 4) d[3] = 0;
    }
  }
}

// Left-right mirror of n whole pixels (in place when out == in).
void mirrorRow(uint8_t* out, const uint8_t* in, int n, int bpp) {
  if (out == in) {
    uint8_t t[4];
    for (int i = 0; i < n / 2; ++i) {
      uint8_t* a = out + i * bpp;
      uint8_t* b = out + (n - 1 - i) * bpp;
      std::memcpy(t, a, bpp);
      std::memcpy(a, b, bpp);
      std::memcpy(b, t, bpp);
    }
    return;
  }
  for (int i = 0; i < n; ++i) std::memcpy(out + i * bpp, in + (n - 1 - i) * bpp, bpp);
}

// Decode sharpen: ends copied, clamp((18*p[i] - p[i-1] - p[i+1]) >> 4).
template <int BPP>
void sharpenDecodeRow(uint8_t* out, const uint8_t* in, int n) {
  if (n <= 0) return;
  copyPixel<BPP>(out, in);
  if (n == 1) return;
  for (int i = 1; i < n - 1; ++i) {
    const uint8_t* c = in + i * BPP;
    uint8_t* d = out + i * BPP;
    for (int k = 0; k < 3; ++k) d[k] = clamp255(sat16(sat16(18 * c[k] - c[k - BPP]) - c[k + BPP]) >> 4);
    if (BPP == 4) d[3] = 0;
  }
  copyPixel<BPP>(out + (n - 1) * BPP, in + (n - 1) * BPP);
}

// Copies in[p], in[p+1], ... to out[j], ... at least once and while j < width - 1,
// then repeats the last pixel copied in out[width - 1].  Input indexes past the
// row repeat its last pixel.
template <int BPP>
void tailCopy(uint8_t* out, const uint8_t* in, int j, int p, int width, int n) {
  const uint8_t* last = in;
  do {
    last = in + std::min(p, n - 1) * BPP;
    copyPixel<BPP>(out + j * BPP, last);
    ++j;
    ++p;
  } while (j < width - 1);
  copyPixel<BPP>(out + (width - 1) * BPP, last);
}

// n coded pixels to width display pixels: 2 to 3 (FormatIndex 1) or 3 to 4.
template <int BPP>
void widenRow(uint8_t* out, const uint8_t* in, int n, int width, int formatIndex) {
  if (width <= 0 || n <= 0) return;
  int j = 0, p = 0;
  if (formatIndex == 1) {
    for (; j < width - 4 && p + 2 < n; j += 3, p += 2) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, p ? a - BPP : a, 11, a, 53, 6);
      averagePixel<BPP>(out + (j + 1) * BPP, a, a + BPP);
      weighPixel<BPP>(out + (j + 2) * BPP, a + BPP, 53, a + 2 * BPP, 11, 6);
    }
  } else {
    for (; j < width - 4 && p + 3 < n; j += 4, p += 3) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, p ? a - BPP : a, 1, a, 7, 3);
      weighPixel<BPP>(out + (j + 1) * BPP, a, 3, a + BPP, 5, 3);
      weighPixel<BPP>(out + (j + 2) * BPP, a + BPP, 5, a + 2 * BPP, 3, 3);
      weighPixel<BPP>(out + (j + 3) * BPP, a + 2 * BPP, 7, a + 3 * BPP, 1, 3);
    }
  }
  tailCopy<BPP>(out, in, j, p, width, n);
}

// ---- Encode-direction stages --------------------------------------------------

// Encode sharpen: two pixels at each end copied, clamp((10*p[i] - p[i-1] - p[i+1]) >> 3).
template <int BPP>
void sharpenEncodeRow(uint8_t* out, const uint8_t* in, int n) {
  for (int i = 0; i < n; ++i) {
    const uint8_t* c = in + i * BPP;
    uint8_t* d = out + i * BPP;
    if (i < 2 || i > n - 3) {
      copyPixel<BPP>(d, c);
      continue;
    }
    for (int k = 0; k < 3; ++k) d[k] = clamp255(sat16(sat16(10 * c[k] - c[k - BPP]) - c[k + BPP]) >> 3);
    if (BPP == 4) d[3] = 0;
  }
}

// n display pixels to c coded pixels: 3 to 2 (FormatIndex 1) or 4 to 3.
template <int BPP>
void narrowRow(uint8_t* out, const uint8_t* in, int n, int c, int formatIndex) {
  if (c <= 0 || n <= 0) return;
  int j = 0, p = 0;
  if (formatIndex == 1) {
    for (; j < c - 2 && p + 2 < n; j += 2, p += 3) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, a, 3, a + BPP, 1, 2);
      weighPixel<BPP>(out + (j + 1) * BPP, a + BPP, 1, a + 2 * BPP, 3, 2);
    }
  } else {
    for (; j < c - 3 && p + 3 < n; j += 3, p += 4) {
      const uint8_t* a = in + p * BPP;
      weighPixel<BPP>(out + j * BPP, a, 53, a + BPP, 11, 6);
      averagePixel<BPP>(out + (j + 1) * BPP, a + BPP, a + 2 * BPP);
      weighPixel<BPP>(out + (j + 2) * BPP, a + 2 * BPP, 11, a + 3 * BPP, 53, 6);
    }
  }
  tailCopy<BPP>(out, in, j, p, c, n);
}

// ---- YUY2 (decode direction) -------------------------------------------------

// Mirror of n pixel pairs; each pair's two luma bytes change places.
void mirrorPairs(uint8_t* out, const uint8_t* in, int n) {
  auto put = [](uint8_t* d, const uint8_t* s) {
    const uint8_t y0 = s[0], u = s[1], y1 = s[2], v = s[3];
    d[0] = y1;
    d[1] = u;
    d[2] = y0;
    d[3] = v;
  };
  if (out == in) {
    uint8_t t[4];
    for (int i = 0; i < n / 2; ++i) {
      uint8_t* a = out + 4 * i;
      uint8_t* b = out + 4 * (n - 1 - i);
      std::memcpy(t, a, 4);
      put(a, b);
      put(b, t);
    }
    if (n & 1) put(out + 4 * (n / 2), out + 4 * (n / 2));
    return;
  }
  for (int i = 0; i < n; ++i) put(out + 4 * i, in + 4 * (n - 1 - i));
}

// n input pairs widened until outPairs pairs are written.
void widenPairs(uint8_t* out, const uint8_t* in, int n, int outPairs, int formatIndex) {
  if (n <= 0) return;
  const int group = formatIndex == 1 ? 2 : 3;
  int j = 0;
  for (int p = 0; j < outPairs; p += group) {
    uint8_t q[3][4];
    for (int g = 0; g < group; ++g) std::memcpy(q[g], in + 4 * std::min(p + g, n - 1), 4);
    uint8_t o[4][4];
    int produced;
    if (formatIndex == 1) {
      const uint8_t *a = q[0], *b = q[1];  // Y0 U0 Y1 V0, Y2 U1 Y3 V1
      const uint8_t r[3][4] = {{a[0], a[1], uint8_t(avg(a[0], a[2])), a[3]},
                               {a[2], a[1], b[0], b[3]},
                               {uint8_t(avg(b[0], b[2])), b[1], b[2], b[3]}};
      std::memcpy(o, r, sizeof r);
      produced = 3;
    } else {
      const uint8_t *a = q[0], *b = q[1], *c = q[2];
      const uint8_t r[4][4] = {
          {a[0], a[1], uint8_t(avg(a[0], a[2])), a[3]},
          {uint8_t(avg(a[2], b[0])), uint8_t(avg(a[1], b[1])), b[0], uint8_t(avg(a[3], b[3]))},
          {b[2], uint8_t(avg(b[1], c[1])), uint8_t(avg(b[2], c[0])), uint8_t(avg(b[3], c[3]))},
          {uint8_t(avg(c[0], c[2])), c[1], c[2], c[3]}};
      std::memcpy(o, r, sizeof r);
      produced = 4;
    }
    for (int g = 0; g < produced && j < outPairs; ++g, ++j) std::memcpy(out + 4 * j, o[g], 4);
  }
}

// ---- Row passes ----------------------------------------------------------------

template <int BPP>
void decodeRow(const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  const int pitch = rowPitch(p.width, BPP, false);
  const int c = codedWidthOf(p.formatIndex);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  // Coded pixels present in the row: at most the row's width and a line buffer.
  int n = p.fullQuality ? c / std::max(1, p.scale) : p.width;
  n = std::min({n, p.width, kLinePixels});

  if (p.fullQuality && p.scale == 1) {
    const int m = n & ~7;
    uint8_t* out = (p.stretch || p.rotate180) ? job.line[0] : dst;
    convertRow<BPP>(out, in, p.width, m);
    n = m;
    in = out;
  }
  if (p.rotate180) {
    uint8_t* out = p.stretch ? job.line[1] : dst;
    mirrorRow(out, in, n, BPP);
    in = out;
  }
  if (!p.stretch) return;
  if (p.scale == 1) {
    sharpenDecodeRow<BPP>(job.line[2], in, n);
    in = job.line[2];
  }
  widenRow<BPP>(dst, in, n, p.width, p.formatIndex);
}

template <int BPP>
void encodeRow(const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  const int pitch = rowPitch(p.width, BPP, false);
  const int c = std::min(codedWidthOf(p.formatIndex), p.width);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  const int n = std::min(p.width, kLinePixels);
  if (p.rotate180) {
    uint8_t* out = p.stretch ? job.line[0] : dst;
    mirrorRow(out, in, p.stretch ? n : c, BPP);
    in = out;
  }
  if (!p.stretch) return;
  if (p.fullQuality) {
    sharpenEncodeRow<BPP>(job.line[1], in, n);
    in = job.line[1];
  }
  narrowRow<BPP>(dst, in, n, c, p.formatIndex);
}

void yuy2Row(const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  if (!p.decodeDirection) return;  // the encoder leaves YUY2 rows alone
  const int pitch = rowPitch(p.width, 2, true);
  const int c = codedWidthOf(p.formatIndex);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  int n = p.fullQuality ? c / std::max(1, p.scale) : p.width;
  n = std::min({n, p.width, kLinePixels * 2}) / 2;
  if (p.rotate180) {
    uint8_t* out = p.stretch ? job.line[0] : dst;
    mirrorPairs(out, in, n);
    in = out;
  }
  if (!p.stretch) return;
  widenPairs(dst, in, n, p.width / 2, p.formatIndex);
}

void stretchWorker(int m) {
  const StretchJob& job = gJobs[m];
  const StretchParams& p = job.p;
  for (int k = job.firstRow; k <= job.lastRow; ++k) {
    if (p.yuy2)
      yuy2Row(job, k);
    else if (p.decodeDirection)
      p.bytesPerPixel == 4 ? decodeRow<4>(job, k) : decodeRow<3>(job, k);
    else
      p.bytesPerPixel == 4 ? encodeRow<4>(job, k) : encodeRow<3>(job, k);
  }
}

// Fills slot m and gives it its line buffers; false when one cannot be had.
bool setUpStretchJob(int m, int n, const StretchParams& p) {
  StretchJob& job = gJobs[m];
  job.p = p;
  job.firstRow = int(int64_t(m) * p.height / n);
  job.lastRow = int(int64_t(m + 1) * p.height / n) - 1;
  for (uint8_t*& line : job.line) {
    if (!line) line = static_cast<uint8_t*>(platform::allocate(kLineBytes));
    if (!line) return false;
  }
  return true;
}

}  // namespace

bool runStretch(const StretchParams& p) {
  if (!p.destination || !p.source || p.height <= 0 || p.width <= 0) return true;
  if (!dv::isValidFormat(p.formatIndex)) return false;
  if (!p.yuy2 && p.bytesPerPixel != 3 && p.bytesPerPixel != 4) return false;
  const int n = std::clamp(dv::WorkerCount(), 1, dv::kWorkerSlots);
  for (int m = 0; m < n; ++m)
    if (!setUpStretchJob(m, n, p)) return false;
  if (!platform::runTeam(n, stretchWorker)) {
    platform::messageBox("Could not create Stretch thread", "Tessaron", vfw::MB_OK);
    return false;
  }
  return true;
}

void releaseStretchLineBuffers() {
  for (StretchJob& job : gJobs)
    for (uint8_t*& line : job.line) {
      platform::release(line);
      line = nullptr;
    }
}

}  // namespace tsr
