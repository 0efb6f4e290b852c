// `tessaron decode --levels`: the codec's own RGB (Y 6..248 to RGB 0..255) by
// default, and RGB in the common video convention (BT.709, Y 16..235 to RGB
// 0..255) with --levels video, both against FFmpeg's decode of the same frames:
// the default through the codec's conversion applied here to FFmpeg's samples,
// video levels against FFmpeg's own RGB.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interop/cli_util.h"

namespace io = tsr::interop;
using tsr::cli::tessaron;

namespace {

uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
int sat16(int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// The codec's RGB of one pixel from DV samples (Y and the pixel's chroma):
// Y' = ((29 (Y - 128) + 16) >> 5) + 112, then the 74/102/25/52/129 matrix.
void codecRgb(int y, int cb, int cr, uint8_t* rgb) {
  const int yp = clamp8((sat16(int16_t(29 * (y - 128)) + 16) >> 5) + 112);
  const int16_t y74 = int16_t(74 * yp);
  cb -= 128, cr -= 128;
  rgb[0] = clamp8(int16_t(sat16(y74 + sat16(102 * cr))) >> 6);
  rgb[1] = clamp8(int16_t(sat16(sat16(y74 - sat16(25 * cb)) - sat16(52 * cr))) >> 6);
  rgb[2] = clamp8(int16_t(sat16(y74 + sat16(129 * cb))) >> 6);
}

// FFmpeg's yuv422p frame made RGB by the codec's conversion (chroma of odd pixels
// the mean of their neighbours', as the codec interpolates).
std::vector<uint8_t> codecRgbOf(const std::vector<uint8_t>& yuv, int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  const uint8_t* Y = yuv.data();
  const uint8_t* U = Y + size_t(w) * h;
  const uint8_t* V = U + size_t(w / 2) * h;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const size_t c = size_t(r) * (w / 2) + x / 2;
      const size_t n = x / 2 + 1 < w / 2 ? c + 1 : c;
      int cb = U[c] - 128, cr = V[c] - 128;
      if (x & 1) cb = (cb + U[n] - 128) >> 1, cr = (cr + V[n] - 128) >> 1;
      codecRgb(Y[size_t(r) * w + x], cb + 128, cr + 128, &rgb[(size_t(r) * w + x) * 3]);
    }
  return rgb;
}

// FFmpeg's decode of the video (our files carry DIF audio blocks FFmpeg need not read).
std::vector<uint8_t> ffmpegYuv(const std::string& dv) {
  const std::string out = dv + ".ffmpeg.yuv";
  if (!io::ffmpeg("-i " + tsr::cli::quoted(dv) + " -an -pix_fmt yuv422p -f rawvideo " + tsr::cli::quoted(out))) return {};
  return io::readFile(out);
}

std::vector<uint8_t> ffmpegVideoRgb(const std::string& dv) {
  const std::string out = dv + ".ffmpeg-video.rgb";
  if (!io::ffmpeg("-i " + tsr::cli::quoted(dv) + " -vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc -pix_fmt rgb24 " +
                  "-an -f rawvideo " + tsr::cli::quoted(out)))
    return {};
  return io::readFile(out);
}

// Our decode at the coded size (where FFmpeg's frames are) as raw RGB.
std::vector<uint8_t> ours(const std::string& dv, const std::string& name, const std::string& options) {
  const std::string out = io::tempPath(name);
  const tsr::cli::Run r = tessaron("decode " + tsr::cli::quoted(dv) + " " + tsr::cli::quoted(out) + " --level blue --coded-size -q " +
                                   options);
  EXPECT_EQ(r.code, 0) << options << ": " << r.err;
  return io::readFile(out);
}

class DecodeLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!io::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  }
};

// Flat frames from FFmpeg's encoder (RGB black and white become Y 16 and 235) and
// from ours (RGB white becomes Y 248, above the common range).
TEST_F(DecodeLevels, BlackAndWhiteOfBothConventions) {
  struct Case {
    const char* name;
    bool ourEncoder;
    const char* colour;
    int y;                     // the DV luma FFmpeg reads
    int codecLevel, videoLevel;  // worked values of the two RGB pictures
  } cases[] = {
      {"ffmpeg-black", false, "black", 16, 12, 0},
      {"ffmpeg-white", false, "white", 235, 241, 255},
      {"ffmpeg-grey", false, "0x808080", 126, 127, 128},
      {"ours-black", true, "black", 6, 1, 0},
      {"ours-white", true, "white", 248, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dv = io::tempPath(std::string(c.name) + ".dv");
    const std::string picture = "color=c=" + std::string(c.colour) + ":rate=60000/1001:size=";
    if (c.ourEncoder) {
      const std::string png = io::tempPath(std::string(c.name) + ".png");
      ASSERT_TRUE(io::ffmpeg("-f lavfi -i " + picture + "1280x720 -frames:v 1 " + tsr::cli::quoted(png)));
      ASSERT_EQ(tessaron("encode " + tsr::cli::quoted(png) + " " + tsr::cli::quoted(dv) + " -q").code, 0);
    } else {
      ASSERT_TRUE(io::ffmpeg("-f lavfi -i " + picture + "960x720 -frames:v 1 -c:v dvvideo -pix_fmt yuv422p -f dv " +
                             tsr::cli::quoted(dv)));
    }
    const std::vector<uint8_t> yuv = ffmpegYuv(dv);
    ASSERT_EQ(yuv.size(), 960u * 720 * 2);
    const size_t centre = 360 * 960 + 480;
    EXPECT_EQ(yuv[centre], c.y);
    const std::vector<uint8_t> codec = ours(dv, std::string(c.name) + ".rgb", "");
    const std::vector<uint8_t> video = ours(dv, std::string(c.name) + "-video.rgb", "--levels video");
    const std::vector<uint8_t> theirs = ffmpegVideoRgb(dv);
    ASSERT_EQ(codec.size(), 960u * 720 * 3);
    ASSERT_EQ(video.size(), codec.size());
    ASSERT_EQ(theirs.size(), codec.size());
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(codec[3 * centre + k], c.codecLevel) << "component " << k;
      EXPECT_EQ(video[3 * centre + k], c.videoLevel) << "component " << k;
      EXPECT_NEAR(video[3 * centre + k], theirs[3 * centre + k], 1) << "component " << k;
    }
  }
}

