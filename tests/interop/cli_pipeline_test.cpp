// `tessaron decode` and `encode` as pipelines: frames read ahead and written
// behind on threads of their own (PNG pictures on several at once) must come
// out in input order, and a run that stops (an input or an output failing in
// the middle, Ctrl-C) must leave nothing under the output's name and no
// temporary file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interop/cli_util.h"

namespace fs = std::filesystem;
using tsr::cli::quoted;
using tsr::interop::readFile;
using tsr::interop::tempPath;
using tsr::interop::writeFile;

namespace {

constexpr int kFrames = 10;                     // more than any ring holds
constexpr size_t kPicture = size_t(1280) * 720;  // pixels of a 720/60 picture

// A moving test pattern, so that every frame differs from the others.
const std::string& dif720() {
  static const std::string path = tsr::interop::makeDvFile(2, "testsrc2", kFrames);
  return path;
}

// Every name in a folder, hidden temporaries included.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh empty folder for one case.
std::string freshFolder(const std::string& name) {
  const std::string d = tempPath(name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The CRC of a PNG chunk (type and data).
uint32_t pngCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Runs a shell command line and gives the exit code.
int shell(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
const std::string kTool = quoted(TSR_BUILD_DIR "/tessaron");
std::string registry() { return "TESSARON_REGISTRY=" + quoted(tempPath("registry.reg")) + " "; }

class CliPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tsr::interop::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    ASSERT_FALSE(dif720().empty());
  }
};

// The same frames in the same order through every output form and both ways
// of reading pictures: PNG pictures written on several threads hold what the
// raw frames hold, frame by frame; bottom-up rows (written a row a piece) and
// top-down ones (one piece) give the same stream, and so does standard output
// into a slow pipe; pictures read from PNG files on several threads encode to
// the same DIF stream as the raw pictures.
TEST_F(CliPipeline, FramesKeepTheirOrderThroughEveryStage) {
  const std::string d = freshFolder("order");
  const std::string dif = quoted(dif720());
  ASSERT_EQ(tsr::cli::tessaron("decode " + dif + " " + quoted(d + "/all.rgb") + " -q").code, 0);
  ASSERT_EQ(tsr::cli::tessaron("decode " + dif + " " + quoted(d + "/pictures/") + " -q").code, 0);
  ASSERT_EQ(tsr::cli::tessaron("decode " + dif + " " + quoted(d + "/up.bgra") + " -q").code, 0);
  ASSERT_EQ(tsr::cli::tessaron("decode " + dif + " " + quoted(d + "/down.bgra") + " --top-down -q").code, 0);
  const std::vector<uint8_t> rgb = readFile(d + "/all.rgb");
  ASSERT_EQ(rgb.size(), kFrames * kPicture * 3);
  const std::vector<uint8_t> up = readFile(d + "/up.bgra");
  ASSERT_EQ(up.size(), kFrames * kPicture * 4);
  EXPECT_TRUE(up == readFile(d + "/down.bgra"));
  for (size_t i = 0; i < kFrames * kPicture; i += 9973) {  // B, G, R, X against R, G, B
    ASSERT_EQ(up[4 * i], rgb[3 * i + 2]) << "pixel " << i;
    ASSERT_EQ(up[4 * i + 2], rgb[3 * i]) << "pixel " << i;
  }
  // The frames differ, so a picture in the wrong place shows.
  EXPECT_FALSE(std::equal(rgb.begin(), rgb.begin() + kPicture * 3, rgb.begin() + kPicture * 3));

  std::vector<std::string> names = namesIn(d + "/pictures");
  ASSERT_EQ(names.size(), size_t(kFrames));
  EXPECT_EQ(names.front(), "00000.png");
  EXPECT_EQ(names.back(), "00009.png");
  ASSERT_TRUE(tsr::interop::ffmpeg("-i " + quoted(d + "/pictures/%05d.png") + " -f rawvideo -pix_fmt rgb24 " +
                                   quoted(d + "/pictures.rgb")));
  EXPECT_TRUE(readFile(d + "/pictures.rgb") == rgb);

  // Encode: PNG pictures on several threads, raw B, G, R pictures on one.
  ASSERT_TRUE(tsr::interop::ffmpeg("-f rawvideo -pix_fmt rgb24 -s 1280x720 -i " + quoted(d + "/all.rgb") +
                                   " -f rawvideo -pix_fmt bgr24 " + quoted(d + "/all.bgr")));
  ASSERT_EQ(tsr::cli::tessaron("encode " + quoted(d + "/pictures") + " " + quoted(d + "/png.dif") + " -q").code, 0);
  ASSERT_EQ(
      tsr::cli::tessaron("encode " + quoted(d + "/all.bgr") + " " + quoted(d + "/raw.dif") + " --size 1280x720 -q")
          .code,
      0);
  const std::vector<uint8_t> png = readFile(d + "/png.dif");
  EXPECT_EQ(png.size(), size_t(kFrames) * 240000);
  EXPECT_TRUE(png == readFile(d + "/raw.dif"));

  // Inputs that end before the ring is full, or early: pictures from a pipe
  // that closes after the last one, and frames 3 to 7 of the stream.
  ASSERT_EQ(shell("cat " + quoted(d + "/all.bgr") + " | " + registry() + kTool + " encode - " +
                  quoted(d + "/pipe.dif") + " --size 1280x720 -q"),
            0);
  EXPECT_TRUE(readFile(d + "/pipe.dif") == png);
  // Standard output into a pipe whose reader starts late and reads a little at a time.
  ASSERT_EQ(shell(registry() + kTool + " decode " + dif + " - --depth 32 -q | (sleep 0.3; dd bs=4096 status=none) > " +
                  quoted(d + "/piped.bgra")),
            0);
  EXPECT_TRUE(readFile(d + "/piped.bgra") == up);
  ASSERT_EQ(tsr::cli::tessaron("decode " + dif + " " + quoted(d + "/part.rgb") + " --frames 3:8 -q").code, 0);
  const std::vector<uint8_t> part = readFile(d + "/part.rgb");
  ASSERT_EQ(part.size(), 5 * kPicture * 3);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), rgb.begin() + 3 * kPicture * 3));
}

