// `tessaron encode` and `tessaron decode` with ffmpeg on the other side: the DIF
// streams and 'dvh1' AVI files we write decode in ffmpeg without a word and give
// our own pictures; AVI, MOV and y4m files ffmpeg writes come through our
// decode; reference and proxy renders travel in TSRN AVI files; `tessaron info`
// describes them; and the demo's sample is read back the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "interop/cli_util.h"

namespace fs = std::filesystem;
using tsr::cli::quoted;
using tsr::cli::tessaron;
using tsr::interop::ffmpeg;
using tsr::interop::readFile;
using tsr::interop::tempPath;

namespace {

// The planes of a y4m file's frames (4:2:2), with the header's size.
struct Y4m {
  int width = 0, height = 0;
  std::string header;
  std::vector<std::vector<uint8_t>> frames;  // Y, then Cb, then Cr
};
Y4m readY4m(const std::string& path) {
  Y4m y;
  const std::vector<uint8_t> b = readFile(path);
  const auto eol = std::find(b.begin(), b.end(), uint8_t('\n'));
  if (eol == b.end()) return y;
  y.header.assign(b.begin(), eol);
  if (std::sscanf(y.header.c_str(), "YUV4MPEG2 W%d H%d", &y.width, &y.height) != 2) return y;
  const size_t frameBytes = size_t(y.width) * y.height * 2;
  for (size_t at = size_t(eol - b.begin()) + 1; at + 6 + frameBytes <= b.size(); at += 6 + frameBytes) {
    if (std::memcmp(&b[at], "FRAME\n", 6) != 0) break;
    y.frames.emplace_back(b.begin() + long(at + 6), b.begin() + long(at + 6 + frameBytes));
  }
  return y;
}

// ffmpeg's decode of a file to yuv422p frames; "" in *messages when it said nothing.
std::vector<uint8_t> ffmpegYuv(const std::string& path, std::string* messages) {
  const std::string out = path + ".ffmpeg.yuv", err = path + ".ffmpeg.err";
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuv422p '" + out +
                          "' 2>'" + err + "'";
  const int status = std::system(cmd.c_str());
  const std::vector<uint8_t> e = readFile(err);
  if (messages) messages->assign(e.begin(), e.end());
  return status == 0 ? readFile(out) : std::vector<uint8_t>();
}

// Whether ffprobe finds the first frame's top field first.
bool ffprobeTopFieldFirst(const std::string& path) {
  const std::string out = path + ".ffprobe";
  std::system(("ffprobe -v error -show_frames -read_intervals %+#1 -show_entries frame=top_field_first '" + path +
               "' >'" + out + "' 2>/dev/null").c_str());
  const std::vector<uint8_t> text = readFile(out);
  return std::string(text.begin(), text.end()).find("top_field_first=1") != std::string::npos;
}

// Our Blue decode at the coded size against ffmpeg's frames of the same file, plane by plane.
void expectSamePictures(const std::string& file, int frames, int codedWidth, int height) {
  SCOPED_TRACE(file);
  std::string messages;
  const std::vector<uint8_t> theirs = ffmpegYuv(file, &messages);
  EXPECT_EQ(messages, "");
  const size_t frameBytes = size_t(codedWidth) * height * 2;
  ASSERT_EQ(theirs.size(), frameBytes * frames);
  const std::string ours = file + ".ours.y4m";
  const tsr::cli::Run r = tessaron("decode " + quoted(file) + " " + quoted(ours) + " --level blue --coded-size -q");
  ASSERT_EQ(r.code, 0) << r.err;
  const Y4m y = readY4m(ours);
  ASSERT_EQ(y.width, codedWidth);
  ASSERT_EQ(y.height, height);
  ASSERT_EQ(int(y.frames.size()), frames);
  // The field order ffmpeg reads in the frames.
  if (height == 1080) {
    EXPECT_NE(y.header.find(ffprobeTopFieldFirst(file) ? " It " : " Ib "), std::string::npos) << y.header;
  }
  const int luma = codedWidth * height, chroma = luma / 2;
  for (int n = 0; n < frames; ++n) {
    const uint8_t* a = y.frames[n].data();
    const uint8_t* b = theirs.data() + frameBytes * n;
    const double py = tsr::interop::psnr(a, 1, b, 1, luma);
    const double pu = tsr::interop::psnr(a + luma, 1, b + luma, 1, chroma);
    const double pv = tsr::interop::psnr(a + luma + chroma, 1, b + luma + chroma, 1, chroma);
    std::printf("[ cli ] %s frame %d: ours vs ffmpeg Y %.2f Cb %.2f Cr %.2f dB\n", fs::path(file).filename().c_str(),
                n, py, pu, pv);
    EXPECT_GE(py, 48.0);
    EXPECT_GE(pu, 48.0);
    EXPECT_GE(pv, 48.0);
  }
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The frames of stream 0 as an AVIFile reader finds their kind in the index:
// where the main header says AVIF_TRUSTCKTYPE, a '00db' chunk is a key frame
// and a '00dc' chunk one that needs the frame before; otherwise the idx1
// entry's AVIIF_KEYFRAME flag says.  true for each key frame.
std::vector<bool> aviFileKeyFrames(const std::string& path) {
  const std::vector<uint8_t> b = readFile(path);
  std::vector<bool> keys;
  if (b.size() < 48 || std::memcmp(&b[0], "RIFF", 4) || std::memcmp(&b[8], "AVI LIST", 8) ||
      std::memcmp(&b[20], "hdrlavih", 8))
    return keys;
  const bool trustChunkType = (le32(b, 44) & 0x800) != 0;
  // idx1 follows the movi list in the first RIFF chunk.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le32(b, at + 4);
    if (!std::memcmp(&b[at], "idx1", 4)) {
      for (size_t e = at + 8; e + 16 <= at + 8 + size && e + 16 <= b.size(); e += 16) {
        if (std::memcmp(&b[e], "00d", 3)) continue;
        const bool key = trustChunkType ? b[e + 3] == 'b' : (le32(b, e + 4) & 0x10) != 0;
        keys.push_back(key);
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return keys;
}

class CliAvi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tsr::interop::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    if (tessaron("info --help").out.find("AVI") == std::string::npos) GTEST_SKIP() << "built without libavformat";
  }
  // Two frames of a moving test picture as y4m, the way an editor hands them over.
  static const std::string& source1080() {
    static const std::string path = [] {
      const std::string p = tempPath("src1080.y4m");
      return ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 2 -pix_fmt yuv422p " + p) ? p : "";
    }();
    return path;
  }
};

TEST_F(CliAvi, SelfContainedRendersPlayInFfmpegAsOurs) {
  ASSERT_FALSE(source1080().empty());
  const std::string avi = tempPath("render.avi"), dif = tempPath("render.dif");
  tsr::cli::Run r = tessaron("encode " + source1080() + " " + quoted(avi) + " -q");
  ASSERT_EQ(r.code, 0) << r.err;
  r = tessaron("encode " + source1080() + " " + quoted(dif) + " -q");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fs::file_size(dif), 2u * 480000u);
  expectSamePictures(avi, 2, 1280, 1080);
  expectSamePictures(dif, 2, 1280, 1080);

  r = tessaron("info " + quoted(avi));
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line : {"video dvh1", "frames:       2", "frame size:   1920 x 1080",
                           "first frame:  DVCPRO HD frame, format 1 (1080/60), 480000 bytes"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // 50 Hz, 720 lines, from a y4m at another size: scaled on the way in.
  const std::string small = tempPath("src-small.y4m"), avi50 = tempPath("render50.avi");
  ASSERT_TRUE(ffmpeg("-f lavfi -i smptehdbars=size=640x360:rate=50 -frames:v 2 -pix_fmt yuv420p " + small));
  r = tessaron("encode " + small + " " + quoted(avi50) + " --lines 720 --system 50 -q");
  ASSERT_EQ(r.code, 0) << r.err;
  expectSamePictures(avi50, 2, 960, 720);
  r = tessaron("info " + quoted(avi50));
  EXPECT_NE(r.out.find("format 4 (720/50), 288000 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(50/1) frames per second"), std::string::npos) << r.out;
}

// Every frame of the AVI files encode writes stands alone, and AVIFile readers
// see it so in the index (before, the main header's AVIF_TRUSTCKTYPE made
// every '00dc' frame after the first a frame that needs the ones before).
TEST_F(CliAvi, EveryFrameIsAKeyFrameToAviFileReaders) {
  ASSERT_FALSE(source1080().empty());
  for (const char* mode : {"self-contained", "reference", "proxy"}) {
    SCOPED_TRACE(mode);
    const std::string avi = tempPath(std::string("keys-") + mode + ".avi");
    const tsr::cli::Run r = tessaron("encode " + source1080() + " " + quoted(avi) + " --mode " + mode + " -q");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(aviFileKeyFrames(avi), std::vector<bool>(2, true));
    // ffmpeg still reads every frame as a key frame.
    const std::string probe = avi + ".keys";
    std::system(("ffprobe -v error -select_streams v -show_entries packet=flags -of csv '" + avi + "' >'" + probe + "'").c_str());
    const std::vector<uint8_t> bytes = readFile(probe);
    const std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) EXPECT_EQ(line.rfind("packet,K", 0), 0u) << text;
    EXPECT_EQ(lines, 2u) << text;
  }
}

// Containers ffmpeg writes around its own DVCPRO HD frames: every one decodes
// to the same pictures as the bare DIF stream.
TEST_F(CliAvi, FfmpegContainersDecodeLikeTheirStream) {
  for (int f : {1, 4}) {
    const std::string dv = tsr::interop::makeDvFile(f, "mandelbrot", 2);
    ASSERT_FALSE(dv.empty());
    expectSamePictures(dv, 2, tsr::interop::dvFormat(f).codedWidth, tsr::interop::dvFormat(f).height);
    const std::string bare = dv + ".rgb";
    tsr::cli::Run r = tessaron("decode " + dv + " " + quoted(bare) + " --level yellow -q");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> expected = readFile(bare);
    ASSERT_FALSE(expected.empty());
    for (const char* container : {"avi", "mov", "mkv"}) {
      SCOPED_TRACE(std::string(tsr::interop::dvFormat(f).name) + " " + container);
      const std::string wrapped = dv + "." + container, out = wrapped + ".rgb";
      ASSERT_TRUE(ffmpeg("-i " + dv + " -c copy " + (std::string(container) == "avi" ? "-tag:v dvh1 " : "") +
                         wrapped));
      r = tessaron("decode " + quoted(wrapped) + " " + quoted(out) + " --level yellow");
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.err.find("decoded 2 frames"), std::string::npos) << r.err;
      EXPECT_TRUE(readFile(out) == expected);
      r = tessaron("info " + quoted(wrapped));
      ASSERT_EQ(r.code, 0) << r.err;
      const bool counted = std::string(container) != "mkv";  // Matroska keeps no frame count
      EXPECT_NE(r.out.find(counted ? "frames:       2" : "frames:       unknown"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("first frame:  DVCPRO HD frame, format " + std::to_string(f)), std::string::npos) << r.out;
    }
  }
}

// Reference and proxy renders in TSRN AVI files: the records play back through
// the reference file at Yellow and from the proxies at Red, as from a record file.
TEST_F(CliAvi, ReferenceAndProxyRecordsInTsrnAvi) {
  ASSERT_FALSE(source1080().empty());
  const std::string folder = tempPath("refavi");
  fs::create_directories(folder);
  for (const char* mode : {"reference", "proxy"}) {
    SCOPED_TRACE(mode);
    const std::string avi = folder + "/" + mode + ".avi", tsrr = folder + "/" + mode + ".tsrr";
    tsr::cli::Run r = tessaron("encode " + source1080() + " " + quoted(avi) + " --mode " + mode + " -q");
    ASSERT_EQ(r.code, 0) << r.err;
    r = tessaron("encode " + source1080() + " " + quoted(tsrr) + " --mode " + mode + " -q");
    ASSERT_EQ(r.code, 0) << r.err;
    r = tessaron("info " + quoted(avi));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("video TSRN"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames:       2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("first frame:  ReferenceRecord, format 1 (1080/60)"), std::string::npos) << r.out;
    for (const char* level : {"yellow", "red"}) {
      if (std::string(mode) == "proxy" && std::string(level) == "yellow") continue;  // proxies point to no file
      const std::string fromAvi = avi + "." + level + ".y4m", fromRecords = tsrr + "." + level + ".y4m";
      r = tessaron("decode " + quoted(avi) + " " + quoted(fromAvi) + " -q --level " + level);
      ASSERT_EQ(r.code, 0) << level << ": " << r.err;
      r = tessaron("decode " + quoted(tsrr) + " " + quoted(fromRecords) + " -q --level " + level);
      ASSERT_EQ(r.code, 0) << level << ": " << r.err;
      const Y4m a = readY4m(fromAvi), b = readY4m(fromRecords);
      EXPECT_EQ(a.header, "YUV4MPEG2 W1920 H1080 F30000:1001 It A1:1 C422");
      ASSERT_EQ(a.frames.size(), 2u) << level;
      EXPECT_TRUE(a.frames == b.frames) << level;
    }
  }
}

// What fails on the way leaves no output and no temporary behind.
TEST_F(CliAvi, BrokenInputsLeaveNoOutput) {
  ASSERT_FALSE(source1080().empty());
  const std::string folder = tempPath("broken");
  fs::create_directories(folder);
  std::vector<uint8_t> y4m = readFile(source1080());
  y4m.resize(y4m.size() - 1000000);  // the second frame cut short
  tsr::interop::writeFile(folder + "/cut.y4m", y4m);
  tsr::cli::Run r = tessaron("encode " + quoted(folder + "/cut.y4m") + " " + quoted(folder + "/cut.avi"));
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(r.oneErrorLine()) << r.err;
  EXPECT_NE(r.err.find("cut.y4m"), std::string::npos) << r.err;

  // An AVI whose second frame is damaged on disk: the first packet plays, the read fails.
  const std::string good = folder + "/good.avi";
  fs::remove(folder + "/cut.y4m");
  ASSERT_EQ(tessaron("encode " + source1080() + " " + quoted(good) + " -q").code, 0);
  std::vector<uint8_t> avi = readFile(good);
  avi.resize(avi.size() / 2 + 100000);
  tsr::interop::writeFile(folder + "/cut.avi", avi);
  fs::remove(good);
  r = tessaron("decode " + quoted(folder + "/cut.avi") + " " + quoted(folder + "/pictures/%02d.png") + " -q");
  EXPECT_NE(r.code, 0) << r.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"cut.avi"});
}

// The demo's sample, as a new user finds it: ffmpeg reads it silently, and our
// decode, info and a pattern into a folder that is not there yet work on it.
TEST_F(CliAvi, TheDemosSample) {
  const std::string out = tempPath("demo");
  tsr::cli::Run r = tessaron("demo " + quoted(out));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("round trip PSNR: Blue "), std::string::npos) << r.out;
  for (const char* folder : {"source", "blue", "yellow", "red"})
    EXPECT_TRUE(fs::exists(out + "/" + folder + "/00009.png")) << folder;
  const std::string sample = out + "/sample.dif";
  expectSamePictures(sample, 10, 1280, 1080);
  r = tessaron("info " + quoted(sample));
  EXPECT_NE(r.out.find("frames:       10"), std::string::npos) << r.out;
  r = tessaron("decode " + quoted(sample) + " " + quoted(out + "/new/half/%05d.png") + " --scale 2 --frames 8: -q");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(out + "/new/half/00008.png"));
  EXPECT_TRUE(fs::exists(out + "/new/half/00009.png"));
}

}  // namespace
