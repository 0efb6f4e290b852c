// The whole decode pipeline (segment decoders on the worker team, colour
// conversion, widening, mirroring) on ffmpeg-made frames, against ffmpeg's own
// decode converted to BGR, and identical for every worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "picture/buffers.h"
#include "decompress/frame_decode.h"
#include "dvcprohd/dvcprohd.h"
#include "interop/ffmpeg_util.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

using namespace tsr;

namespace {

// Checks the decoder's colour output on frames ffmpeg encoded, skipping when ffmpeg is absent. The
// first two tests turn ffmpeg's decode of the same file into a packed BGR reference and require a
// minimum PSNR; the third compares our own outputs with each other byte for byte. The tests share
// process-wide state, the worker count override and the codec tables, so the tables are
// initialised before any decode and again after each change of the override.
class PipelineRgb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!interop::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    dv::CodecTablesInit();
  }
  void TearDown() override {
    // Also runs after a failed assertion inside the worker loop, so its override does not carry
    // over into later tests.
    platform::setWorkerCountOverride(0);
    dv::CodecTablesInit();
  }

  // Top-down 24-bit output of our pipeline.
  static std::vector<uint8_t> decode(const std::vector<uint8_t>& frame, int f, int w, int h, bool full,
                                     bool rotate = false) {
    // One scratch buffer serves all calls and keeps its bytes between them, so calls must not
    // overlap.
    static std::vector<uint8_t> temp(picture::kTempBufferBytes);
    vfw::BITMAPINFOHEADER in{}, out{};
    in.biHeight = dv::FormatTable[f].height;
    out.biWidth = w;
    // A negative height asks for a top-down bitmap, which puts row 0 first as in ffmpeg's raw
    // output.
    out.biHeight = -h;
    out.biBitCount = 24;
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
    std::vector<uint8_t> pic(size_t((w * 3 + 3) & ~3) * h);
    // A failed decode is recorded without stopping, since a fatal gtest assertion cannot be used
    // in a function that returns a value.
    EXPECT_EQ(decompress::FrameDecode(&out, pic.data(), &in, frame.data(), frame.size(), temp.data(), temp.size(),
                                      false, full, rotate),
              decompress::DecodeResult::kDone);
    return pic;
  }
};

// PSNR over all three colour bytes of two top-down BGR pictures.
double bgrPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  // Only the first picture has padded rows; the second is packed, so the arguments cannot be
  // swapped at widths where the two pitches differ.
  const int pitch = (w * 3 + 3) & ~3;
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) {
      const double d = double(a[size_t(y) * pitch + x]) - b[size_t(y) * w * 3 + x];
      se += d * d;
    }
  const double mse = se / (double(w) * h * 3);
  // Equal pictures would divide by zero, so they score 99. A mean squared error of 1 gives about
  // 48.1 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ffmpeg's yuv422p picture through the codec's own colour equations: Y' from
// the centred luma, chroma interpolated for odd pixels, 6-bit coefficients.
std::vector<uint8_t> codecBgrOf(const std::vector<uint8_t>& planes, int w, int h) {
  auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  const uint8_t* Y = planes.data();
  const uint8_t* U = Y + size_t(w) * h;
  const uint8_t* V = U + size_t(w / 2) * h;
  std::vector<uint8_t> out(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The last odd pixel has no chroma sample to its right, so it reuses its own: at width 1280,
      // x = 1279 gives j = jn = 639.
      const int j = x / 2, jn = std::min(j + 1, w / 2 - 1);
      auto chroma = [&](const uint8_t* P) {
        const int a = P[size_t(y) * (w / 2) + j] - 128, b = P[size_t(y) * (w / 2) + jn] - 128;
        return (x & 1) ? (a + b) >> 1 : a;
      };
      const int cb = chroma(U), cr = chroma(V);
      // Adding 16 rounds the division by 32. Luma 16 becomes 11, 128 becomes 112 and 235 becomes
      // 209; luma 0 would give -4 and is clamped to 0.
      const int yp = clamp(((29 * (Y[size_t(y) * w + x] - 128) + 16) >> 5) + 112);
      uint8_t* p = &out[(size_t(y) * w + x) * 3];
      // Bytes go out as blue, green, red. With neutral chroma, luma 16 ends as 12 and luma 235 as
      // 241, not 0 and 255.
      p[0] = clamp((74 * yp + 129 * cb) >> 6);
      p[1] = clamp((74 * yp - 25 * cb - 52 * cr) >> 6);
      p[2] = clamp((74 * yp + 102 * cr) >> 6);
    }
  return out;
}