// A y4m stream holds the codec's YUY2 samples as they are, split into planes:
// frame by frame the same samples as the raw .yuy2 frames of the same decode,
// at widths whose rows the vector path covers whole and with a tail left over
// (240 samples: 120 pairs), bottom-up rows and top-down.
TEST_F(CliPipeline, Y4mPlanesHoldTheRawYuy2Samples) {
  const std::string d = freshFolder("y4m-planes");
  struct Case {
    const char* args;
    int width, height;
  } cases[] = {{"--coded-size", 960, 720}, {"--coded-size --scale 4", 240, 180}, {"--top-down", 1280, 720}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string y4m = d + "/a.y4m", yuy2 = d + "/a.yuy2";
    ASSERT_EQ(tsr::cli::tessaron("decode " + quoted(dif720()) + " " + quoted(y4m) + " " + c.args + " -q").code, 0);
    ASSERT_EQ(tsr::cli::tessaron("decode " + quoted(dif720()) + " " + quoted(yuy2) + " " + c.args + " -q").code, 0);
    const std::vector<uint8_t> planar = readFile(y4m), packed = readFile(yuy2);
    const size_t luma = size_t(c.width) * c.height, frame = 2 * luma;
    ASSERT_EQ(packed.size(), kFrames * frame);
    const size_t header = size_t(std::find(planar.begin(), planar.end(), uint8_t('\n')) - planar.begin()) + 1;
    ASSERT_EQ(planar.size(), header + kFrames * (6 + frame));
    for (int n = 0; n < kFrames; ++n) {
      const uint8_t* p = planar.data() + header + n * (6 + frame);
      ASSERT_EQ(std::string(p, p + 6), "FRAME\n") << "frame " << n;
      p += 6;
      const uint8_t* q = packed.data() + n * frame;
      std::vector<uint8_t> split(frame);
      for (size_t i = 0; i < luma / 2; ++i) {
        split[2 * i] = q[4 * i];
        split[luma + i] = q[4 * i + 1];
        split[2 * i + 1] = q[4 * i + 2];
        split[luma + luma / 2 + i] = q[4 * i + 3];
      }
      ASSERT_TRUE(std::equal(split.begin(), split.end(), p)) << "frame " << n;
    }
  }
}

