// RGB outputs of our decoders against ffmpeg's decode of the same frames put
// through the same fixed-point conversions here in the test.
#include <gtest/gtest.h>

#include <vector>

#include "dvcprohd/dvcprohd.h"
#include "interop/ffmpeg_util.h"

using namespace tsr;
using namespace tsr::dv;

namespace {

// Measures our decoder's RGB paths against ffmpeg on one testsrc2 frame in each of four formats.
// At scale 1 our decoder gives planar luma and chroma, and both sides then pass through
// planarRowToRgb; at scales 2, 4 and 8 it writes finished RGB24, matched by reducedRgb on averaged
// ffmpeg samples. Sharing or mirroring the arithmetic leaves the PSNR to show decoding
// differences. SetUp has to build the codec tables before a decode runs.
inline int sat16(int v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }
inline uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

struct Yuv422 {
  const uint8_t *y, *u, *v;
  int w, h;
  // Stored samples carry an offset of 128; removing it gives the signed range -128 to 127 that the
  // conversions below take. For chroma, x2 is the luma column halved, while r stays a full row
  // number.
  int Y(int x, int r) const { return y[static_cast<long>(r) * w + x] - 128; }
  int Cb(int x2, int r) const { return u[static_cast<long>(r) * (w / 2) + x2] - 128; }
  int Cr(int x2, int r) const { return v[static_cast<long>(r) * (w / 2) + x2] - 128; }
};

Yuv422 planes(const std::vector<uint8_t>& raw, int w, int h) {
  const uint8_t* y = raw.data();
  const uint8_t* u = y + static_cast<long>(w) * h;
  return {y, u, u + static_cast<long>(w / 2) * h, w, h};
}

// Planar rows -> RGB24 with the stretch stage's conversion (chroma of odd
// pixels interpolated, 74/102/25/52/129 coefficients, 16-bit arithmetic).
void planarRowToRgb(const uint8_t* lumaRow, const int16_t* cr, const int16_t* cb, int w, uint8_t* rgb) {
  for (int x = 0; x < w; ++x) {
    const int t = x / 2;
    int vr = cr[t], vb = cb[t];
    if (x & 1) {
      // The last odd pixel has no chroma sample to its right and reuses its own: at w = 1280, x =
      // 1279 gives t = 639 and n = 639.
      const int n = t + 1 < w / 2 ? t + 1 : t;
      vr = static_cast<int16_t>(sat16(cr[t] + cr[n])) >> 1;
      vb = static_cast<int16_t>(sat16(cb[t] + cb[n])) >> 1;
    }
    const int Y = lumaRow[x];
    const int16_t y74 = static_cast<int16_t>(74 * Y);
    rgb[3 * x + 2] = clamp8(static_cast<int16_t>(sat16(y74 + sat16(102 * vr))) >> 6);
    rgb[3 * x + 1] = clamp8(static_cast<int16_t>(sat16(sat16(y74 - sat16(25 * vb)) - sat16(52 * vr))) >> 6);
    // Saturation matters here: Y = 255 with vb = 127 sums to 18870 + 16383 = 35253, which is held
    // at 32767 and ends as 255. A bare 16-bit cast would wrap negative and end as 0.
    rgb[3 * x + 0] = clamp8(static_cast<int16_t>(sat16(y74 + sat16(129 * vb))) >> 6);
  }
}

uint8_t planarLuma(int sample) {
  const int16_t p = static_cast<int16_t>(29 * sample);
  // Adding 16 before the shift by 5 rounds to nearest. Sample 0 gives 112, 127 gives 115 + 112 =
  // 227, and -128 gives -116 + 112 = -4, clamped to 0.
  return clamp8((sat16(p + 16) >> 5) + 112);
}

void reducedRgb(int L, int cr, int cb, uint8_t* px) {
  // Unlike planarLuma, this neither rounds nor clamps, so yp can be negative: L = -128 gives -4. L
  // = 0 without chroma gives yp = 112 and a grey of 75 * 112 >> 6 = 131.
  const int yp = static_cast<int16_t>(static_cast<int16_t>(static_cast<int16_t>(29 * L) >> 5) + 112);
  px[0] = clamp8((129 * cb + 75 * yp) >> 6);
  px[1] = clamp8(sat16(sat16(-25 * cb) + sat16(75 * yp - 52 * cr)) >> 6);
  px[2] = clamp8((102 * cr + 75 * yp) >> 6);
}

class DecodeRgb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!interop::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    CodecTablesInit();
  }
  struct Frame {
    std::vector<uint8_t> dv, ref;
  };
  Frame load(int f) {
    Frame fr;
    const std::string path = interop::makeDvFile(f, "testsrc2", 1);
    fr.dv = interop::readFile(path);
    fr.ref = interop::ffmpegDecode(path, "yuv422p");
    return fr;
  }
};

