// Full-quality segment decoder: three passes of DV bit distribution over the
// five macroblocks of a video segment, dequantisation with the DVCPRO HD step
// and weighting tables, inverse DCT and placement of every block.
#include <cstring>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace tsr::dv {

SegmentDecoder::~SegmentDecoder() { platform::release(raw); }

bool SegmentDecoder::ensureCoefficients() {
  if (coefficients) return true;
  raw = platform::allocate(5184);
  if (!raw) {
    platform::messageBox("Could not allocate Tessaron DCT buffers", "Tessaron", 0);
    return false;
  }
  const uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 16) & ~static_cast<uintptr_t>(15);
  coefficients = reinterpret_cast<int16_t*>(p);
  return true;
}

SegmentDecoder& segmentDecoder(int slot) {
  static SegmentDecoder decoders[kWorkerSlots];
  return decoders[slot];
}

void startFrame(SegmentDecoder& d, bool flip, int scale, bool fullWidth, int bitsPerPixel) {
  d.flip = flip;
  d.scale = scale;
  d.fullWidth = fullWidth;
  d.bitsPerPixel = bitsPerPixel;
}

OutputTarget makeTarget(const SegmentDecoder& d, uint8_t* output, int width, int height, bool yuy2,
                        int formatIndex) {
  OutputTarget t;
  t.base = output;
  t.width = width < 0 ? 0 : width;
  t.height = height < 0 ? -height : height;
  // 16-bit output is always packed YUV 4:2:2.
  t.yuy2 = yuy2 || d.bitsPerPixel == 16;
  t.bytesPerPixel = t.yuy2 ? 2 : (d.bitsPerPixel == 32 ? 4 : 3);
  t.stride = static_cast<long>(t.width) * t.bytesPerPixel;
  if (t.bytesPerPixel == 3) t.stride = (t.stride + 3) & ~3L;
  t.flip = d.flip != 0;
  t.scale = d.scale;
  if (t.scale != 1 && t.scale != 2 && t.scale != 4 && t.scale != 8) t.scale = 16;
  t.formatIndex = formatIndex;
  return t;
}

const uint8_t* readBlockHeader(SegmentDecoder& d, const uint8_t* dif, int m, int b) {
  const uint8_t* second = dif + (b <= 6 ? 5 + 10 * b : 73);
  const int raw = second[-1] * 2 + (second[0] >> 7);
  const int dc = raw >= 256 ? raw - 512 : raw;
  int16_t* blk = d.block(m, b);
  blk[0] = static_cast<int16_t>(4 * dc);
  if (b == 0) {
    d.dctMode = (second[0] >> 6) & 1;
    d.dctModes[m] = static_cast<uint8_t>(d.dctMode);
  }
  d.cls = static_cast<int16_t>((second[0] >> 4) & 3);
  d.step = StepTable[d.qno][d.cls];
  d.savedStep[8 * m + b] = d.step;
  return second;
}

// ---- Coefficient reading ------------------------------------------------------

namespace {

// Loads the AC bits of a block's own area (after the 4 header bits of its
// second byte) left-aligned into the decoder's area words.
void loadArea(SegmentDecoder& d, const uint8_t* second, int b) {
  const int bytes = b < 6 ? 9 : 7;
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) hi = (hi << 8) | (i < bytes ? second[i] : 0);
  if (bytes > 8) lo = static_cast<uint64_t>(second[8]) << 56;
  d.areaHi = (hi << 4) | (lo >> 60);
  d.areaLo = lo << 4;
  d.areaBits = b < 6 ? 68 : 52;
  d.areaRead = 0;
}

inline uint64_t areaWord(const SegmentDecoder& d, int pos) {
  if (pos == 0) return d.areaHi;
  if (pos < 64) return (d.areaHi << pos) | (d.areaLo >> (64 - pos));
  return d.areaLo << (pos - 64);
}