// PNG pictures of other writers read as the pixels they hold: ffmpeg's, with a
// filter of its choice on each row (all five kinds), in many IDAT chunks, as
// RGB and as RGBA (the alpha left out), encode to the stream the same pictures
// give as raw frames; gray pictures (read by libpng) too.  A picture whose
// data fails its CRC is a bad input named in the error line.
TEST_F(CliPipeline, PngPicturesOfAnyFilterReadAsTheirPixels) {
  const std::string d = freshFolder("png-read");
  // Grain, so that the predictors meet every case (ties of Paeth among them).
  const std::string source = "-f lavfi -i testsrc2=size=1280x720:rate=60 -frames:v 3 -vf noise=alls=40:allf=t";
  ASSERT_TRUE(tsr::interop::ffmpeg(source + " -f rawvideo -pix_fmt bgr24 " + quoted(d + "/raw.bgr")));
  ASSERT_TRUE(tsr::interop::ffmpeg(source + ",format=gray -f rawvideo -pix_fmt bgr24 " + quoted(d + "/gray.bgr")));
  ASSERT_EQ(
      tsr::cli::tessaron("encode " + quoted(d + "/raw.bgr") + " " + quoted(d + "/raw.dif") + " --size 1280x720 -q")
          .code,
      0);
  ASSERT_EQ(
      tsr::cli::tessaron("encode " + quoted(d + "/gray.bgr") + " " + quoted(d + "/gray.dif") + " --size 1280x720 -q")
          .code,
      0);
  const std::vector<uint8_t> raw = readFile(d + "/raw.dif"), gray = readFile(d + "/gray.dif");
  ASSERT_EQ(raw.size(), 3u * 240000);
  struct Case {
    const char* name;
    const char* ffmpegArgs;
    const std::vector<uint8_t>& stream;
  } cases[] = {
      {"rgb-mixed", "-pix_fmt rgb24 -pred mixed", raw},
      {"rgba-mixed", "-pix_fmt rgba -pred mixed", raw},
      {"rgb-paeth", "-pix_fmt rgb24 -pred paeth", raw},
      {"rgb-avg", "-pix_fmt rgb24 -pred avg", raw},
      {"gray", "-pix_fmt gray", gray},
  };
  for (const Case& c : cases) {
    const std::string folder = d + "/" + c.name;
    fs::create_directories(folder);
    ASSERT_TRUE(tsr::interop::ffmpeg(source + " " + c.ffmpegArgs + " " + quoted(folder + "/%05d.png"))) << c.name;
    const tsr::cli::Run r =
        tsr::cli::tessaron("encode " + quoted(folder) + " " + quoted(folder + ".dif") + " -q");
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(readFile(folder + ".dif") == c.stream) << c.name;
  }

  std::vector<uint8_t> damaged = readFile(d + "/rgb-mixed/00002.png");
  ASSERT_GT(damaged.size(), 5000u);
  damaged[damaged.size() / 2] ^= 0x10;
  ASSERT_TRUE(writeFile(d + "/rgb-mixed/00002.png", damaged));
  const tsr::cli::Run r = tsr::cli::tessaron("encode " + quoted(d + "/rgb-mixed") + " " + quoted(d + "/bad.dif"));
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(r.oneErrorLine()) << r.err;
  EXPECT_NE(r.err.find("00002.png"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d + "/bad.dif"));

  // A header that claims 16000 x 16000 pixels before a stream of a few bytes:
  // exit 2, without making the 768 MB bitmap the header asks for.
  auto be32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, std::vector<uint8_t> data) {
    const std::vector<uint8_t> n = be32(uint32_t(data.size()));
    huge.insert(huge.end(), n.begin(), n.end());
    data.insert(data.begin(), type, type + 4);
    const std::vector<uint8_t> crc = be32(pngCrc(data.data(), data.size()));
    huge.insert(huge.end(), data.begin(), data.end());
    huge.insert(huge.end(), crc.begin(), crc.end());
  };
  std::vector<uint8_t> ihdr = be32(16000), height = be32(16000);
  ihdr.insert(ihdr.end(), height.begin(), height.end());
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, not interlaced
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});  // one zero byte
  chunk("IEND", {});
  fs::create_directories(d + "/huge");
  ASSERT_TRUE(writeFile(d + "/huge/00000.png", huge));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::setenv("TESSARON_REGISTRY", tempPath("registry.reg").c_str(), 1);
    const std::string in = d + "/huge", out = d + "/huge.dif";
    ::execl(TSR_BUILD_DIR "/tessaron", TSR_BUILD_DIR "/tessaron", "encode", in.c_str(), out.c_str(), "-q",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "kB at the peak";
}