TEST_F(PipelineRgb, CodedWidthConversionMatchesFfmpegYuv) {
  for (int f = 1; f <= 4; ++f) {
    SCOPED_TRACE(interop::dvFormat(f).name);
    const std::string path = interop::makeDvFile(f, "testsrc2", 1);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> frame = interop::readFile(path);
    const int w = dv::FormatTable[f].codedWidth, h = dv::FormatTable[f].height;
    const std::vector<uint8_t> yuv = interop::ffmpegDecode(path, "yuv422p");
    // 4:2:2 planes take two bytes per pixel; this also keeps codecBgrOf from reading past the end.
    ASSERT_EQ(yuv.size(), size_t(w) * h * 2);
    const double p = bgrPsnr(decode(frame, f, w, h, true), codecBgrOf(yuv, w, h), w, h);
    std::printf("[ rgb ] %-8s blue coded %4dx%-4d vs ffmpeg yuv in the codec's colour equations %.2f dB\n",
                interop::dvFormat(f).name, w, h, p);
    // 40 dB corresponds to a mean squared error of about 6.5.
    EXPECT_GE(p, 40.0);
  }
}

// Against ffmpeg's own BGR picture scaled to the output size; the codec's luma
// mapping (Y' = 29/32 of the centred luma + 112) differs from ffmpeg's
// studio-range expansion, so the figures stay near 30 dB by design.
TEST_F(PipelineRgb, CloseToFfmpegScaledPictures) {
  for (int f : {1, 4}) {
    SCOPED_TRACE(interop::dvFormat(f).name);
    const std::string path = interop::makeDvFile(f, "testsrc2", 1);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> frame = interop::readFile(path);
    const auto& row = dv::FormatTable[f];
    struct Size {
      const char* name;
      int w, h;
      bool full;
      double floor;
    };
    // The last two rows share a size and differ in the decode's full flag, with a lower floor when
    // it is false.
    const Size sizes[] = {{"blue display", row.displayWidth, row.height, true, 28.0},
                          {"blue half", row.displayWidth / 2, row.height / 2, true, 28.0},
                          {"yellow half", row.displayWidth / 2, row.height / 2, false, 24.0}};
    for (const Size& s : sizes) {
      const std::string out = path + "." + std::to_string(s.w) + "x" + std::to_string(s.h) + ".bgr";
      ASSERT_TRUE(interop::ffmpeg("-i '" + path + "' -vf scale=" + std::to_string(s.w) + ":" + std::to_string(s.h) +
                                  " -f rawvideo -pix_fmt bgr24 '" + out + "'"));
      const std::vector<uint8_t> ref = interop::readFile(out);
      ASSERT_EQ(ref.size(), size_t(s.w) * s.h * 3);
      const double p = bgrPsnr(decode(frame, f, s.w, s.h, s.full), ref, s.w, s.h);
      std::printf("[ rgb ] %-8s %-13s %4dx%-4d vs ffmpeg bgr24 %.2f dB\n", interop::dvFormat(f).name, s.name, s.w,
                  s.h, p);
      EXPECT_GE(p, s.floor) << s.name;
    }
  }
}

TEST_F(PipelineRgb, SamePictureForEveryWorkerCountAndRotationMirrors) {
  const std::string path = interop::makeDvFile(3, "smptehdbars", 1);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> frame = interop::readFile(path);
  std::vector<uint8_t> reference;
  for (int n = 1; n <= 8; ++n) {
    platform::setWorkerCountOverride(n);
    // Must follow the override, so that each pass decodes with tables initialised under its own
    // worker count.
    dv::CodecTablesInit();
    auto pic = decode(frame, 3, 1920, 1080, true);
    if (n == 1)
      reference = pic;
    else
      ASSERT_TRUE(pic == reference) << n << " workers";
  }
  // At the coded width (no widening) a rotated picture is the exact 180-degree turn.
  const int w = 1440, h = 1080, pitch = w * 3;
  // Pixel (0,0) must reappear at (1439,1079). Pixels are compared as whole triples because the
  // turn reverses their order but not the bytes within them.
  auto plain = decode(frame, 3, w, h, true), turned = decode(frame, 3, w, h, true, true);
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < w; x += 5)
      ASSERT_EQ(0, std::memcmp(&plain[size_t(y) * pitch + x * 3], &turned[size_t(h - 1 - y) * pitch + (w - 1 - x) * 3], 3))
          << x << "," << y;
}

}  // namespace
