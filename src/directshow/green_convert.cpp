// Green picture conversion: the outside decoder's YUY2 picture (coded width,
// rows from the top) into the output bitmap's form, size, row order and turn.
#include "directshow/green_convert.h"

#include <algorithm>
#include <cstring>

#include "dvcprohd/dvcprohd.h"

namespace tsr::directshow {
namespace {

// Turns one YUY2 picture into the output bitmap, row by row. The main loop picks a source line and
// its place in memory, mirrors the line into the scratch row when rotating, and hands it to the
// RGB or YUY2 row converter. The converter widens or thins the pixels and emits them through a
// RowWriter, which keeps the output position and drops what does not fit.
inline uint8_t avg(uint8_t x, uint8_t y) { return uint8_t((x + y + 1) >> 1); }
inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Rgb {
  uint8_t b, g, r;
};

// Integer arithmetic with a final shift by 6. With u = v = 128 the channels are equal: y = 16
// gives yp = 8 and 600 >> 6 = 9, while y = 255 gives 263, which needs the clamp.
inline Rgb toRgb(uint8_t y, uint8_t u, uint8_t v) {
  int yp = ((29 * y) >> 5) - 6, up = u - 128, vp = v - 128;
  return {clamp255((129 * up + 75 * yp) >> 6), clamp255((75 * yp - 25 * up - 52 * vp) >> 6),
          clamp255((102 * vp + 75 * yp) >> 6)};
}
inline Rgb avg(Rgb a, Rgb b) { return {avg(a.b, b.b), avg(a.g, b.g), avg(a.r, b.r)}; }

// Writes pixels of one output row, never past its width.
struct RowWriter {
  uint8_t* row;
  int width, bpp, x = 0;
  void put(Rgb p) {
    if (x >= width) return;
    uint8_t* d = row + size_t(x) * bpp;
    d[0] = p.b, d[1] = p.g, d[2] = p.r;  // a fourth byte is left as it is
    ++x;
  }
  void putYuy2(uint8_t y0, uint8_t u, uint8_t y1, uint8_t v) {
    // Pixels go out only in pairs sharing one u and v, so an odd width leaves its last column
    // unwritten.
    if (x + 2 > width) return;
    uint8_t* d = row + size_t(x) * 2;
    d[0] = y0, d[1] = u, d[2] = y1, d[3] = v;
    x += 2;
  }
};

void mirrorRow(const uint8_t* in, uint8_t* out, int macropixels) {
  for (int m = 0; m < macropixels; ++m) {
    const uint8_t* s = in + 4 * (macropixels - 1 - m);
    uint8_t* d = out + 4 * m;
    // The two lumas swap while u and v keep their places, otherwise the pair would stay unmirrored
    // inside. The output must not overlap the input.
    d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
  }
}

void convertRgbRow(const uint8_t* in, int W, const ConvertParams& p, RowWriter& w) {
  const int mp = W / 2;
  // Step in macropixels: ratio 2 already halves the width by taking fewer pixels from each group,
  // so only ratio 4 skips every other macropixel.
  const int f = p.ratio == 4 ? 2 : 1;
  auto P0 = [&](int m) { const uint8_t* q = in + 4 * m; return toRgb(q[0], q[1], q[3]); };
  auto P1 = [&](int m) { const uint8_t* q = in + 4 * m; return toRgb(q[2], q[1], q[3]); };
  if (p.nativeWidth) {
    for (int m = 0; m < mp; m += (p.ratio == 1 ? 1 : f)) {
      w.put(P0(m));
      if (p.ratio == 1) w.put(P1(m));
    }
  } else if (p.formatIndex == 1) {
    if (p.ratio == 1) {
      for (int m = 0; m < mp; ++m) {
        Rgb p0 = P0(m), p1 = P1(m);
        w.put(p0), w.put(avg(p0, p1)), w.put(p1);
      }
    } else {
      // Four pixels become three, so W gives 3W/4 at ratio 2 and 3W/8 at ratio 4. An incomplete
      // last group is dropped.
      for (int m = 0; m + f < mp; m += 2 * f) {
        Rgb p0 = P0(m), p1 = P1(m), p2 = P0(m + f), p3 = P1(m + f);
        w.put(p0), w.put(avg(p1, p2)), w.put(p3);
      }
    }
  } else {
    if (p.ratio == 1) {
      // Six pixels become eight, a 4:3 widening.
      for (int m = 0; m + 2 < mp; m += 3) {
        Rgb q[6] = {P0(m), P1(m), P0(m + 1), P1(m + 1), P0(m + 2), P1(m + 2)};
        w.put(q[0]), w.put(avg(q[0], q[1])), w.put(avg(q[1], q[2])), w.put(q[2]);
        w.put(q[3]), w.put(avg(q[3], q[4])), w.put(avg(q[4], q[5])), w.put(q[5]);
      }
    } else {
      for (int m = 0; m + 2 * f < mp; m += 3 * f) {
        Rgb q0 = P0(m), q1 = P0(m + f), q2 = P0(m + 2 * f);
        w.put(q0), w.put(avg(q0, q1)), w.put(avg(q1, q2)), w.put(q2);
      }
    }
  }
}

// The ratio is not read here: rows come out at full width, and GreenDecode has result 2 for YUY2
// at reduced size.
void convertYuy2Row(const uint8_t* in, int W, const ConvertParams& p, RowWriter& w) {
  if (p.nativeWidth) {
    for (int m = 0; m < W / 2; ++m) w.putYuy2(in[4 * m], in[4 * m + 1], in[4 * m + 2], in[4 * m + 3]);
  } else if (p.formatIndex == 1) {
    for (int m = 0; m + 1 < W / 2; m += 2) {
      const uint8_t* a = in + 4 * m;
      const uint8_t* b = a + 4;
      w.putYuy2(a[0], a[1], avg(a[0], a[2]), a[3]);
      w.putYuy2(a[2], a[1], b[0], b[3]);
      w.putYuy2(avg(b[0], b[2]), b[1], b[2], b[3]);
    }
  } else {
    for (int m = 0; m + 2 < W / 2; m += 3) {
      const uint8_t* a = in + 4 * m;
      const uint8_t y[6] = {a[0], a[2], a[4], a[6], a[8], a[10]};
      const uint8_t u[3] = {a[1], a[5], a[9]}, v[3] = {a[3], a[7], a[11]};
      w.putYuy2(y[0], u[0], avg(y[0], y[1]), v[0]);
      // The two middle output pairs straddle input macropixels, so their chroma is averaged from
      // both neighbours.
      w.putYuy2(avg(y[1], y[2]), avg(u[0], u[1]), y[2], avg(v[0], v[1]));
      w.putYuy2(y[3], avg(u[1], u[2]), avg(y[3], y[4]), avg(v[1], v[2]));
      w.putYuy2(avg(y[4], y[5]), u[2], y[5], v[2]);
    }
  }
}

}  // namespace

void convertGreenPicture(const uint8_t* input, const ConvertParams& p, uint8_t* rowScratch) {
  if (!dv::isValidFormat(p.formatIndex) || p.ratio < 1 || p.outputWidth <= 0) return;
  const int W = dv::FormatTable[p.formatIndex].codedWidth;
  const int H = dv::FormatTable[p.formatIndex].height;
  const int N = H / p.ratio;
  const int bpp = p.yuy2Output ? 2 : p.bytesPerPixel;
  // Rows adjoin without padding, so the bitmap's stride must equal this.
  const size_t pitch = size_t(p.outputWidth) * bpp;
  // A half turn is a mirror plus a row flip; on a bottom-up bitmap the two flips cancel.
  const bool reverse = p.bottomUp != p.rotate;
  const int rows = p.outputRows > 0 ? p.outputRows : N;
  for (int k = 0; k < N; ++k) {
    const int memoryRow = reverse ? N - 1 - k : k;
    // With reversed order and too few rows, the picture's top lines are skipped: N = 10 and rows =
    // 8 drops k = 0 and 1.
    if (memoryRow >= rows) continue;
    const uint8_t* in = input + size_t(k) * p.ratio * W * 2;
    if (p.rotate) {
      mirrorRow(in, rowScratch, W / 2);
      in = rowScratch;
    }
    RowWriter w{p.outputBits + size_t(memoryRow) * pitch, p.outputWidth, bpp};
    if (p.yuy2Output)
      convertYuy2Row(in, W, p, w);
    else
      convertRgbRow(in, W, p, w);
  }
}

}  // namespace tsr::directshow
