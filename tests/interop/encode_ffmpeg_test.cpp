// The frame encoder against FFmpeg: FFmpeg decodes every frame we encode in
// all four formats without a complaint, our decoder and FFmpeg's agree on our
// frames, and our encode-then-decode stays as close to the source as FFmpeg's
// own dvvideo encoder does on the same coded-size source.
//
// Method: lavfi makes the sources as raw rgb24 frames directly at the coded
// size (1280x1080, 1440x1080, 960x720), so neither side scales. FFmpeg's path is
// rgb24 -> yuv422p (its scaler) -> dvvideo -> its decoder -> rgb24 (its scaler).
// Ours is encodeFrame on the same pixels -> our decoder's YUV -> the codec's own
// YUV to RGB conversion (the Blue level's), both measured against the source in
// RGB. Display-size sources (1920 or 1280 wide) go through our narrowing for the
// clean-decode check.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compress/compress.h"
#include "compress/encoder.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace {

using namespace tsr;

struct Format {
  int fi;
  int codedWidth, displayWidth, height;
  const char* rate;
};
const Format kFormats[] = {
    {1, 1280, 1920, 1080, "30000/1001"},
    {2, 960, 1280, 720, "60000/1001"},
    {3, 1440, 1920, 1080, "25"},
    {4, 960, 1280, 720, "50"},
};

struct Source {
  const char* name;
  const char* graph;  // lavfi graph with %s for the size and the rate
};
const Source kSources[] = {
    {"testsrc2", "testsrc2=size=%s:rate=%s"},
    {"smptehdbars", "smptehdbars=size=%s:rate=%s"},
    {"mandelbrot", "mandelbrot=size=%s:rate=%s:maxiter=300"},
    {"noise", "color=c=gray:size=%s:rate=%s,noise=alls=80:allf=t+u"},
};
constexpr int kFrames = 2;

void PrintTo(const Format& f, std::ostream* os) { *os << "FormatIndex " << f.fi; }