// A busy picture at 1080 and 720 lines, every output kind that holds RGB.
TEST_F(DecodeLevels, WholePicturesMatchFfmpegInEachConvention) {
  for (int f : {1, 2}) {
    const io::DvFormat& fmt = io::dvFormat(f);
    SCOPED_TRACE(fmt.name);
    const std::string dv = io::makeDvFile(f, "testsrc2", 1);
    ASSERT_FALSE(dv.empty());
    const int w = fmt.codedWidth, h = fmt.height;
    const std::vector<uint8_t> yuv = ffmpegYuv(dv);
    ASSERT_EQ(yuv.size(), size_t(w) * h * 2);
    const std::vector<uint8_t> codecTheirs = codecRgbOf(yuv, w, h), videoTheirs = ffmpegVideoRgb(dv);
    const std::string tag = fmt.name;
    const std::vector<uint8_t> codec = ours(dv, tag + "-codec.rgb", "--levels codec");
    const std::vector<uint8_t> video = ours(dv, tag + "-video.rgb", "--levels video");
    ASSERT_EQ(codec.size(), codecTheirs.size());
    ASSERT_EQ(video.size(), videoTheirs.size());
    const int n = int(codec.size());
    const double pCodec = io::psnr(codec.data(), 1, codecTheirs.data(), 1, n);
    const double pVideo = io::psnr(video.data(), 1, videoTheirs.data(), 1, n);
    const double pCross = io::psnr(codec.data(), 1, videoTheirs.data(), 1, n);
    std::printf("[ levels ] %s codec vs ffmpeg through the codec's conversion %.2f dB, video vs ffmpeg RGB %.2f dB "
                "(codec vs ffmpeg RGB %.2f dB)\n", fmt.name, pCodec, pVideo, pCross);
    EXPECT_GE(pCodec, 50.0);
    EXPECT_GE(pVideo, 45.0);
    EXPECT_LT(pCross, 30.0);  // the two conventions are told apart

    // The same video-level picture as 32-bit raw frames, top-down, and as PNG.
    const std::vector<uint8_t> bgra = ours(dv, tag + "-video.bgra", "--levels video");
    ASSERT_EQ(bgra.size(), size_t(w) * h * 4);
    bool same = true;
    for (size_t i = 0; i < size_t(w) * h && same; ++i)
      same = bgra[4 * i] == video[3 * i + 2] && bgra[4 * i + 1] == video[3 * i + 1] && bgra[4 * i + 2] == video[3 * i];
    EXPECT_TRUE(same);
    EXPECT_TRUE(ours(dv, tag + "-video-td.rgb", "--levels video --top-down") == video);
    ours(dv, tag + "-video.png", "--levels video");
    const std::string png = io::tempPath(tag + "-video.png");
    ASSERT_TRUE(io::ffmpeg("-i " + tsr::cli::quoted(png) + " -pix_fmt rgb24 -f rawvideo " + tsr::cli::quoted(png + ".rgb")));
    EXPECT_TRUE(io::readFile(png + ".rgb") == video);
  }
}

TEST_F(DecodeLevels, YuvOutputsAndUnknownValuesAreUsageErrors) {
  const std::string dv = io::makeDvFile(2, "testsrc2", 1);
  ASSERT_FALSE(dv.empty());
  struct Case {
    std::string args, named;
  } cases[] = {
      {tsr::cli::quoted(io::tempPath("l.y4m")) + " --levels video", "l.y4m"},
      {tsr::cli::quoted(io::tempPath("l.yuy2")) + " --levels codec", "l.yuy2"},
      {tsr::cli::quoted(io::tempPath("l.png")) + " --levels video --depth 16", "l.png"},
      {tsr::cli::quoted(io::tempPath("l.png")) + " --levels full", "'full'"},
  };
  for (const Case& c : cases) {
    const tsr::cli::Run r = tessaron("decode " + tsr::cli::quoted(dv) + " " + c.args);
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_TRUE(r.oneErrorLine()) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(io::tempPath("l.y4m")));
  }
}

}  // namespace