// Appends the unread rest of the block area to its macroblock's buffer.
void spillArea(SegmentDecoder& d, int m) {
  int left = d.areaBits - d.areaRead;
  while (left > 0) {
    const int n = left < 32 ? left : 32;
    const uint32_t v = static_cast<uint32_t>(areaWord(d, d.areaRead) >> 32);
    d.bits.appendBits(m, v, n);
    d.areaRead += n;
    left -= n;
  }
}

// The next coefficient of block (m, b) in the given pass: run >= 0 with its
// level, -1 at end of block, -2 when the block must wait for a later pass.
inline int nextCoefficient(SegmentDecoder& d, int m, int b, int pass, int& level) {
  const int idx = 8 * m + b;
  uint32_t win;
  int valid, pend = 0, got = 0;
  const int source = pass == 2 ? m : -1;
  if (pass == 1) {
    const int left = d.areaBits - d.areaRead;
    valid = left < 16 ? left : 16;
    win = static_cast<uint32_t>(areaWord(d, d.areaRead) >> 48);
  } else {
    pend = d.pendingLength[idx];
    int n = 0;
    const uint32_t more = d.bits.peekBits(source, 16 - pend, n);
    win = (pend ? d.pending[idx] : 0u) | ((more >> 16) >> pend);
    valid = pend + n;
    got = n;
  }
  if (valid > 0) {
    const CoefficientCode c = decodeCoefficientCode(static_cast<uint16_t>(win), valid);
    if (c.run == -1 && valid >= 4) {
      if (pass == 1) {
        d.areaRead += 4;
        spillArea(d, m);
      } else {
        d.pendingLength[idx] = 0;
        d.bits.skipBits(source, 4 - pend);
      }
      return -1;
    }
    if (c.run >= 0) {
      if (pass == 1) {
        d.areaRead += c.length;
      } else {
        d.pendingLength[idx] = 0;
        if (c.length > pend) d.bits.skipBits(source, c.length - pend);
      }
      level = c.level;
      return c.run;
    }
  }
  // Suspend: what was seen waits for more bits.
  if (pass == 1) {
    d.areaRead = d.areaBits;
  } else if (got) {
    d.bits.skipBits(source, got);
  }
  d.pending[idx] = static_cast<uint16_t>(win);
  d.pendingLength[idx] = static_cast<uint16_t>(valid);
  return -2;
}

inline void storeLevel(int16_t* blk, const int16_t* weights, int step, int p, int level) {
  const int e = ZigZag[p];
  const int32_t v = level * step * weights[e];
  blk[e] = static_cast<int16_t>(v / 32);
}

inline const int16_t* weightsOf(int formatIndex, int b) {
  return WeightTables[(is1080(formatIndex) ? 0 : 2) + (b >= 4 ? 1 : 0)];
}

// ---- Placement ------------------------------------------------------------------

struct BlockRows {
  int c0;         // first output column
  int firstRow;   // output row of block row 0
  int rowStep;    // 1, or 2 in field arrangement
};

BlockRows blockOrigin(const OutputTarget& t, PicturePosition pos, int mode, int l, bool halfDecoder) {
  const int s = t.scale;
  const int xq = pos.x / s, yq = pos.y / s;
  int F = mode;
  if (!is1080(t.formatIndex) || s >= (halfDecoder ? 4 : 8)) F = 0;
  const int h = 8 / s;
  BlockRows o;
  if (is1080(t.formatIndex) && yq >= 1072 / s) {
    o.c0 = 2 * xq + l * h;
    o.firstRow = yq;
    if (!halfDecoder) F = 0;
  } else {
    o.c0 = xq + ((l & 1) ? h : 0);
    o.firstRow = yq + ((l >= 2 && !F) ? h : 0);
  }
  o.rowStep = F ? 2 : 1;
  if (F && l >= 2) o.firstRow += 1;
  return o;
}

inline uint8_t* rowStart(const OutputTarget& t, int outRow) {
  const int mem = t.flip ? t.height - 1 - outRow : outRow;
  if (outRow < 0 || mem < 0 || mem >= t.height) return nullptr;
  return t.base + t.stride * mem;
}