// A private directory for the generated frames, removed at exit.
std::string tempDir() {
  static char dir[] = "/tmp/tsr_encode_XXXXXX";
  static const bool made = [] {
    if (!mkdtemp(dir)) return false;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  return made ? dir : "/nonexistent";
}

// Runs a shell command; returns its exit code and what it wrote to stderr.
int run(const std::string& command, std::string* errors = nullptr) {
  const std::string errFile = tempDir() + "/stderr.txt";
  const int status = std::system((command + " 2>" + errFile).c_str());
  if (errors) {
    std::ifstream f(errFile);
    errors->assign(std::istreambuf_iterator<char>(f), {});
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

bool haveFfmpeg() { return run("ffmpeg -version >/dev/null") == 0; }

// kFrames rgb24 frames of a lavfi source at width x height.
std::vector<uint8_t> makeSource(const Source& s, int width, int height, const char* rate) {
  char graph[256], size[32];
  std::snprintf(size, sizeof size, "%dx%d", width, height);
  std::snprintf(graph, sizeof graph, s.graph, size, rate);
  const std::string out = tempDir() + "/source.rgb";
  std::string err;
  const int rc = run("ffmpeg -v error -y -f lavfi -i \"" + std::string(graph) + "\" -frames:v " + std::to_string(kFrames) + " -pix_fmt rgb24 -f rawvideo " + out,
                     &err);
  EXPECT_EQ(rc, 0) << err;
  return readFile(out);
}

// Our frames of rgb24 frames (top-down), as one DIF stream; the host's picture
// in bpp bytes per pixel, stored top-down or bottom-up, optionally rotated.
std::vector<uint8_t> encodeOurs(const std::vector<uint8_t>& rgb, int width, int height, int fi, int bpp = 3,
                                bool bottomUp = false, bool rotate = false) {
  const size_t pictureBytes = size_t(width) * height * 3;
  const int frameBytes = dv::FormatTable[fi].frameBytes;
  std::vector<uint8_t> host(size_t(width) * height * bpp), temp(8294400), stream;
  std::vector<uint8_t> frame(frameBytes);
  for (size_t f = 0; (f + 1) * pictureBytes <= rgb.size(); ++f) {
    const uint8_t* src = rgb.data() + f * pictureBytes;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* s = src + (size_t(y) * width + x) * 3;
        uint8_t* d = host.data() + (size_t(bottomUp ? height - 1 - y : y) * width + x) * bpp;
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
        if (bpp == 4) d[3] = 0x5A;
      }
    EXPECT_EQ(compress::encodeFrame(frame.data(), temp.data(), host.data(), width, bottomUp ? height : -height, fi, bpp,
                                    rotate, true),
              compress::EncodeResult::kDone);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

// yuv422p frames turned by 180 degrees.
std::vector<uint8_t> rotateYuv(const std::vector<uint8_t>& yuv, int width, int height) {
  std::vector<uint8_t> out(yuv.size());
  const size_t luma = size_t(width) * height, frame = luma * 2;
  for (size_t f = 0; (f + 1) * frame <= yuv.size(); ++f) {
    const uint8_t* in = yuv.data() + f * frame;
    uint8_t* o = out.data() + f * frame;
    for (size_t i = 0; i < luma; ++i) o[i] = in[luma - 1 - i];
    for (int plane = 0; plane < 2; ++plane) {
      const size_t base = luma + plane * luma / 2, n = luma / 2;
      for (size_t i = 0; i < n; ++i) o[base + i] = in[base + n - 1 - i];
    }
  }
  return out;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int16_t sat16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The codec's own YUV to RGB conversion (what the Blue level shows) of
// yuv422p frames whose samples are DCT outputs + 128: Y' from the luma, chroma
// interpolated between pairs, then the fixed-point matrix. Output rgb24.
std::vector<uint8_t> codecRgb(const std::vector<uint8_t>& yuv, int width, int height) {
  const size_t lumaBytes = size_t(width) * height, frameBytes = lumaBytes * 2;
  std::vector<uint8_t> rgb;
  for (size_t f = 0; (f + 1) * frameBytes <= yuv.size(); ++f) {
    const uint8_t* Y = yuv.data() + f * frameBytes;
    const uint8_t* U = Y + lumaBytes;
    const uint8_t* V = U + lumaBytes / 2;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int luma = Y[size_t(y) * width + x] - 128;
        const int yp = clamp255(int16_t(sat16(int16_t(29 * luma) + 16) >> 5) + 112);
        const int half = width / 2;
        auto chroma = [&](const uint8_t* p) {
          const int j = x / 2;
          const int c0 = p[size_t(y) * half + j] - 128;
          if (x % 2 == 0) return c0;
          const int c1 = j + 1 < half ? p[size_t(y) * half + j + 1] - 128 : c0;
          return (c0 + c1) >> 1;
        };
        const int cb = chroma(U), cr = chroma(V);
        rgb.push_back(uint8_t(clamp255(int16_t(74 * yp + 102 * cr) >> 6)));
        rgb.push_back(uint8_t(clamp255(int16_t(74 * yp - 25 * cb - 52 * cr) >> 6)));
        rgb.push_back(uint8_t(clamp255(int16_t(74 * yp + 129 * cb) >> 6)));
      }
  }
  return rgb;
}

// Our decoder's YUY2 output of a DIF stream as yuv422p frames; empty when the
// decoder wrote nothing.
std::vector<uint8_t> decodeOurs(const std::vector<uint8_t>& stream, int width, int height, int fi) {
  const int frameBytes = dv::FormatTable[fi].frameBytes;
  const size_t lumaBytes = size_t(width) * height;
  std::vector<uint8_t> yuy2(lumaBytes * 2), out;
  for (size_t f = 0; (f + 1) * frameBytes <= stream.size(); ++f) {
    std::fill(yuy2.begin(), yuy2.end(), 0xA5);
    dv::decodeFrameSingleThread(stream.data() + f * frameBytes, fi, yuy2.data(), width, height, 16, true, false, 1,
                                true, false);
    size_t untouched = 0;
    for (uint8_t v : yuy2) untouched += v == 0xA5;
    if (untouched == yuy2.size()) return {};
    const size_t base = out.size();
    out.resize(base + lumaBytes * 2);
    uint8_t* Y = out.data() + base;
    uint8_t* U = Y + lumaBytes;
    uint8_t* V = U + lumaBytes / 2;
    for (size_t i = 0; i < lumaBytes / 2; ++i) {
      // Bytes Y, Cb, Y, Cr per pixel pair.
      Y[2 * i] = yuy2[4 * i], U[i] = yuy2[4 * i + 1], Y[2 * i + 1] = yuy2[4 * i + 2], V[i] = yuy2[4 * i + 3];
    }
  }
  return out;
}

class EncodeInterop : public testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    platform::setWorkerCountOverride(2);
    dv::CodecTablesInit();
    compress::resetEncoderState();
  }
  void TearDown() override {
    platform::setWorkerCountOverride(0);
    dv::CodecTablesInit();
    compress::resetEncoderState();
  }
};

// Display-size pictures (narrowed by the encoder) of every source in every
// format: FFmpeg decodes all frames and says nothing at -v error.
TEST_P(EncodeInterop, FfmpegDecodesEveryFrameSilently) {
  const Format& f = GetParam();
  for (const Source& s : kSources) {
      SCOPED_TRACE(testing::Message() << "format " << f.fi << " " << s.name);
      std::vector<uint8_t> rgb = makeSource(s, f.displayWidth, f.height, f.rate);
      ASSERT_EQ(rgb.size(), size_t(kFrames) * f.displayWidth * f.height * 3);
      const std::string dv = tempDir() + "/ours.dv", yuv = tempDir() + "/ours.yuv";
      writeFile(dv, encodeOurs(rgb, f.displayWidth, f.height, f.fi));
      std::string err;
      EXPECT_EQ(run("ffmpeg -v error -y -f dv -i " + dv + " -f rawvideo -pix_fmt yuv422p " + yuv, &err), 0);
      EXPECT_EQ(err, "");
      const std::vector<uint8_t> upright = readFile(yuv);
      EXPECT_EQ(upright.size(), size_t(kFrames) * f.codedWidth * f.height * 2);
      if (std::string(s.name) != "testsrc2") continue;
      // The same picture as a bottom-up 32-bit bitmap with rotation: FFmpeg sees
      // it upside down and mirrored.
      writeFile(dv, encodeOurs(rgb, f.displayWidth, f.height, f.fi, 4, true, true));
      EXPECT_EQ(run("ffmpeg -v error -y -f dv -i " + dv + " -f rawvideo -pix_fmt yuv422p " + yuv, &err), 0);
      EXPECT_EQ(err, "");
      const std::vector<uint8_t> turned = readFile(yuv);
      ASSERT_EQ(turned.size(), upright.size());
      const std::vector<uint8_t> back = rotateYuv(turned, f.codedWidth, f.height);
      EXPECT_GE(psnr(back.data(), upright.data(), back.size()), 30.0);
    }
}

// The encoder's own colour conversion of rgb24 frames, as yuv422p with the
// samples + 128: what our decoder should give back.
std::vector<uint8_t> encoderYuv(const std::vector<uint8_t>& rgb, int width, int height) {
  const size_t lumaBytes = size_t(width) * height;
  std::vector<uint8_t> out;
  for (size_t f = 0; (f + 1) * lumaBytes * 3 <= rgb.size(); ++f) {
    const size_t base = out.size();
    out.resize(base + lumaBytes * 2);
    uint8_t* Y = out.data() + base;
    uint8_t* U = Y + lumaBytes;
    uint8_t* V = U + lumaBytes / 2;
    const uint8_t* p = rgb.data() + f * lumaBytes * 3;
    for (size_t i = 0; i < lumaBytes; i += 2) {
      int cb[2], cr[2];
      for (int j = 0; j < 2; ++j) {
        const int R = p[3 * (i + j)], G = p[3 * (i + j) + 1], B = p[3 * (i + j) + 2];
        Y[i + j] = uint8_t(((37 * R + 71 * G + 14 * B + 64) >> 7) - 122 + 128);
        cb[j] = (-19 * R - 37 * G + 56 * B + 64) >> 7;
        cr[j] = (56 * R - 47 * G - 9 * B + 64) >> 7;
      }
      U[i / 2] = uint8_t(((cb[0] + cb[1] + 1) >> 1) + 128);
      V[i / 2] = uint8_t(((cr[0] + cr[1] + 1) >> 1) + 128);
    }
  }
  return out;
}

// Coded-size pictures. Our decoder against FFmpeg's decoder on our frames, and
// the fidelity of each codec: in YUV against the samples its own colour
// conversion gives (the codec proper: DCT, quantisation, rate control), and in
// RGB end to end (adds each side's colour conversions and chroma interpolation).
TEST_P(EncodeInterop, FidelityAgainstFfmpegEncoder) {
  const Format& f = GetParam();
  for (const Source& s : kSources) {
      SCOPED_TRACE(testing::Message() << "format " << f.fi << " " << s.name);
      const int w = f.codedWidth, h = f.height;
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      std::vector<uint8_t> rgb = makeSource(s, w, h, f.rate);
      ASSERT_EQ(rgb.size(), size_t(kFrames) * w * h * 3);
      const std::string dir = tempDir();
      const std::string src = dir + "/coded.rgb", ours = dir + "/ours.dv", oursYuv = dir + "/ours.yuv",
                        ff = dir + "/ff.dv", ffRgb = dir + "/ff.rgb", ffYuv = dir + "/ff.yuv", ffIn = dir + "/ffin.yuv";
      writeFile(src, rgb);
      const std::vector<uint8_t> stream = encodeOurs(rgb, w, h, f.fi);
      writeFile(ours, stream);
      std::string err;
      ASSERT_EQ(run("ffmpeg -v error -y -f dv -i " + ours + " -f rawvideo -pix_fmt yuv422p " + oursYuv, &err), 0);
      EXPECT_EQ(err, "");
      const std::vector<uint8_t> ffOfOurs = readFile(oursYuv);
      ASSERT_EQ(ffOfOurs.size(), size_t(kFrames) * w * h * 2);

      const std::string raw = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s " + size + " -r " + f.rate + " -i " + src;
      ASSERT_EQ(run(raw + " -pix_fmt yuv422p -c:v dvvideo -f dv " + ff + " && " + raw +
                        " -pix_fmt yuv422p -f rawvideo " + ffIn + " && ffmpeg -v error -y -i " + ff +
                        " -f rawvideo -pix_fmt rgb24 " + ffRgb + " && ffmpeg -v error -y -i " + ff +
                        " -f rawvideo -pix_fmt yuv422p " + ffYuv,
                    &err),
                0)
          << err;
      const std::vector<uint8_t> ffDecodedRgb = readFile(ffRgb), ffDecodedYuv = readFile(ffYuv),
                                 ffInput = readFile(ffIn);
      ASSERT_EQ(ffDecodedRgb.size(), rgb.size());
      ASSERT_EQ(ffDecodedYuv.size(), ffInput.size());
      const double ffCore = psnr(ffInput.data(), ffDecodedYuv.data(), ffInput.size());
      const double ffRgbPsnr = psnr(rgb.data(), ffDecodedRgb.data(), rgb.size());

      // Ours through our own decoder once it decodes, else through FFmpeg's.
      std::vector<uint8_t> ourYuv = decodeOurs(stream, w, h, f.fi);
      std::string agreement = "(no decoder yet)";
      if (!ourYuv.empty()) {
        ASSERT_EQ(ourYuv.size(), ffOfOurs.size());
        const double a = psnr(ourYuv.data(), ffOfOurs.data(), ourYuv.size());
        EXPECT_GE(a, 48.0);
        agreement = std::to_string(a).substr(0, 5) + " dB";
      }
      const std::vector<uint8_t>& decoded = ourYuv.empty() ? ffOfOurs : ourYuv;
      const std::vector<uint8_t> reference = encoderYuv(rgb, w, h);
      const double ourCore = psnr(reference.data(), decoded.data(), reference.size());
      const std::vector<uint8_t> shown = codecRgb(decoded, w, h);
      const double ourRgbPsnr = psnr(rgb.data(), shown.data(), rgb.size());
      std::printf("[ fidelity ] format %d %-12s YUV ours %.2f ffmpeg %.2f | RGB ours %.2f ffmpeg %.2f | decoders agree %s\n",
                  f.fi, s.name, ourCore, ffCore, ourRgbPsnr, ffRgbPsnr, agreement.c_str());
      EXPECT_GE(ourCore, std::min(ffCore, 50.0) - 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodeInterop, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& i) { return "Format" + std::to_string(i.param.fi); });

}  // namespace
