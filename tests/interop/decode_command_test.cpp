// `tessaron decode` on DIF streams that FFmpeg encoded, and on a P2 clip around
// them: frame-size detection for every format, the output forms, the options
// that reach the codec's settings, and the failures a script must be able to
// trust (exit code, one error line, nothing left behind).
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/mxf_fixture.h"

using namespace mxftest;
namespace fs = std::filesystem;

namespace {

struct Format {
  const char* name;
  const char* size;  // what FFmpeg encodes
  const char* rate;
  size_t frameBytes;
  int width, height;  // display size the codec decodes to
};
const Format kFormats[] = {
    {"1080_60", "1280x1080", "30000/1001", 480000, 1920, 1080},
    {"720_60", "960x720", "60000/1001", 240000, 1280, 720},
    {"1080_50", "1440x1080", "25", 576000, 1920, 1080},
    {"720_50", "960x720", "50", 288000, 1280, 720},
};
constexpr int kFrames = 3;

const std::string kTool = TSR_BUILD_DIR "/tessaron";

struct Result {
  int code = -1;
  std::string err;  // standard error
};

Result runTool(const std::string& args, const std::string& errFile) {
  const int status = std::system((kTool + " " + args + " >/dev/null 2>" + errFile).c_str());
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  Bytes e = readFile(errFile);
  r.err.assign(e.begin(), e.end());
  return r;
}

// Flat-coloured streams of each format, made once per run.
struct Streams {
  TempDir dir;
  std::map<std::string, std::string> path;
  std::string error;
  Streams() {
    for (const Format& f : kFormats) {
      const std::string out = dir.file(std::string(f.name) + ".dif");
      const std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x406080:size=") +
                              f.size + ":rate=" + f.rate + " -frames:v " + std::to_string(kFrames) +
                              " -c:v dvvideo -pix_fmt yuv422p -f dv " + out;
      if (std::system(cmd.c_str()) != 0) {
        error = "ffmpeg failed: " + cmd;
        return;
      }
      path[f.name] = out;
    }
  }
};
Streams& streams() {
  static Streams s;
  return s;
}

class DecodeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!streams().error.empty()) GTEST_SKIP() << streams().error;
    // A registry of the test's own, so that the user's settings play no part.
    setenv("TESSARON_REGISTRY", dir.file("registry.reg").c_str(), 1);
  }
  Result decode(const std::string& args) { return runTool("decode " + args, dir.file("stderr.txt")); }
  // Files left in the folder, hidden ones (temporaries) included.
  std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool oneLine(const std::string& s) {
    return !s.empty() && s.find('\n') == s.size() - 1 && s.rfind("tessaron: ", 0) == 0;
  }
  TempDir dir;
};

// Width and height from a PNG's IHDR.
std::pair<int, int> pngSize(const std::string& path) {
  Bytes b = readFile(path);
  if (b.size() < 24 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return {0, 0};
  auto be32 = [&](size_t at) { return int(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]); };
  return {be32(16), be32(20)};
}

TEST_F(DecodeCommand, EveryFormatAndOutputSize) {
  for (const Format& f : kFormats) {
    struct Case {
      std::string options;
      const char* file;
      int width, height, bytesPerPixel;
    } cases[] = {
        {"--level blue", "full.bgra", f.width, f.height, 4},
        {"--level yellow --scale 2", "half.rgb", f.width / 2, f.height / 2, 3},
        {"--level yellow --size " + std::to_string(f.width / 4) + "x" + std::to_string(f.height / 4) + " --top-down",
         "quarter.rgb", f.width / 4, f.height / 4, 3},
        {"--level blue --threads 1", "yuv.yuy2", f.width, f.height, 2},  // YUY2 after the codec is primed
    };
    for (const Case& c : cases) {
      const std::string out = dir.file(std::string(f.name) + c.file);
      const Result r = decode(streams().path[f.name] + " " + out + " " + c.options);
      ASSERT_EQ(r.code, 0) << f.name << " " << c.options << ": " << r.err;
      EXPECT_EQ(fs::file_size(out), size_t(kFrames) * c.width * c.height * c.bytesPerPixel) << f.name << " " << c.file;
    }
  }
}