// An input that fails in the middle, past the frames read ahead: exit 2 naming
// the input, and the output folder as it was.
TEST_F(CliPipeline, AnInputThatFailsMidRunLeavesNothing) {
  const std::string d = freshFolder("input-fails");
  ASSERT_EQ(tsr::cli::tessaron("decode " + quoted(dif720()) + " " + quoted(d + "/pictures/") + " -q").code, 0);
  // Picture 7 of the sequence is cut short; the stream is cut inside frame 7.
  std::vector<uint8_t> seven = readFile(d + "/pictures/00007.png");
  seven.resize(seven.size() / 2);
  ASSERT_TRUE(writeFile(d + "/pictures/00007.png", seven));
  std::vector<uint8_t> cut = readFile(dif720());
  cut.resize(7 * 240000 + 1000);
  ASSERT_TRUE(writeFile(d + "/cut.dif", cut));
  ASSERT_TRUE(tsr::interop::ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=60 -frames:v 9 -f rawvideo -pix_fmt bgr24 " +
                                   quoted(d + "/nine.bgr")));
  std::vector<uint8_t> raw = readFile(d + "/nine.bgr");
  raw.resize(kPicture * 3 * 7 + 5000);
  ASSERT_TRUE(writeFile(d + "/cut.bgr", raw));

  const std::string out = d + "/out";
  struct Case {
    std::string args;
    const char* names;  // what the error line holds
  } cases[] = {
      {"encode " + quoted(d + "/pictures") + " " + quoted(out + "/a.dif"), "00007.png"},
      {"encode " + quoted(d + "/cut.bgr") + " " + quoted(out + "/a.dif") + " --size 1280x720", "cut.bgr"},
      {"decode " + quoted(d + "/cut.dif") + " " + quoted(out + "/pictures/"), "cut.dif"},
      {"decode " + quoted(d + "/cut.dif") + " " + quoted(out + "/a.y4m"), "cut.dif"},
  };
  for (const Case& c : cases) {
    fs::create_directories(out);
    const tsr::cli::Run r = tsr::cli::tessaron(c.args);
    EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
    EXPECT_TRUE(r.oneErrorLine()) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
    EXPECT_TRUE(namesIn(out).empty()) << c.args;
  }
}

