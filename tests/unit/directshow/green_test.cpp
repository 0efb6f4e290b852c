// The Green level: picture conversion worked values, and the filter graph
// around the outside decoder (present, missing, stalled), each graph scenario in
// a child process of its own since filter plug-ins are found once per process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/common.h"
#include "directshow/green.h"
#include "directshow/green_convert.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace {

using tsr::directshow::ConvertParams;
using tsr::directshow::convertGreenPicture;

// A YUY2 picture of the coded size of the format, every macropixel the same.
std::vector<uint8_t> flatPicture(int formatIndex, uint8_t y0, uint8_t u, uint8_t y1, uint8_t v) {
  const auto& f = tsr::dv::FormatTable[formatIndex];
  // YUY2 takes two bytes a pixel, so each step of four bytes below is one macropixel of two pixels
  // sharing U and V.
  std::vector<uint8_t> p(size_t(f.codedWidth) * f.height * 2);
  for (size_t i = 0; i < p.size(); i += 4) p[i] = y0, p[i + 1] = u, p[i + 2] = y1, p[i + 3] = v;
  return p;
}

// Takes p by value and fills in outputBits and outputRows itself, so callers set only the other
// fields. The guard bytes after the last row start as 0xEE and must still be 0xEE after the
// conversion; they are then cut off, leaving exactly width x bytes per pixel x rows.
std::vector<uint8_t> convert(const std::vector<uint8_t>& in, ConvertParams p, int rows, size_t guard = 64) {
  const int bpp = p.yuy2Output ? 2 : p.bytesPerPixel;
  std::vector<uint8_t> out(size_t(p.outputWidth) * bpp * rows + guard, 0xEE);
  std::vector<uint8_t> scratch(1440 * 2);
  p.outputBits = out.data();
  p.outputRows = rows;
  convertGreenPicture(in.data(), p, scratch.data());
  for (size_t i = out.size() - guard; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the bitmap";
  out.resize(out.size() - guard);
  return out;
}

TEST(GreenConvert, NeutralGreysGiveTheirRgbValues) {
  // Luma 16 gives 9 and 235 gives 241, so the conversion does not stretch 16..235 to the full
  // 0..255. Chroma 128 is neutral, hence one expected value for all three channels.
  struct Case {
    uint8_t y, expect;
  } cases[] = {{128, 128}, {16, 9}, {235, 241}};
  for (auto c : cases) {
    ConvertParams p;
    p.formatIndex = 2;
    p.outputWidth = 960;
    p.nativeWidth = true;
    p.bytesPerPixel = 3;
    // Every pixel of the input is alike, so checking the first output pixel does not depend on the
    // row order.
    auto out = convert(flatPicture(2, c.y, 128, c.y, 128), p, 720);
    EXPECT_EQ(out[0], c.expect);
    EXPECT_EQ(out[1], c.expect);
    EXPECT_EQ(out[2], c.expect);
  }
}

TEST(GreenConvert, WideningRowOrderAndRotation) {
  // FormatIndex 1, 1920 x 1080 bottom-up: input row 0 lands in the last memory
  // row; output pixel 1 is the average of pixels 0 and 1; with rotation row 0
  // lands in memory row 0, mirrored.
  auto in = flatPicture(1, 128, 128, 128, 128);
  in[0] = 16, in[2] = 235;  // row 0, first macropixel: Y0 = 16, Y1 = 235
  ConvertParams p;
  p.formatIndex = 1;
  p.outputWidth = 1920;
  p.bytesPerPixel = 4;
  auto plain = convert(in, p, 1080);
  // Byte offset of the last memory row, where the bottom-up picture has its input row 0.
  const size_t last = size_t(1079) * 1920 * 4;
  EXPECT_EQ(plain[last + 0], 9);
  // Two coded pixels become three output pixels: Y0 gives 9, the pixel between them (9 + 241 + 1)
  // / 2 = 125, and Y1 gives 241 at output pixel 2, byte offset 8.
  EXPECT_EQ(plain[last + 4], (9 + 241 + 1) / 2);
  EXPECT_EQ(plain[last + 8], 241);
  p.rotate = true;
  auto turned = convert(in, p, 1080);
  // The last pixel of memory row 0. Mirroring puts Y1, output pixel 2 before, two pixels to its
  // left at end - 8.
  const size_t end = size_t(1919) * 4;
  EXPECT_EQ(turned[end], 9);  // mirrored: Y0 of the row's first macropixel is the last pixel
  EXPECT_EQ(turned[end - 8], 241);
}

TEST(GreenConvert, Yuy2WideningKeepsEveryThirdLuma) {
  auto in = flatPicture(3, 100, 128, 100, 128);
  // Luma sits at the even bytes, so this writes the first three macropixels of row 0 and leaves
  // their chroma neutral.
  for (int i = 0; i < 6; ++i) in[2 * i] = uint8_t(10 * (i + 1));  // Y0..Y5 = 10..60
  ConvertParams p;
  p.formatIndex = 3;
  p.outputWidth = 1920;
  p.yuy2Output = true;
  // Top-down output keeps input row 0 at the start of out, where the luma is read below.
  p.bottomUp = false;
  auto out = convert(in, p, 1080);
  // Three input pixels become four output pixels, so Y2 = 30 arrives at output 3 and Y5 = 60 at
  // output 7. Output 1 is the rounded average of Y0 and Y1, 31 / 2 = 15.
  const int luma[8] = {out[0], out[2], out[4], out[6], out[8], out[10], out[12], out[14]};
  EXPECT_EQ(luma[3], 30);
  EXPECT_EQ(luma[7], 60);
  EXPECT_EQ(luma[1], (10 + 20 + 1) / 2);
}

TEST(GreenConvert, NeverWritesPastANarrowOrShortBitmap) {
  // Widths and heights the cases do not produce are cut at the bitmap's edge.
  for (int fi = 1; fi <= 4; ++fi)
    for (int ratio : {1, 2, 4})
      for (bool yuy2 : {false, true}) {
        // YUY2 output is tried at full size only; GreenDecode refuses it at a reduced size.
        if (yuy2 && ratio != 1) continue;
        ConvertParams p;
        p.formatIndex = fi;
        p.ratio = ratio;
        p.outputWidth = 300;
        p.yuy2Output = yuy2;
        p.bytesPerPixel = 3;
        // The returned pixels are ignored: the verdict is the guard check inside convert, here
        // behind 100 rows of 300 pixels.
        convert(flatPicture(fi, 50, 60, 70, 80), p, 100);
      }
}

// ---- The graph, in child processes -------------------------------------------------

std::string tempDir() {
  // mkdtemp replaces the X's in place, so the template has to be a writable array and not a string
  // literal.
  char t[] = "/tmp/tessaron-green-XXXXXX";
  return mkdtemp(t) ? std::string(t) : std::string("/tmp");
}

// Makes one DVCPRO HD 1080/60 frame and ffmpeg's own yuv422p decode of it.
bool makeFrame(const std::string& dir, std::vector<uint8_t>& frame, std::vector<uint8_t>& yuv) {
  std::string dif = dir + "/f.dif", raw = dir + "/f.yuv";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x1080:rate=30000/1001 -frames:v 1 "
                    "-c:v dvvideo -pix_fmt yuv422p -f dv " + dif + " && ffmpeg -v error -y -i " + dif +
                    " -f rawvideo -pix_fmt yuv422p " + raw;
  if (std::system(cmd.c_str()) != 0) return false;
  auto slurp = [](const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
  };
  // A file of another length is not the single frame the tests pass to GreenDecode, so it counts
  // as a failure and the fixture skips the test.
  return slurp(dif, frame) && slurp(raw, yuv) && frame.size() == 480000;
}

// Runs body in a child process; the child's exit status is the test's verdict.
int inChild(const std::function<int()>& body) {
  // Output still buffered at the fork would be copied into the child and could be printed twice.
  fflush(nullptr);
  pid_t pid = fork();
  // _exit ends the child without running exit handlers or returning into the test runner's copy.
  // Only the low eight bits of the result reach the parent, so the bodies use small codes.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 100, which no body returns, so a crash can be told from a
  // failed check.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Builds a folder holding links to just the named filters, so a child pointed at it finds those
// and no others. An empty result means a link could not be made; an empty list gives an empty
// folder.
std::string linkFilters(const std::string& dir, const std::vector<std::string>& files) {
  std::string folder = dir + "/filters";
  mkdir(folder.c_str(), 0755);
  for (const auto& f : files) {
    std::string name = f.substr(f.rfind('/') + 1);
    if (symlink(f.c_str(), (folder + "/" + name).c_str()) != 0) return std::string();
  }
  return folder;
}

struct Boxes {
  std::vector<std::string> texts;
  void install() {
    // The sink captures this object's address, so the object must outlive every call that may show
    // a message. Each child installs its own and ends with it, so nothing is restored.
    tsr::platform::setMessageBoxSink([this](const char* text, const char* caption, uint32_t) {
      texts.push_back(std::string(caption) + ": " + text);
      return 1;
    });
  }
};

class GreenGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tempDir();
    // A skip in SetUp keeps the test body from running, so a machine without a suitable ffmpeg
    // reports a skip and not a failure.
    if (!makeFrame(dir, frame, yuv)) GTEST_SKIP() << "ffmpeg could not make a DVCPRO HD frame";
  }
  std::string dir;
  std::vector<uint8_t> frame, yuv;
};