// Without the VAUX source pack the frame size comes from the DIF sequences.
TEST_F(DecodeCommand, FrameSizeWithoutTheSourcePack) {
  for (const Format& f : kFormats) {
    Bytes dif = readFile(streams().path[f.name]);
    for (size_t at = 0; at < dif.size(); at += 12000) dif[at + 448] = 0xFF;  // every sequence's third VAUX block
    const std::string in = dir.file(std::string(f.name) + "-nopack.dif");
    writeFile(in, dif);
    const std::string out = dir.file(std::string(f.name) + "-nopack.rgb");
    const Result r = decode(in + " " + out + " --frames 1:");
    ASSERT_EQ(r.code, 0) << f.name << ": " << r.err;
    EXPECT_EQ(fs::file_size(out), size_t(kFrames - 1) * f.width * f.height * 3) << f.name;
    // A single frame: its size is the file's.
    dif.resize(f.frameBytes);
    writeFile(in, dif);
    const Result one = decode(in + " " + dir.file("one.png"));
    ASSERT_EQ(one.code, 0) << f.name << ": " << one.err;
    EXPECT_EQ(pngSize(dir.file("one.png")), std::make_pair(f.width, f.height)) << f.name;
  }
}

TEST_F(DecodeCommand, PictureSequencesAndFrameRanges) {
  const std::string in = streams().path["720_60"];
  const std::string folder = dir.file("pictures");
  Result r = decode(in + " " + folder + "/ --level yellow");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"00000.png", "00001.png", "00002.png"}));
  EXPECT_EQ(pngSize(folder + "/00001.png"), std::make_pair(1280, 720));

  // A pattern; pictures are numbered by input frame.
  fs::create_directory(dir.file("range"));
  r = decode(in + " " + dir.file("range") + "/f%03d.png --frames 1:2 --depth 32 --top-down");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(filesIn(dir.file("range")), std::vector<std::string>{"f001.png"});

  // Raw frames to standard output.
  const int status =
      std::system((kTool + " decode " + in + " - --frames :2 --scale 4 > " + dir.file("stdout.rgb") + " 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(fs::file_size(dir.file("stdout.rgb")), size_t(2) * 320 * 180 * 3);
}

// Options reach the codec: the fidelity mark and the timecode box.  FFmpeg's
// frames carry no timecode pack, so the box says so; pure white appears only
// inside the box, the Yellow mark only on the border.
TEST_F(DecodeCommand, MarkAndTimecodeBurnIn) {
  const std::string out = dir.file("marked.rgb");
  const Result r = decode(streams().path["1080_60"] + " " + out + " --level yellow --mark --burn timecode --frames 0:1");
  ASSERT_EQ(r.code, 0) << r.err;
  const Bytes px = readFile(out);
  ASSERT_EQ(px.size(), size_t(1920) * 1080 * 3);
  auto at = [&](int x, int y) { return px.data() + (size_t(y) * 1920 + x) * 3; };  // R, G, B; top row first
  int white = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const uint8_t* p = at(x, y);
      const bool border = y == 0 || y == 1079 || x == 0 || x == 1919;
      if (border) {
        ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 0) << x << "," << y;
      } else if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
        // The bitmap rows 270..309 are shown 770..809 from the top.
        ASSERT_TRUE(y >= 770 && y <= 809 && x >= 880 && x <= 1039) << x << "," << y;
        ++white;
      }
    }
  EXPECT_GT(white, 100);  // the dashes and colons of --:--:--:--
}

TEST_F(DecodeCommand, P2ClipInput) {
  ClipSpec v;
  v.storedWidth = 1280;
  v.storedHeight = 720;
  v.rateNumerator = 60000;
  v.rateDenominator = 1001;
  v.duration = kFrames;
  v.essence = readFile(streams().path["720_60"]);
  const std::string clip = dir.file("0001AAV01.MXF");
  writeFile(clip, buildClip(v));
  const std::string out = dir.file("clip.rgb");
  const Result r = decode(clip + " " + out + " --level yellow --scale 2");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fs::file_size(out), size_t(kFrames) * 640 * 360 * 3);
}

double psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Proxy pictures made by the codec's compressor (`tessaron encode --mode proxy`)
// and shown at the Red level: the 480 x 270 proxy scaled back to the full size.
TEST_F(DecodeCommand, ProxyRoundTripAtTheRedLevel) {
  if (std::system((kTool + " encode --help >/dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "no encode command";
  const std::string pattern = dir.file("src%02d.png");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
                         "-frames:v 2 " + pattern + " && ffmpeg -nostdin -loglevel error -y -i " + pattern +
                         " -f rawvideo -pix_fmt rgb24 " + dir.file("src.rgb")).c_str()),
            0);
  const std::string records = dir.file("proxy.tsrr");
  Result r = runTool("encode " + pattern + " " + records + " --mode proxy", dir.file("stderr.txt"));
  ASSERT_EQ(r.code, 0) << r.err;

  r = decode(records + " " + dir.file("red.rgb") + " --level red");
  ASSERT_EQ(r.code, 0) << r.err;
  const double p = psnr(readFile(dir.file("src.rgb")), readFile(dir.file("red.rgb")));
  EXPECT_GT(p, 26.0);
  RecordProperty("red_psnr_db", std::to_string(p));

  // Half size, with the red mark around it.
  r = decode(records + " " + dir.file("red.bgra") + " --level red --mark --scale 2 --frames 1:");
  ASSERT_EQ(r.code, 0) << r.err;
  const Bytes px = readFile(dir.file("red.bgra"));
  ASSERT_EQ(px.size(), size_t(960) * 540 * 4);
  for (int y = 0; y < 540; ++y)
    for (int x : {0, 959}) {
      const uint8_t* q = px.data() + (size_t(y) * 960 + x) * 4;
      ASSERT_TRUE(q[0] == 0 && q[1] == 0 && q[2] == 255) << x << "," << y;
    }

  // A record file cut inside its last record.
  Bytes cut = readFile(records);
  cut.resize(cut.size() - 100);
  writeFile(dir.file("cut.tsrr"), cut);
  r = decode(dir.file("cut.tsrr") + " " + dir.file("cut.rgb") + " --level red");
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("record 1"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("cut.rgb")));
}

TEST_F(DecodeCommand, FailuresAreReportedAndLeaveNothingBehind) {
  const std::string in = streams().path["1080_60"];
  Bytes cut = readFile(in);
  cut.resize(480000 + 220000);
  writeFile(dir.file("cut.dif"), cut);
  writeFile(dir.file("text.dif"), Bytes(100000, 'x'));
  fs::create_directory(dir.file("out"));
  writeFile(dir.file("plain"), Bytes(10, 'x'));
  struct Case {
    std::string args;
    int code;
    const char* names;  // text the error line must hold
  } cases[] = {
      {dir.file("missing.dif") + " " + dir.file("out/a.rgb"), 2, "missing.dif"},
      {dir.file("text.dif") + " " + dir.file("out/a.rgb"), 2, "text.dif"},
      {dir.file("cut.dif") + " " + dir.file("out/a.rgb"), 2, "cut.dif"},
      {dir.file("cut.dif") + " " + dir.file("out") + "/%05d.png", 2, "cut.dif"},
      {in + " " + dir.file("out/a.rgb") + " --level purple", 1, "--level"},
      {in + " " + dir.file("out/a.rgb") + " --depth 32", 1, "a.rgb"},
      {in + " " + dir.file("out/a.png"), 1, "a.png"},  // three frames into one picture
      {in + " " + dir.file("out/a.rgb") + " --size 1280x720", 3, "1280x720"},
      {in + " " + dir.file("plain") + "/sub/%05d.png", 4, "plain"},  // a file where a folder should be
      {in + " " + dir.file("out/a.txt"), 1, "a.txt"},
      {in, 1, "OUTPUT"},
  };
  for (const Case& c : cases) {
    const Result r = decode(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    EXPECT_TRUE(oneLine(r.err)) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_TRUE(filesIn(dir.file("out")).empty()) << c.args;
  }
  EXPECT_FALSE(fs::exists(dir.file("plain") + "/sub"));
  // A folder the decode creates goes again when the decode fails.
  EXPECT_EQ(decode(dir.file("cut.dif") + " " + dir.file("new/deeper") + "/%05d.png").code, 2);
  EXPECT_FALSE(fs::exists(dir.file("new")));
}

}  // namespace
