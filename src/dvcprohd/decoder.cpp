// Full-quality segment decoder: inverse DCT and placement of the blocks whose
// coefficients segment_coefficients.cpp decoded, into planar rows, YUY2 or
// reduced RGB.
#include <cstring>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/idct_dsp.h"
#include "dvcprohd/place_dsp.h"
#include "platform/platform.h"

namespace tsr::dv {

// coefficients points inside raw and owns nothing, so the address that was allocated is released
// here, not the aligned one.
SegmentDecoder::~SegmentDecoder() {
  platform::release(raw);
  platform::release(leftover);
}

bool SegmentDecoder::ensureCoefficients() {
  if (coefficients) return true;
  raw = platform::allocate(5184);
  if (!raw) return false;
  const uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 16) & ~static_cast<uintptr_t>(15);
  coefficients = reinterpret_cast<int16_t*>(p);
  return true;
}

// The slot is not range checked, and the same slot always gives the same object, so two threads
// must not decode with one slot at the same time.
SegmentDecoder& segmentDecoder(int slot) {
  static SegmentDecoder decoders[kWorkerSlots];
  return decoders[slot];
}

// makeTarget reads these values back for each segment, so they must be set before the frame's
// first segment and stay unchanged until its last.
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
  // Three-byte rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and the stride is
  // 16. The two-byte and four-byte layouts are left unpadded.
  if (t.bytesPerPixel == 3) t.stride = (t.stride + 3) & ~3L;
  t.flip = d.flip != 0;
  t.scale = d.scale;
  // With scale 16 a block edge 8 / s is 0, so all four luma blocks of a macroblock land on one
  // pixel and the last one written stays.
  if (t.scale != 1 && t.scale != 2 && t.scale != 4 && t.scale != 8) t.scale = 16;
  t.formatIndex = formatIndex;
  return t;
}

const uint8_t* readBlockHeader(SegmentDecoder& d, const uint8_t* dif, int m, int b) {
  // Block headers start at bytes 4, 14, ... 64 for b = 0 to 6, and at 72 for b = 7, which follows
  // its neighbour by 8 bytes instead of 10. The pointer is to the byte after the start.
  const uint8_t* second = dif + (b <= 6 ? 5 + 10 * b : 73);
  // The DC is a 9-bit two's complement number, 8 bits from the first byte and the lowest from the
  // top of the second: FF 80 gives 511, so -1, stored as -4.
  const int raw = second[-1] * 2 + (second[0] >> 7);
  const int dc = raw >= 256 ? raw - 512 : raw;
  int16_t* blk = d.block(m, b);
  blk[0] = static_cast<int16_t>(4 * dc);
  // Only block 0 carries the macroblock's mode, so it must be read before anything uses
  // dctModes[m].
  if (b == 0) {
    d.dctMode = (second[0] >> 6) & 1;
    d.dctModes[m] = static_cast<uint8_t>(d.dctMode);
  }
  d.cls = static_cast<int16_t>((second[0] >> 4) & 3);
  // d.qno is read but not set here, so it must already hold the value for this macroblock. The
  // step is also saved per block, since d.step is overwritten by the next header.
  d.step = StepTable[d.qno][d.cls];
  d.savedStep[8 * m + b] = d.step;
  return second;
}

