// Full-quality segment decoder: three passes of DV bit distribution over the
// five macroblocks of a video segment, dequantisation with the DVCPRO HD step
// and weighting tables, inverse DCT and placement of every block.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/vlc_internal.h"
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
  uint64_t hi = 0, lo = 0;
  if (b < 6) {
    // Nine bytes: the second byte of the block through the end of its 10.
    std::memcpy(&hi, second, 8);
    hi = __builtin_bswap64(hi);
    lo = static_cast<uint64_t>(second[8]) << 56;
  } else if (b == 6) {
    // Seven bytes; the eighth (the next block's first) is masked off.
    std::memcpy(&hi, second, 8);
    hi = __builtin_bswap64(hi) & ~0xFFull;
  } else {
    // The last block of a DIF block: read no further than its end.
    for (int i = 0; i < 7; ++i) hi = (hi << 8) | second[i];
    hi <<= 8;
  }
  d.areaHi = (hi << 4) | (lo >> 60);
  d.areaLo = lo << 4;
  d.areaBits = b < 6 ? 68 : 52;
}

inline void storeLevel(int16_t* blk, const int16_t* weights, int step, int p, int level) {
  const int e = ZigZag[p];
  const int32_t v = level * step * weights[e];
  blk[e] = static_cast<int16_t>(v / 32);
}

inline const int16_t* weightsOf(int formatIndex, int b) {
  return WeightTables[(is1080(formatIndex) ? 0 : 2) + (b >= 4 ? 1 : 0)];
}

// Passes 2 and 3 of one unfinished block: its pending bits, then the bits of
// the string `words` from bit `pos` up to `end`.  Returns the new position.
// A block that ends with end of block is finished; one whose level would pass
// scan position 63 stops for this pass with its resume position unchanged; one
// that runs out of bits keeps what it saw as pending bits.
int continueBlock(SegmentDecoder& d, int m, int b, int formatIndex, const uint32_t* words, int pos, int end) {
  const CodeEntry* table = codeTable();
  const int idx = 8 * m + b;
  const int step = d.savedStep[idx];
  const int16_t* weights = weightsOf(formatIndex, b);
  int16_t* blk = d.block(m, b);
  int pend = d.pendingLength[idx];
  uint32_t pbits = pend ? d.pending[idx] : 0u;
  int p = d.resume[idx];
  for (;;) {
    int n = end - pos;
    if (n > 16 - pend) n = 16 - pend;
    uint32_t more = 0;
    if (n > 0) {
      const int shift = pos & 31;
      more = words[pos >> 5] << shift;
      if (shift) more |= words[(pos >> 5) + 1] >> (32 - shift);
      more &= ~(0xFFFFFFFFu >> n);
    }
    const uint32_t win = pbits | ((more >> 16) >> pend);
    const int valid = pend + n;
    const CodeEntry& e = table[win >> 3];
    const bool complete = e.kind == CodeEntry::kEndOfBlock ? valid >= 4 : e.length <= valid;
    if (valid == 0 || !complete) {
      pos += n;
      d.pending[idx] = static_cast<uint16_t>(win);
      d.pendingLength[idx] = static_cast<uint16_t>(valid);
      d.resume[idx] = static_cast<uint16_t>(p);
      return pos;
    }
    if (e.length > pend) pos += e.length - pend;
    pend = 0;
    pbits = 0;
    if (e.kind == CodeEntry::kEndOfBlock) {
      d.pendingLength[idx] = 0;
      d.resume[idx] = 0;
      return pos;
    }
    int run = e.run, level = e.level;
    if (e.kind == CodeEntry::kRunEscape) {
      run = (win >> 3) & 0x3F;
    } else if (e.kind == CodeEntry::kLevelEscape) {
      const int amplitude = (win >> 1) & 0xFF;
      level = (win & 1) ? -amplitude : amplitude;
    }
    if (p + run > 63) {
      d.pendingLength[idx] = 0;
      return pos;
    }
    p += run;
    storeLevel(blk, weights, step, p, level);
    ++p;
  }
}