// One luma block (with its chroma half) into the output.
void placeLumaBlock(const OutputTarget& t, const int16_t* Y, const int16_t* cr, const int16_t* cb,
                    int chromaColumn, PicturePosition pos, int mode, int l) {
  const BlockRows o = blockOrigin(t, pos, mode, l, false);
  const int s = t.scale;
  if (o.c0 >= t.width) return;
  if (s == 1) {
    const int cols = t.width - o.c0 < 8 ? t.width - o.c0 : 8;
    for (int r = 0; r < 8; ++r) {
      uint8_t* row = rowStart(t, o.firstRow + r * o.rowStep);
      if (!row) continue;
      const int16_t* y = Y + 8 * r;
      const int16_t* vr = cr + 8 * r + chromaColumn;
      const int16_t* vb = cb + 8 * r + chromaColumn;
      if (t.yuy2) {
        uint8_t* px = row + 2 * o.c0;
        for (int j = 0; j < cols; ++j) {
          px[2 * j] = clampByte(y[j] + 128);
          px[2 * j + 1] = clampByte(((j & 1) ? vr[j >> 1] : vb[j >> 1]) + 128);
        }
      } else {
        uint8_t* luma = row + o.c0;
        for (int j = 0; j < cols; ++j) {
          const int16_t p = static_cast<int16_t>(29 * y[j]);
          const int16_t q = sat16i(p + 16);
          luma[j] = clampByte(static_cast<int16_t>((q >> 5) + 112));
        }
        uint8_t* crRow = row + t.width + o.c0;
        uint8_t* cbRow = row + 2 * t.width + o.c0;
        for (int j = 0; j < cols; j += 2) {
          std::memcpy(crRow + j, &vr[j >> 1], 2);
          std::memcpy(cbRow + j, &vb[j >> 1], 2);
        }
      }
    }
    return;
  }
  // Reduced sizes: one pixel per s x s luma pixels.
  const int n = s >= 8 ? 1 : 8 / s;
  const int cols = t.width - o.c0 < n ? t.width - o.c0 : n;
  for (int i = 0; i < n; ++i) {
    uint8_t* row = rowStart(t, o.firstRow + i * o.rowStep);
    if (!row) continue;
    const int r = i * s;
    for (int q = 0; q < cols; ++q) {
      const int j = q * s;
      const int16_t L = static_cast<int16_t>(
          static_cast<int16_t>(Y[8 * r + j] + Y[8 * r + j + 1] + Y[8 * r + 8 + j] + Y[8 * r + 9 + j]) >> 2);
      const int16_t vr = cr[8 * r + chromaColumn + (j >> 1)];
      const int16_t vb = cb[8 * r + chromaColumn + (j >> 1)];
      const int x = o.c0 + q;
      if (t.yuy2) {
        uint8_t* px = row + 2 * x;
        px[0] = clampByte(L + 128);
        px[1] = clampByte(((x & 1) ? vr : vb) + 128);
      } else {
        storeRgb(row + static_cast<long>(x) * t.bytesPerPixel, L, vr, vb);
      }
    }
  }
}

}  // namespace