// An output that fails in the middle (the file size limit of the process, as
// a full disk): exit 4, no file under the output's name, no temporary.
TEST_F(CliPipeline, AnOutputThatFailsMidRunExitsFourWithNothingBehind) {
  const std::string d = freshFolder("output-fails");
  ASSERT_TRUE(tsr::interop::ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=60 -frames:v 8 -f rawvideo -pix_fmt bgr24 " +
                                   quoted(d + "/pictures.bgr")));
  const std::string dif = quoted(dif720());
  struct Case {
    std::string args;
    int limitBlocks;  // of 512 bytes: the output fails in the frame it crosses
  } cases[] = {
      {"decode " + dif + " " + quoted(d + "/out/a.bgra"), 20000},  // in frame 3 of 3.7 MB each
      {"decode " + dif + " " + quoted(d + "/out/a.y4m"), 12000},
      {"decode " + dif + " " + quoted(d + "/out/pictures/"), 40},  // a PNG picture of 20 kB or more
      {"encode " + quoted(d + "/pictures.bgr") + " " + quoted(d + "/out/a.dif") + " --size 1280x720", 1500},
  };
  for (const Case& c : cases) {
    fs::create_directories(d + "/out");
    // Without the signal, crossing the limit would end the process before it can tidy up.
    const int code = shell("trap '' XFSZ; ulimit -f " + std::to_string(c.limitBlocks) + "; " + registry() + kTool +
                           " " + c.args + " -q 2>" + quoted(d + "/err.txt"));
    const std::vector<uint8_t> e = readFile(d + "/err.txt");
    const std::string err(e.begin(), e.end());
    EXPECT_EQ(code, 4) << c.args << ": " << err;
    EXPECT_NE(err.find("tessaron: "), std::string::npos) << c.args << ": " << err;
    if (fs::exists(d + "/out/pictures")) {
      EXPECT_TRUE(namesIn(d + "/out/pictures").empty()) << c.args;
    }
    std::vector<std::string> left = namesIn(d + "/out");
    left.erase(std::remove(left.begin(), left.end(), "pictures"), left.end());
    EXPECT_TRUE(left.empty()) << c.args << ": " << (left.empty() ? "" : left.front());
    fs::remove_all(d + "/out");
  }
}

// Ctrl-C in the middle of a run: exit 130, and the temporaries, the folders the
// run made and the output's name all gone.  The encode waits on a pipe for its
// next picture when the signal comes, the decode writes PNG pictures on
// several threads.
TEST_F(CliPipeline, InterruptTakesTheTemporariesAway) {
  const std::string d = freshFolder("interrupt");
  // A long stream: the ten frames thirty times over.
  const std::vector<uint8_t> ten = readFile(dif720());
  std::vector<uint8_t> many;
  for (int i = 0; i < 30; ++i) many.insert(many.end(), ten.begin(), ten.end());
  ASSERT_TRUE(writeFile(d + "/long.dif", many));
  ASSERT_TRUE(tsr::interop::ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=60 -frames:v 2 -f rawvideo -pix_fmt bgr24 " +
                                   quoted(d + "/two.bgr")));
  const std::vector<uint8_t> two = readFile(d + "/two.bgr");
  ASSERT_EQ(two.size(), 2 * kPicture * 3);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool pipe;          // pictures through standard input, which then stays open
    std::string watch;  // the folder where the run's first temporary shows it is under way
  } cases[] = {
      {"encode from a pipe", {"encode", "-", d + "/out/a.dif", "--size", "1280x720", "-q"}, true, d + "/out"},
      {"decode to pictures", {"decode", d + "/long.dif", d + "/out/new/pictures/", "--threads", "2", "-q"}, false,
       d + "/out/new/pictures"},
  };
  for (const Case& c : cases) {
    fs::create_directories(d + "/out");
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(c.pipe ? in[0] : ::open("/dev/null", O_RDONLY), 0);
      ::close(in[0]);
      ::close(in[1]);
      const int err = ::open((d + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      ::setenv("TESSARON_REGISTRY", tempPath("registry.reg").c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(TSR_BUILD_DIR "/tessaron")};
      for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    if (c.pipe) {
      ASSERT_EQ(::write(in[1], two.data(), two.size()), ssize_t(two.size()));
    }
    // Under way: a temporary of the run shows in the folder (for the encode,
    // once a frame is written).
    bool started = false;
    for (int wait = 0; wait < 2000 && !started; ++wait) {
      for (const std::string& n : namesIn(c.watch)) {
        struct stat st {};
        if (n.find(".tmp-") != std::string::npos && ::stat((c.watch + "/" + n).c_str(), &st) == 0 &&
            (!c.pipe || size_t(st.st_size) >= 240000))
          started = true;
      }
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(started) << c.name;
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(in[1]);
    const std::vector<uint8_t> e = readFile(d + "/err.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << c.name << ": " << std::string(e.begin(), e.end());
    EXPECT_EQ(std::string(e.begin(), e.end()), "tessaron: interrupted\n") << c.name;
    EXPECT_TRUE(namesIn(d + "/out").empty()) << c.name;
    fs::remove_all(d + "/out");
  }
}

}  // namespace
