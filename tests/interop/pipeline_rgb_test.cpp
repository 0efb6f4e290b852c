// The whole decode pipeline (segment decoders on the worker team, colour
// conversion, widening, mirroring) on ffmpeg-made frames, against ffmpeg's own
// decode converted to BGR, and identical for every worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decompress/decompress.h"
#include "decompress/frame_decode.h"
#include "dvcprohd/dvcprohd.h"
#include "interop/ffmpeg_util.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

using namespace tsr;

namespace {

class PipelineRgb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!interop::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    dv::CodecTablesInit();
  }
  void TearDown() override {
    platform::setWorkerCountOverride(0);
    dv::CodecTablesInit();
  }

  // Top-down 24-bit output of our pipeline.
  static std::vector<uint8_t> decode(const std::vector<uint8_t>& frame, int f, int w, int h, bool full,
                                     bool rotate = false) {
    static std::vector<uint8_t> temp(kTempBufferBytes);
    vfw::BITMAPINFOHEADER in{}, out{};
    in.biHeight = dv::FormatTable[f].height;
    out.biWidth = w;
    out.biHeight = -h;
    out.biBitCount = 24;
    std::vector<uint8_t> pic(size_t((w * 3 + 3) & ~3) * h);
    EXPECT_TRUE(FrameDecode(&out, pic.data(), &in, frame.data(), frame.size(), temp.data(), temp.size(), false,
                            full, rotate));
    return pic;
  }
};

// PSNR over all three colour bytes of two top-down BGR pictures.
double bgrPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  const int pitch = (w * 3 + 3) & ~3;
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) {
      const double d = double(a[size_t(y) * pitch + x]) - b[size_t(y) * w * 3 + x];
      se += d * d;
    }
  const double mse = se / (double(w) * h * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(PipelineRgb, CloseToFfmpegAtEveryLevelAndSize) {
  for (int f = 1; f <= 4; ++f) {
    SCOPED_TRACE(interop::dvFormat(f).name);
    const std::string path = interop::makeDvFile(f, "testsrc2", 1);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> frame = interop::readFile(path);
    ASSERT_EQ(frame.size(), size_t(dv::FormatTable[f].frameBytes));
    const auto& row = dv::FormatTable[f];
    struct Size {
      const char* name;
      int w, h;
      bool full;
      double floor;
    };
    const Size sizes[] = {{"blue coded", row.codedWidth, row.height, true, 30.0},
                          {"blue display", row.displayWidth, row.height, true, 25.0},
                          {"blue half", row.displayWidth / 2, row.height / 2, true, 25.0},
                          {"yellow half", row.displayWidth / 2, row.height / 2, false, 22.0}};
    for (const Size& s : sizes) {
      const std::string out = path + "." + std::to_string(s.w) + "x" + std::to_string(s.h) + ".bgr";
      ASSERT_TRUE(interop::ffmpeg("-i '" + path + "' -vf scale=" + std::to_string(s.w) + ":" + std::to_string(s.h) +
                                  " -f rawvideo -pix_fmt bgr24 '" + out + "'"));
      const std::vector<uint8_t> ref = interop::readFile(out);
      ASSERT_EQ(ref.size(), size_t(s.w) * s.h * 3);
      const double p = bgrPsnr(decode(frame, f, s.w, s.h, s.full), ref, s.w, s.h);
      std::printf("[ rgb ] %-8s %-13s %4dx%-4d %.2f dB\n", interop::dvFormat(f).name, s.name, s.w, s.h, p);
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
    dv::CodecTablesInit();
    auto pic = decode(frame, 3, 1920, 1080, true);
    if (n == 1)
      reference = pic;
    else
      ASSERT_TRUE(pic == reference) << n << " workers";
  }
  // At the coded width (no widening) a rotated picture is the exact 180-degree turn.
  const int w = 1440, h = 1080, pitch = w * 3;
  auto plain = decode(frame, 3, w, h, true), turned = decode(frame, 3, w, h, true, true);
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < w; x += 5)
      ASSERT_EQ(0, std::memcmp(&plain[size_t(y) * pitch + x * 3], &turned[size_t(h - 1 - y) * pitch + (w - 1 - x) * 3], 3))
          << x << "," << y;
}

}  // namespace