TEST_F(GreenGraph, PicturesMatchTheOutsideDecodersOwnPicture) {
  // Each failing step returns a code of its own, so the value printed by the final EXPECT_EQ tells
  // which step failed.
  int rc = inChild([&] {
    tsr::dv::CodecTablesInit();
    Boxes boxes;
    boxes.install();
    tsr::directshow::prepareGreenPlayers();
    // Expected: ffmpeg's decode put through the same conversion.
    std::vector<uint8_t> yuy2(size_t(1280) * 1080 * 2);
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 640; ++x) {
        // Interleaves the three planes: U starts after 1280 x 1080 = 1382400 luma bytes, V another
        // 640 x 1080 = 691200 later, at 2073600. Each x covers two luma samples and one of each
        // chroma.
        uint8_t* d = &yuy2[(size_t(y) * 640 + x) * 4];
        d[0] = yuv[size_t(y) * 1280 + 2 * x];
        d[1] = yuv[1280 * 1080 + size_t(y) * 640 + x];
        d[2] = yuv[size_t(y) * 1280 + 2 * x + 1];
        d[3] = yuv[1280 * 1080 + 640 * 1080 + size_t(y) * 640 + x];
      }
    int failures = 0;
    for (int ratio : {1, 2, 4})
      for (int bits : {24, 32}) {
        const int w = 1920 / ratio, h = 1080 / ratio;
        std::vector<uint8_t> out(size_t(w) * h * bits / 8), expect(out.size());
        for (int n = 0; n < 3; ++n)  // the graph stays up between frames
          if (tsr::directshow::GreenDecode(frame.data(), 1, false, ratio, w, out.data(), bits / 8, false, h) != 0)
            return 10;
        ConvertParams p;
        p.formatIndex = 1, p.ratio = ratio, p.outputWidth = w, p.bytesPerPixel = bits / 8;
        std::vector<uint8_t> scratch(2880);
        p.outputBits = expect.data();
        convertGreenPicture(yuy2.data(), p, scratch.data());
        // The fourth byte of a 32-bit pixel is left out of the comparison. The first difference
        // ends the loop, so failures counts size and depth combinations, six at most, not bytes.
        for (size_t i = 0; i < out.size(); ++i)
          if ((bits == 24 || i % 4 != 3) && out[i] != expect[i]) {
            ++failures;
            break;
          }
      }
    if (failures) return 11;
    // YUY2 at a reduced size is refused without touching the graph.
    std::vector<uint8_t> small(960 * 540 * 2);
    if (tsr::directshow::GreenDecode(frame.data(), 1, true, 2, 960, small.data(), 2, false, 540) != 2) return 12;
    // Ratio 3 is none of the three sizes tried above and gets a code of its own. 640 x 360 x 3 =
    // 691200 bytes still fits in small.
    if (tsr::directshow::GreenDecode(frame.data(), 1, false, 3, 640, small.data(), 3, false, 360) != 1) return 13;
    tsr::directshow::releaseGreenPlayers();
    // Checked after the release, so a message shown while the graph is taken down counts too.
    return boxes.texts.empty() ? 0 : 14;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(GreenGraph, MissingDecoderFailsTheBuildOnceWithoutAMessage) {
  // Only the codec's own filters are linked, so the graph has its source but finds no outside
  // decoder.
  std::string folder = linkFilters(dir, {std::string(TSR_BUILD_DIR) + "/filters/tessaronGreenFilters.so"});
  ASSERT_FALSE(folder.empty());
  int rc = inChild([&] {
    setenv("TESSARON_GREEN_FILTERS", folder.c_str(), 1);
    // The child inherits the environment, and a decoder named there must not take the place of the
    // missing one.
    unsetenv("TESSARON_GREEN_DECODER");
    tsr::dv::CodecTablesInit();
    Boxes boxes;
    boxes.install();
    tsr::directshow::prepareGreenPlayers();
    std::vector<uint8_t> out(1920 * 1080 * 3);
    int first = tsr::directshow::GreenDecode(frame.data(), 1, false, 1, 1920, out.data(), 3, false, 1080);
    int second = tsr::directshow::GreenDecode(frame.data(), 1, false, 1, 1920, out.data(), 3, false, 1080);
    tsr::directshow::releaseGreenPlayers();
    // The constant does not fit a positive int; the cast gives the negative value GreenDecode
    // returns. The second call must repeat the first one's failure.
    if (first != int(0x80040154u) || second != first) return 20;
    return boxes.texts.empty() ? 0 : 21;
  });
  EXPECT_EQ(rc, 0);
}

// The failed build's message comes back once, for the frame's handler to show
// (the graph shows nothing); later frames return the stored failure alone.
TEST_F(GreenGraph, MissingSourceFilterGivesItsMessageOnce) {
  // With no files to link, the returned path cannot be the empty failure string.
  std::string folder = linkFilters(dir, {});
  int rc = inChild([&] {
    setenv("TESSARON_GREEN_FILTERS", folder.c_str(), 1);
    Boxes boxes;
    boxes.install();
    tsr::directshow::prepareGreenPlayers();
    std::vector<uint8_t> out(1920 * 1080 * 3);
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
      // A new message object for each frame, so a set format can only come from this call and not
      // from an earlier frame.
      tsr::directshow::GreenMessage m;
      const int hr = tsr::directshow::GreenDecode(frame.data(), 1, false, 1, 1920, out.data(), 3, false, 1080, &m);
      if (hr != int(0x80040154u) || (m.format && m.hr != hr)) return 30;
      if (m.format) texts.push_back(tsr::directshow::greenMessageText(m));
    }
    tsr::directshow::releaseGreenPlayers();
    // Three failed frames must give one text between them, and none may reach the message box
    // sink.
    if (!boxes.texts.empty() || texts.size() != 1) return 31;
    return texts[0] == "Couldn't create Tessaron Green Ball, Tessaron Setup not done? hr=0x80040154" ? 0 : 32;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(GreenGraph, AStalledGraphGivesTheFrameUp) {
  // The graph can be built here, since a decoder is present; what is tested is a frame whose
  // picture never arrives.
  std::string folder = linkFilters(dir, {std::string(TSR_BUILD_DIR) + "/filters/tessaronGreenFilters.so",
                                         std::string(TSR_BUILD_DIR) + "/test-filters/tessaronSwallowDecoder.so"});
  ASSERT_FALSE(folder.empty());
  int rc = inChild([&] {
    setenv("TESSARON_GREEN_FILTERS", folder.c_str(), 1);
    tsr::directshow::prepareGreenPlayers();
    std::vector<uint8_t> out(1920 * 1080 * 3, 7);
    int r = tsr::directshow::GreenDecode(frame.data(), 1, false, 1, 1920, out.data(), 3, false, 1080);
    tsr::directshow::releaseGreenPlayers();
    // 3 is the answer for a frame given up, distinct from the 1 and 2 of refused arguments and
    // from the negative code of a failed build.
    return r == 3 ? 0 : 40;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