TEST_F(DecodeRgb, PlanarRowsAtScale1) {
  for (int f = 1; f <= 4; ++f) {
    const Frame fr = load(f);
    const int w = FormatTable[f].codedWidth, h = FormatTable[f].height;
    ASSERT_EQ(fr.ref.size(), static_cast<size_t>(w) * h * 2);
    const Yuv422 p = planes(fr.ref, w, h);
    std::vector<uint8_t> planar(static_cast<size_t>(w) * 4 * h, 0);
    decodeFrameSingleThread(fr.dv.data(), f, planar.data(), w, h, 32, false, false, 1, true, false);
    std::vector<uint8_t> ours(static_cast<size_t>(w) * 3 * h), theirs(ours.size());
    std::vector<uint8_t> luma(w);
    std::vector<int16_t> cr(w / 2), cb(w / 2);
    for (int y = 0; y < h; ++y) {
      // A planar row takes 4 * w bytes: w of luma, w / 2 16-bit Cr values, then as many Cb values.
      // The last w bytes are not read.
      const uint8_t* row = planar.data() + static_cast<size_t>(y) * w * 4;
      planarRowToRgb(row, reinterpret_cast<const int16_t*>(row + w), reinterpret_cast<const int16_t*>(row + 2 * w),
                     w, ours.data() + static_cast<size_t>(y) * w * 3);
      for (int x = 0; x < w; ++x) luma[x] = planarLuma(p.Y(x, y));
      for (int x = 0; x < w / 2; ++x) {
        cr[x] = static_cast<int16_t>(p.Cr(x, y));
        cb[x] = static_cast<int16_t>(p.Cb(x, y));
      }
      planarRowToRgb(luma.data(), cr.data(), cb.data(), w, theirs.data() + static_cast<size_t>(y) * w * 3);
    }
    const double psnr = interop::psnr(ours.data(), 1, theirs.data(), 1, static_cast<int>(ours.size()));
    std::printf("[ rgb ] %-8s scale 1 planar  %.2f dB\n", interop::dvFormat(f).name, psnr);
    EXPECT_GE(psnr, 45.0);
  }
}

TEST_F(DecodeRgb, ReducedRgbAndHalfResolution) {
  for (int f = 1; f <= 4; ++f) {
    const Frame fr = load(f);
    const int W = FormatTable[f].codedWidth, H = FormatTable[f].height;
    const Yuv422 p = planes(fr.ref, W, H);
    for (int s : {2, 4, 8}) {
      const int w = W / s, h = H / s;
      std::vector<uint8_t> ours(static_cast<size_t>(w) * 3 * h + 4), theirs(ours.size(), 0);
      decodeFrameSingleThread(fr.dv.data(), f, ours.data(), w, h, 24, false, false, s, true, false);
      const int stride = (w * 3 + 3) & ~3;
      // ffmpeg's picture reduced by the same rule: 2 x 2 luma average at the
      // top-left of every s x s square, chroma of that square's first pixel.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int X = x * s, Y = y * s;
          // With s at least 2, X + 1 and Y + 1 stay inside the picture. The shift rounds down, so
          // a sum of 7 gives 1 and a sum of -1 gives -1.
          const int L = static_cast<int16_t>(p.Y(X, Y) + p.Y(X + 1, Y) + p.Y(X, Y + 1) + p.Y(X + 1, Y + 1)) >> 2;
          reducedRgb(L, p.Cr(X / 2, Y), p.Cb(X / 2, Y), theirs.data() + static_cast<size_t>(y) * stride + 3 * x);
        }
      double se = 0;
      long n = 0;
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i, ++n) {
          const double d = double(ours[static_cast<size_t>(y) * stride + i]) - theirs[static_cast<size_t>(y) * stride + i];
          se += d * d;
        }
      // n counts the bytes compared, so se / n is the mean squared error. Identical pictures would
      // divide by zero and report 99 instead.
      const double psnr = se ? 10 * std::log10(255.0 * 255.0 * n / se) : 99;
      // Yellow at the same size against Blue.
      std::vector<uint8_t> yellow(ours.size(), 0);
      decodeFrameSingleThread(fr.dv.data(), f, yellow.data(), w, h, 24, false, false, s, false, false);
      double se2 = 0;
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i) {
          const double d = double(ours[static_cast<size_t>(y) * stride + i]) - yellow[static_cast<size_t>(y) * stride + i];
          se2 += d * d;
        }
      const double yellowPsnr = se2 ? 10 * std::log10(255.0 * 255.0 * n / se2) : 99;
      std::printf("[ rgb ] %-8s scale %d  Blue vs ffmpeg %.2f dB   Yellow vs Blue %.2f dB\n",
                  interop::dvFormat(f).name, s, psnr, yellowPsnr);
      EXPECT_GE(psnr, 45.0) << "scale " << s;
      EXPECT_GE(yellowPsnr, 24.0) << "scale " << s;
    }
  }
}

}  // namespace
