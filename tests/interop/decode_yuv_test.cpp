// Our full-quality decode of ffmpeg-made DVCPRO HD frames against ffmpeg's own
// decode of the same frames, in the YUV domain.
#include <gtest/gtest.h>

#include <vector>

#include "dvcprohd/dvcprohd.h"
#include "interop/ffmpeg_util.h"

using namespace tsr;
using namespace tsr::dv;

namespace {

// Measures, plane by plane, how closely our full-size YUY2 decode follows ffmpeg's decode of the
// same DV frame. For each of three synthetic sources the test walks four formats and checks the
// frame's size and detected format first, so a bad input stops it before a PSNR is taken.
// compareYuy2 then steps through our packed bytes beside ffmpeg's separate planes. The tables
// built in SetUp must exist before the decode.
struct PlanePsnr {
  double y, cb, cr;
};

// YUY2 picture (top-down, coded size) against ffmpeg's yuv422p frame.
PlanePsnr compareYuy2(const std::vector<uint8_t>& yuy2, const uint8_t* planes, int w, int h) {
  const uint8_t* Y = planes;
  const uint8_t* U = planes + static_cast<long>(w) * h;
  const uint8_t* V = U + static_cast<long>(w / 2) * h;
  // YUY2 bytes run Y, Cb, Y, Cr, so luma is every second byte and each chroma every fourth,
  // starting at offsets 1 and 3.
  return {interop::psnr(yuy2.data(), 2, Y, 1, w * h), interop::psnr(yuy2.data() + 1, 4, U, 1, w / 2 * h),
          interop::psnr(yuy2.data() + 3, 4, V, 1, w / 2 * h)};
}

class DecodeYuv : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!interop::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    CodecTablesInit();
  }
};

TEST_P(DecodeYuv, MatchesFfmpegAllFormats) {
  const std::string source = GetParam();
  for (int f = 1; f <= 4; ++f) {
    SCOPED_TRACE(interop::dvFormat(f).name);
    const std::string path = interop::makeDvFile(f, source, 1);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> dv = interop::readFile(path);
    ASSERT_EQ(dv.size(), static_cast<size_t>(FormatTable[f].frameBytes));
    ASSERT_EQ(formatIndexOfFrame(dv.data(), FormatTable[f].height), f);
    const int w = FormatTable[f].codedWidth, h = FormatTable[f].height;
    const std::vector<uint8_t> ref = interop::ffmpegDecode(path, "yuv422p");
    ASSERT_EQ(ref.size(), static_cast<size_t>(w) * h * 2);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2, 0);
    decodeFrameSingleThread(dv.data(), f, out.data(), w, h, 16, true, false, 1, true, false);
    const PlanePsnr p = compareYuy2(out, ref.data(), w, h);
    std::printf("[ yuv ] %-8s %-12s Y %.2f dB  Cb %.2f dB  Cr %.2f dB\n", interop::dvFormat(f).name,
                source.c_str(), p.y, p.cb, p.cr);
    // Separate limits keep a chroma error, such as swapped Cb and Cr, from being hidden by good
    // luma.
    EXPECT_GE(p.y, 48.0);
    EXPECT_GE(p.cb, 48.0);
    EXPECT_GE(p.cr, 48.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, DecodeYuv, ::testing::Values("testsrc2", "smptehdbars", "mandelbrot"));

}  // namespace