namespace {

// ---- Placement ------------------------------------------------------------------

struct BlockRows {
  int c0;         // first output column
  int firstRow;   // output row of block row 0
  int rowStep;    // 1, or 2 in field arrangement
};

// Blocks l = 0 to 3 normally form a 2 x 2 square. In field arrangement blocks 0 and 1 take rows 0,
// 2, ... 14 and blocks 2 and 3 take rows 1, 3, ... 15 of the same 16.
BlockRows blockOrigin(const OutputTarget& t, PicturePosition pos, int mode, int l, bool halfDecoder) {
  const int s = t.scale;
  const int xq = pos.x / s, yq = pos.y / s;
  int F = mode;
  // At scale 16 a macroblock is one pixel high, so the extra row that field arrangement adds for
  // blocks 2 and 3 would fall into the macroblock below.
  if (!is1080(t.formatIndex) || s >= (halfDecoder ? 4 : 8)) F = 0;
  const int h = 8 / s;
  BlockRows o;
  // Only 8 of 1080 rows remain below row 1072, so a macroblock there lies as four blocks in a
  // line, 32 pixels wide: at scale 1, x = 16 puts them at columns 32, 40, 48 and 56.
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

// A null result tells the caller to skip the row, which is how blocks reaching past the top or
// bottom are clipped. With flip and height 480, output row 0 is memory row 479.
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
      if (cols == 8)
        placeDsp().row8[t.yuy2](row, t.width, o.c0, y, vr, vb);
      else
        placeRowScalar(t.yuy2, row, t.width, o.c0, cols, y, vr, vb);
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

// Where two side-by-side luma blocks l and l + 1 (l even) go at scale 1, 16
// pixels a row: their first row, the step from row to row and the first
// column, when both lie wholly inside the picture; false leaves them to
// placeLumaBlock.
bool pairRows(const OutputTarget& t, PicturePosition pos, int mode, int l, uint8_t*& row, long& step, int& c0) {
  // blockOrigin at scale 1, where block l + 1 starts 8 columns to the right of
  // block l in the same rows.
  BlockRows o;
  const bool tall = is1080(t.formatIndex);
  if (tall && pos.y >= 1072) {
    o = {2 * pos.x + 8 * l, pos.y, 1};
  } else {
    const int F = tall ? mode : 0;
    o = {pos.x, pos.y + (l >= 2 ? (F ? 1 : 8) : 0), F ? 2 : 1};
  }
  if (o.c0 < 0 || o.c0 + 16 > t.width) return false;
  if (o.firstRow < 0 || o.firstRow + 7 * o.rowStep >= t.height) return false;
  row = rowStart(t, o.firstRow);
  step = (t.flip ? -t.stride : t.stride) * o.rowStep;
  c0 = o.c0;
  return true;
}

}  // namespace

namespace {

// The inverse DCT of blocks i and i + 1 of macroblock m: two blocks without
// AC coefficients in closed form, other pairs by the pair kernel.
void transformBlocks(SegmentDecoder& d, int m, int i, uint64_t dcOnly, const IdctDsp& idct) {
  if (((dcOnly >> (8 * m + i)) & 3) == 3) {
    idct.dcOnly(d.block(m, i));
    idct.dcOnly(d.block(m, i + 1));
  } else {
    idct.pair(d.block(m, i), d.block(m, i + 1));
  }
}

// Placement of macroblock m after its transform (dcOnly: the blocks known to
// hold only their DC).
void transformAndPlace(const OutputTarget& t, SegmentDecoder& d, int m, PicturePosition pos, bool transform,
                       uint64_t dcOnly) {
  const IdctDsp& idct = idctDsp();
  if (transform) {
    transformBlocks(d, m, 4, dcOnly, idct);
    transformBlocks(d, m, 6, dcOnly, idct);
  }
  const PlaceDsp& place = placeDsp();
  for (int l = 0; l < 4; l += 2) {
    const int half = l >> 1;
    const int16_t* cr = d.block(m, 4 + half);
    const int16_t* cb = d.block(m, 6 + half);
    uint8_t* row = nullptr;
    long step = 0;
    int c0 = 0;
    const bool whole = t.scale == 1 && pairRows(t, pos, d.dctModes[m], l, row, step, c0);
    if (transform) {
      // A pair with AC coefficients placed wholly inside the picture goes
      // through the transform and placement in one pass where a kernel has it.
      if (whole && place.transformPair16[t.yuy2] && ((dcOnly >> (8 * m + l)) & 3) != 3) {
        place.transformPair16[t.yuy2](row, step, t.width, c0, d.block(m, l), d.block(m, l + 1), cr, cb);
        continue;
      }
      transformBlocks(d, m, l, dcOnly, idct);
    }
    if (whole) {
      place.pair16[t.yuy2](row, step, t.width, c0, d.block(m, l), d.block(m, l + 1), cr, cb);
      continue;
    }
    placeLumaBlock(t, d.block(m, l), cr, cb, 0, pos, d.dctModes[m], l);
    placeLumaBlock(t, d.block(m, l + 1), cr, cb, 4, pos, d.dctModes[m], l + 1);
  }
}

}  // namespace

void placeMacroblock(const OutputTarget& t, SegmentDecoder& d, int m, PicturePosition pos, bool transform) {
  // The mask 0 sends every pair through the kernel, so the result does not depend on
  // d.dcOnlyBlocks, which describes only the last decodeSegmentCoefficients call.
  transformAndPlace(t, d, m, pos, transform, 0);
}

SegmentResult decodeSegmentFull(SegmentDecoder& d, int c, int a, int k, uint8_t* output, int width, int height,
                                const uint8_t* frame, bool yuy2, int formatIndex) {
  if (!isValidFormat(formatIndex) || !output || !frame) return SegmentResult::kDone;
  const OutputTarget t = makeTarget(d, output, width, height, yuy2, formatIndex);
  // The coefficient buffer is made first, so a decoder that has it lacked the leftover strings.
  if (!decodeSegmentCoefficients(d, c, a, k, frame, formatIndex))
    return d.coefficients ? SegmentResult::kNoBitBuffer : SegmentResult::kNoDctBuffer;
  for (int m = 0; m < 5; ++m)
    transformAndPlace(t, d, m, picturePosition(formatIndex, c, m, a, k), true, d.dcOnlyBlocks);
  return SegmentResult::kDone;
}

void decodeFrameSingleThread(const uint8_t* frame, int formatIndex, uint8_t* output, int width, int height,
                             int bitsPerPixel, bool yuy2, bool flip, int scale, bool fullQuality,
                             bool fullWidth) {
  if (!isValidFormat(formatIndex) || !frame || !output) return;
  // Slot 0's decoder is used, so no worker may be decoding with that slot during this call.
  SegmentDecoder& d = segmentDecoder(0);
  startFrame(d, flip, scale, fullWidth, bitsPerPixel);
  int first = 0;
  // Outside the 1080 formats, a clear 0x04 bit in frame byte 1 makes the channel numbers start at
  // 2 instead of 0.
  if (!is1080(formatIndex) && !(frame[1] & 0x04)) first = 2;
  const int units = unitsPerChannel(formatIndex);
  // A unit number splits into a = u / 27 and k = u % 27: unit 100 is a = 3, k = 19.
  auto run = [&](int c, int u) {
    if (fullQuality)
      decodeSegmentFull(d, c, u / 27, u % 27, output, width, height, frame, yuy2, formatIndex);
    else
      decodeSegmentHalf(d, c, u / 27, u % 27, output, width, height, frame, yuy2, formatIndex);
  };
  for (int c = first; c < first + channelsOf(formatIndex); ++c)
    for (int u = 0; u < units; ++u) run(c, u);
  // Format 3 has 27 further units, 297 to 323, which are a = 11 with k = 0 to 26, decoded for
  // channel 0 only.
  if (formatIndex == 3)
    for (int u = 297; u < 324; ++u) run(0, u);
}

}  // namespace tsr::dv