bool decodeSegmentCoefficients(SegmentDecoder& d, int c, int a, int k, const uint8_t* frame, int formatIndex) {
  if (!d.ensureCoefficients()) return false;
  std::memset(d.coefficients, 0, kSegmentBlocks * 64 * sizeof(int16_t));
  std::memset(d.pendingLength, 0, sizeof d.pendingLength);
  std::memset(d.resume, 0, sizeof d.resume);
  for (int m = 0; m < 5; ++m) d.bits.allocateBuffer(m, kBufferBits);
  for (int m = 0; m < 5; ++m)
    if (!d.bits.hasStorage(m)) return false;

  // Pass 1: every block from its own area.
  for (int m = 0; m < 5; ++m) {
    const uint8_t* dif = frame + difLocation(formatIndex, c, a, m, k).offset;
    d.qno = dif[3] & 0x0F;
    for (int b = 0; b < 8; ++b) {
      const int16_t* weights = weightsOf(formatIndex, b);
      const uint8_t* second = readBlockHeader(d, dif, m, b);
      loadArea(d, second, b);
      int16_t* blk = d.block(m, b);
      int p = 1;
      for (;;) {
        int level = 0;
        const int run = nextCoefficient(d, m, b, 1, level);
        if (run == -2) {
          d.resume[8 * m + b] = static_cast<uint16_t>(p);
          break;
        }
        if (run == -1) break;
        p += run;
        if (p > 63) break;
        storeLevel(blk, weights, d.step, p, level);
        ++p;
      }
    }
  }

  // Passes 2 and 3: unfinished blocks continue in their macroblock's leftover
  // bits, then in the leftover bits of the whole segment.
  for (int pass = 2; pass <= 3; ++pass)
    for (int m = 0; m < 5; ++m)
      for (int b = 0; b < 8; ++b) {
        const int idx = 8 * m + b;
        if (d.resume[idx] == 0) continue;
        d.step = d.savedStep[idx];
        const int16_t* weights = weightsOf(formatIndex, b);
        int16_t* blk = d.block(m, b);
        int p = d.resume[idx];
        for (;;) {
          int level = 0;
          const int run = nextCoefficient(d, m, b, pass, level);
          if (run == -2) {
            d.resume[idx] = static_cast<uint16_t>(p);
            break;
          }
          if (run == -1) {
            d.resume[idx] = 0;
            break;
          }
          if (p + run > 63) break;
          p += run;
          storeLevel(blk, weights, d.step, p, level);
          ++p;
        }
      }

  for (int m = 0; m < 5; ++m) d.bits.releaseBuffer(m);
  return true;
}

void placeMacroblock(const OutputTarget& t, SegmentDecoder& d, int m, PicturePosition pos, bool transform) {
  if (transform)
    for (int b = 4; b < 8; ++b) inverseDct(d.block(m, b));
  for (int l = 0; l < 4; ++l) {
    if (transform) inverseDct(d.block(m, l));
    const int half = l < 2 ? 0 : 1;
    placeLumaBlock(t, d.block(m, l), d.block(m, 4 + half), d.block(m, 6 + half), (l & 1) ? 4 : 0, pos,
                   d.dctModes[m], l);
  }
}

void decodeSegmentFull(SegmentDecoder& d, int c, int a, int k, uint8_t* output, int width, int height,
                       const uint8_t* frame, bool yuy2, int formatIndex) {
  if (!isValidFormat(formatIndex) || !output || !frame) return;
  const OutputTarget t = makeTarget(d, output, width, height, yuy2, formatIndex);
  if (!decodeSegmentCoefficients(d, c, a, k, frame, formatIndex)) return;
  for (int m = 0; m < 5; ++m) placeMacroblock(t, d, m, picturePosition(formatIndex, c, m, a, k), true);
}

void decodeFrameSingleThread(const uint8_t* frame, int formatIndex, uint8_t* output, int width, int height,
                             int bitsPerPixel, bool yuy2, bool flip, int scale, bool fullQuality,
                             bool fullWidth) {
  if (!isValidFormat(formatIndex) || !frame || !output) return;
  SegmentDecoder& d = segmentDecoder(0);
  startFrame(d, flip, scale, fullWidth, bitsPerPixel);
  int first = 0;
  if (!is1080(formatIndex) && !(frame[1] & 0x04)) first = 2;
  const int units = unitsPerChannel(formatIndex);
  auto run = [&](int c, int u) {
    if (fullQuality)
      decodeSegmentFull(d, c, u / 27, u % 27, output, width, height, frame, yuy2, formatIndex);
    else
      decodeSegmentHalf(d, c, u / 27, u % 27, output, width, height, frame, yuy2, formatIndex);
  };
  for (int c = first; c < first + channelsOf(formatIndex); ++c)
    for (int u = 0; u < units; ++u) run(c, u);
  if (formatIndex == 3)
    for (int u = 297; u < 324; ++u) run(0, u);
}

}  // namespace tsr::dv