// Pass 1 of one block: its codes from its own area, with the area held in two
// 64-bit registers.  A block that ends with end of block hands the rest of its
// area to its macroblock's buffer; one that runs out keeps the bits of its cut
// code as pending bits and a resume position for the later passes.
void decodeOwnArea(SegmentDecoder& d, int m, int b, int16_t* blk, const int16_t* weights) {
  const CodeEntry* table = codeTable();
  const int idx = 8 * m + b;
  const int step = d.step;
  uint64_t hi = d.areaHi, lo = d.areaLo;
  int left = d.areaBits;
  int p = 1;
  for (;;) {
    const uint32_t top = static_cast<uint32_t>(hi >> 48);
    const CodeEntry& e = table[top >> 3];
    const int length = e.length;
    if (e.kind == CodeEntry::kEndOfBlock ? left < 4 : length > left) {
      // Cut code: its bits wait for the macroblock's and the segment's leftovers.
      d.pending[idx] = static_cast<uint16_t>(top);
      d.pendingLength[idx] = static_cast<uint16_t>(left < 16 ? left : 16);
      d.resume[idx] = static_cast<uint16_t>(p);
      return;
    }
    hi = (hi << length) | (lo >> (64 - length));
    lo <<= length;
    left -= length;
    if (e.kind == CodeEntry::kEndOfBlock) {
      if (left > 32) {
        d.bits.appendBits(m, static_cast<uint32_t>(hi >> 32), 32);
        d.bits.appendBits(m, static_cast<uint32_t>(hi), left - 32);
      } else {
        d.bits.appendBits(m, static_cast<uint32_t>(hi >> 32), left);
      }
      return;
    }
    int run = e.run, level = e.level;
    if (e.kind == CodeEntry::kRunEscape) {
      run = (top >> 3) & 0x3F;
    } else if (e.kind == CodeEntry::kLevelEscape) {
      const int amplitude = (top >> 1) & 0xFF;
      level = (top & 1) ? -amplitude : amplitude;
    }
    p += run;
    if (p > 63) return;
    storeLevel(blk, weights, step, p, level);
    ++p;
  }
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
#if defined(__SSE2__)
      if (cols == 8) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
        const __m128i vr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr));
        const __m128i vb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vb));
        if (t.yuy2) {
          const __m128i k128 = _mm_set1_epi16(128);
          const __m128i yb = _mm_packus_epi16(_mm_adds_epi16(luma, k128), _mm_setzero_si128());
          const __m128i cc = _mm_adds_epi16(_mm_unpacklo_epi16(vb4, vr4), k128);
          const __m128i cbytes = _mm_packus_epi16(cc, _mm_setzero_si128());
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * o.c0), _mm_unpacklo_epi8(yb, cbytes));
        } else {
          __m128i l = _mm_adds_epi16(_mm_mullo_epi16(luma, _mm_set1_epi16(29)), _mm_set1_epi16(16));
          l = _mm_add_epi16(_mm_srai_epi16(l, 5), _mm_set1_epi16(112));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(row + o.c0), _mm_packus_epi16(l, l));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(row + t.width + o.c0), vr4);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * t.width + o.c0), vb4);
        }
        continue;
      }
#endif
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
      decodeOwnArea(d, m, b, d.block(m, b), weights);
    }
  }

  // Pass 2: unfinished blocks continue in their macroblock's leftover bits.
  for (int m = 0; m < 5; ++m) {
    int pos = d.bits.readPosition(m);
    for (int b = 0; b < 8; ++b)
      if (d.resume[8 * m + b]) pos = continueBlock(d, m, b, formatIndex, d.bits.storage(m), pos, d.bits.writePosition(m));
    d.bits.setReadPosition(m, pos);
  }
  // Pass 3: then in the leftover bits of the whole segment, macroblocks 0 to 4
  // in order, gathered into one string.
  bool unfinished = false;
  for (int i = 0; i < kSegmentBlocks && !unfinished; ++i) unfinished = d.resume[i] != 0;
  if (unfinished && d.bits.unreadBits(-1) > 0) {
    d.bits.allocateBuffer(kChainBuffer, kBufferBits);
    if (!d.bits.hasStorage(kChainBuffer)) return false;
    for (int m = 0; m < 5; ++m)
      for (int n; (n = d.bits.unreadBits(m)) > 0;) {
        int got = 0;
        const uint32_t v = d.bits.peekBits(m, n < 32 ? n : 32, got);
        d.bits.appendBits(kChainBuffer, v, got);
        d.bits.skipBits(m, got);
      }
    int pos = 0;
    const int end = d.bits.writePosition(kChainBuffer);
    for (int m = 0; m < 5; ++m)
      for (int b = 0; b < 8; ++b)
        if (d.resume[8 * m + b]) pos = continueBlock(d, m, b, formatIndex, d.bits.storage(kChainBuffer), pos, end);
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
