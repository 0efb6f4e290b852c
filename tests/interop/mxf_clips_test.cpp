// P2-style MXF clips around DVCPRO HD frames that FFmpeg encoded, one clip of
// each format with its audio clip: opened through DriverProc as the companion
// tool opens them, every frame read, and the frames compared byte for byte with
// the DIF stream they were wrapped from.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver_harness.h"
#include "mxf/mxf.h"
#include "support/mxf_fixture.h"
#include "support/reference_fixture.h"
#include "support/frames.h"
#include "tessaron/vfw.h"

using namespace mxftest;
using tsr::vfw::MxfClipInfo;

namespace {

// One row per format and the parameter of the MxfClips tests. The rate appears as text for
// FFmpeg's command line and as a fraction for the clip builder; both must name the same value, or
// the clip's descriptor contradicts its frames.
struct Format {
  const char* name;
  const char* size;  // what FFmpeg encodes
  const char* rate;
  uint32_t rateNum, rateDen;
  uint32_t storedWidth, storedHeight;  // what a P2 descriptor says
  size_t frameBytes;
  int frameFormat;   // the FormatIndex the frames' own headers give
  MxfClipInfo info;  // what the open message reports for 3 frames
};

// The info values run duration, rate, height, width, format index, and differ from the other
// columns on purpose. A 1080-line clip stores 540 lines in its descriptor but must be reported as
// 1080, and 1080_50 is encoded 1440 wide yet reported as 1280.
const Format kFormats[] = {
    {"1080_60", "1280x1080", "30000/1001", 30000, 1001, 1920, 540, 480000, 1, {3, 30000.0f / 1001, 1080, 1280, 1}},
    {"720_60", "960x720", "60000/1001", 60000, 1001, 1280, 720, 240000, 2, {3, 60000.0f / 1001, 720, 960, 2}},
    {"1080_50", "1440x1080", "25", 25, 1, 1920, 540, 576000, 3, {3, 25.0f, 1080, 1280, 3}},
    // 720-line clips report FormatIndex 2 whatever their frame size.
    {"720_50", "960x720", "50", 50, 1, 1280, 720, 288000, 4, {3, 50.0f, 720, 960, 2}},
};
// The literal 3 in FFmpeg's -frames:v option, in the info rows above and in the expected texts
// below has to change together with this.
constexpr int kFrames = 3;

// Gives the command's exit status, or -1 if a signal ended it or it could not be started, so a
// caller comparing with 0 sees each of these as failure.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects standard output only, so callers that want error messages append 2>&1 to the command.
// If popen fails the result is empty and exitCode keeps its earlier value.
std::string capture(const std::string& command, int& exitCode) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose comes after the read loop has reached end of file; waiting earlier could hang on a
  // command blocked by a full pipe. It also yields the exit status.
  const int status = pclose(p);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The clips of every format, made once per test run.
struct Clips {
  mxftest::TempDir dir;
  // This map and the three below are keyed by Format::name. operator[] would add an empty entry
  // for an unknown name, so tests read them only after SetUp has found error empty.
  std::map<std::string, Bytes> dif;           // the FFmpeg frames
  std::map<std::string, std::string> video;   // P2 video clip paths
  std::map<std::string, std::string> audio;   // matching audio clip paths
  std::map<std::string, std::string> difPath;
  // Empty when every clip was made; otherwise it holds the command that failed, and each MxfClips
  // test skips with it as the reason.
  std::string error;

  // For each format, encodes a DIF stream, wraps it as a video clip, then makes a matching audio
  // clip. The first FFmpeg failure ends the whole loop, leaving later formats without entries,
  // which is why one error skips the tests of all formats.
  Clips() {
    for (const Format& f : kFormats) {
      const std::string out = dir.file(std::string(f.name) + ".dif");
      const std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=") + f.size +
                              ":rate=" + f.rate + " -frames:v 3 -c:v dvvideo -pix_fmt yuv422p -f dv " + out;
      if (run(cmd) != 0) {
        error = "ffmpeg failed: " + cmd;
        return;
      }
      dif[f.name] = readFile(out);
      difPath[f.name] = out;
      ClipSpec v;
      v.storedWidth = f.storedWidth;
      v.storedHeight = f.storedHeight;
      v.rateNumerator = f.rateNum;
      v.rateDenominator = f.rateDen;
      v.duration = kFrames;
      // The clip holds the very bytes kept in dif, so later comparisons can demand equality rather
      // than closeness.
      v.essence = dif[f.name];
      video[f.name] = dir.file(std::string(f.name) + "V01.MXF");
      writeFile(video[f.name], buildClip(v));

      // 48 kHz, 16-bit mono sound of the same three frames.
      const std::string pcm = dir.file(std::string(f.name) + ".pcm");
      // 0.2 seconds gives 9600 samples, more than the longest case needs: three frames at 25 per
      // second take 5760. The resize below therefore cuts sound off and never pads it.
      const std::string audioCmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=1000:") +
                                   "sample_rate=48000:duration=0.2 -f s16le -ac 1 " + pcm;
      if (run(audioCmd) != 0) {
        error = "ffmpeg failed: " + audioCmd;
        return;
      }
      ClipSpec a;
      a.audio = true;
      a.rateNumerator = f.rateNum;
      a.rateDenominator = f.rateDen;
      a.duration = kFrames;
      // Samples lasting kFrames pictures, rounded down: for 30000/1001 it is 48000 * 3 * 1001 /
      // 30000 = 4804.8, so 4804 samples, or 9608 bytes at two bytes each.
      const size_t samples = size_t(48000.0 * kFrames * f.rateDen / f.rateNum);
      a.essence = readFile(pcm);
      a.essence.resize(samples * 2);
      audio[f.name] = dir.file(std::string(f.name) + "A01.MXF");
      writeFile(audio[f.name], buildClip(a));
    }
  }
};

// Built on the first call and shared by the tests after that, so FFmpeg runs once per format and
// not at all when no MxfClips test is run.
Clips& clips() {
  static Clips c;
  return c;
}

class MxfClips : public tsrtest::DriverTest, public ::testing::WithParamInterface<Format> {
 protected:
  // The base fixture is set up first. Skipping here keeps the test body from running, so no test
  // looks up a clip that was not made.
  void SetUp() override {
    DriverTest::SetUp();
    if (!clips().error.empty()) GTEST_SKIP() << clips().error;
  }
};

// Rates are compared with a tolerance of a few units in the last place, since a fraction such as
// 30000/1001 has no exact float; the integer fields must match exactly.
void expectInfo(const MxfClipInfo& got, const MxfClipInfo& want) {
  EXPECT_EQ(got.durationLow, want.durationLow);
  EXPECT_FLOAT_EQ(got.sampleRate, want.sampleRate);
  EXPECT_EQ(got.storedHeight, want.storedHeight);
  EXPECT_EQ(got.codedWidth, want.codedWidth);
  EXPECT_EQ(got.formatIndex, want.formatIndex);
}

TEST_P(MxfClips, OpenedAndReadThroughDriverProc) {
  const Format& f = GetParam();
  const uintptr_t id = open();
  MxfClipInfo info{};
  ASSERT_EQ(tsrtest::send(id, tsr::vfw::TSR_MXF_OPEN, intptr_t(clips().video[f.name].c_str()), intptr_t(&info)), 0);
  expectInfo(info, f.info);
  for (int n = 0; n < kFrames; ++n) {
    // Filled with 9 beforehand, so the zero expected in the last word has to be written by the
    // driver and cannot be left over from initialisation.
    uint32_t record[4] = {9, 9, 9, 9};
    EXPECT_EQ(tsrtest::send(id, tsr::vfw::TSR_MXF_READ_FRAME, n, intptr_t(record)), 0);
    EXPECT_EQ(record[3], 0u);
  }
  // The audio clip reports its own duration and rate.
  MxfClipInfo sound{};
  // Sent with id 0 instead of the open instance. The return value is not looked at, but sound
  // starts zeroed, so an open that fills in nothing fails the two checks below.
  tsrtest::send(0, tsr::vfw::TSR_MXF_OPEN, intptr_t(clips().audio[f.name].c_str()), intptr_t(&sound));
  EXPECT_EQ(sound.durationLow, uint32_t(kFrames));
  EXPECT_FLOAT_EQ(sound.sampleRate, f.info.sampleRate);
}

// Calls the message functions directly, because the frame bytes are compared in clipState() and
// the driver message does not hand them to the test. That state outlives a single call, so it is
// reset before and after.
TEST_P(MxfClips, FramesMatchTheDifStream) {
  const Format& f = GetParam();
  tsr::mxf::resetClipState();
  MxfClipInfo info{};
  tsr::mxf::openClipMessage(intptr_t(clips().video[f.name].c_str()), intptr_t(&info));
  expectInfo(info, f.info);
  // Opening the audio clip leaves the video clip to read frames from.
  tsr::mxf::openClipMessage(intptr_t(clips().audio[f.name].c_str()), intptr_t(&info));
  const Bytes& dif = clips().dif[f.name];
  // Guards the pointer arithmetic below: frame n is read at n * frameBytes, which stays inside the
  // stream only if it holds exactly three frames.
  ASSERT_EQ(dif.size(), f.frameBytes * kFrames);
  for (int n = 0; n < kFrames; ++n) {
    tsr::mxf::readFrameMessage(n, 0);
    const auto& s = tsr::mxf::clipState();
    // Must hold before memcmp, which reads frameBytes bytes from the buffer.
    ASSERT_EQ(s.frameBufferBytes, f.frameBytes);
    EXPECT_EQ(std::memcmp(s.frameBuffer, dif.data() + n * f.frameBytes, f.frameBytes), 0) << "frame " << n;
  }
  tsr::mxf::resetClipState();
}

// `tessaron info` on the clips and on the DIF stream they hold.
TEST_P(MxfClips, InfoDescribesClipsAndStreams) {
  const Format& f = GetParam();
  int code = 0;
  const std::string tool = TSR_BUILD_DIR "/tessaron";
  // Looks for the command in the help text first, so a host built without it skips the test
  // instead of failing it.
  if (capture(tool + " --help", code).find(" info ") == std::string::npos)
    GTEST_SKIP() << "the host has no info command";
  const std::string v = capture(tool + " info " + clips().video[f.name] + " 2>&1", code);
  EXPECT_EQ(code, 0) << v;
  EXPECT_NE(v.find("DVCPRO HD video"), std::string::npos) << v;
  EXPECT_NE(v.find("duration:     3 frames"), std::string::npos) << v;
  // This is the index the clip reports, not the one in its frames. For 720_50 the clip says 2,
  // while the frame header line checked further down says 4.
  EXPECT_NE(v.find("format:       " + std::to_string(f.info.formatIndex)), std::string::npos) << v;
  EXPECT_NE(v.find("stored size:  " + std::to_string(f.storedWidth) + " x " + std::to_string(f.storedHeight)),
            std::string::npos)
      << v;
  const std::string a = capture(tool + " info " + clips().audio[f.name] + " 2>&1", code);
  EXPECT_EQ(code, 0) << a;
  EXPECT_NE(a.find("AES3 audio"), std::string::npos) << a;
  EXPECT_NE(a.find("48000 Hz, 1 channel, 16 bits"), std::string::npos) << a;
  const std::string d = capture(tool + " info " + clips().difPath[f.name] + " 2>&1", code);
  EXPECT_EQ(code, 0) << d;
  EXPECT_NE(d.find("frames:       3\n"), std::string::npos) << d;
  EXPECT_NE(d.find("format:       " + std::to_string(f.frameFormat)), std::string::npos) << d;
  EXPECT_NE(v.find("frame header: " + std::to_string(f.frameFormat)), std::string::npos) << v;

  // The same frames in a .tsrn reference file.
  const std::string ref = clips().dir.file(std::string(f.name) + ".tsrn");
  // The whole stream goes in as essence. The size expected below is the reference file's own 1280
  // x 720 for each format, even where the frames are 1080 lines high.
  writeFile(ref, buildReferenceFile(clips().dif[f.name], kFrames, clips().dif[f.name].size()));
  const std::string r = capture(tool + " info " + ref + " 2>&1", code);
  EXPECT_EQ(code, 0) << r;
  EXPECT_NE(r.find("duration:     3 frames"), std::string::npos) << r;
  EXPECT_NE(r.find("stored size:  1280 x 720"), std::string::npos) << r;
  EXPECT_NE(r.find("essence:      " + std::to_string(clips().dif[f.name].size()) + " bytes at offset 110"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("frames:       3 of format " + std::to_string(f.frameFormat)), std::string::npos) << r;

  // A clip cut short after its first frame.
  Bytes cut = readFile(clips().video[f.name]);
  // Takes off all three frames, then gives back one and 100 bytes of the second. For 1080_60 that
  // removes 1440000 - 480000 - 100 = 959900 bytes. It counts from the end of the file, so it
  // relies on the essence coming last.
  cut.resize(cut.size() - clips().dif[f.name].size() + f.frameBytes + 100);
  const std::string cutPath = clips().dir.file(std::string(f.name) + "cut.MXF");
  writeFile(cutPath, cut);
  const std::string c = capture(tool + " info " + cutPath + " 2>&1", code);
  EXPECT_EQ(code, 0) << c;
  EXPECT_NE(c.find("present:      1 of 3 frames"), std::string::npos) << c;
  // Decoding it reads the frame there and reports the clip damaged, writing nothing.
  const std::string cutOut = clips().dir.file(std::string(f.name) + "cut.rgb");
  // Unlike info, which describes the damaged clip and exits with 0, decode must exit with 2.
  // Comparing the whole output also proves that nothing but this one line is printed.
  const std::string e = capture(tool + " decode " + cutPath + " " + cutOut + " 2>&1", code);
  EXPECT_EQ(code, 2) << e;
  EXPECT_EQ(e, "tessaron: " + cutPath + ": ends after 1 of its 3 frames\n");
  EXPECT_FALSE(std::filesystem::exists(cutOut));

  // Files that are none of these are refused.
  capture(tool + " info " + clips().dir.file("missing.mxf") + " 2>&1", code);
  EXPECT_EQ(code, 2);
  EXPECT_NE(d.find("timecode:     00:00:00:00"), std::string::npos) << d;
}

// `tessaron decode` of a clip gives the pictures of the DIF stream it wraps.
TEST_P(MxfClips, ClipDecodesLikeItsDifStream) {
  const Format& f = GetParam();
  int code = 0;
  const std::string tool = TSR_BUILD_DIR "/tessaron";
  if (capture(tool + " --help", code).find(" decode ") == std::string::npos)
    GTEST_SKIP() << "the host has no decode command";
  // These go to the fixture's own directory, not to the shared one that holds the clips.
  const std::string fromClip = dir.file("clip.rgb"), fromDif = dir.file("dif.rgb");
  // Both runs use the same level, so a difference in the pictures can only come from how the
  // frames were read out of the file.
  std::string out = capture(tool + " decode " + clips().video[f.name] + " " + fromClip + " --level blue 2>&1", code);
  ASSERT_EQ(code, 0) << out;
  out = capture(tool + " decode " + clips().difPath[f.name] + " " + fromDif + " --level blue 2>&1", code);
  ASSERT_EQ(code, 0) << out;
  const Bytes a = readFile(fromClip), b = readFile(fromDif);
  // A stored height of 540 stands for a 1920 x 1080 picture. Three of those at three bytes a pixel
  // make 18662400 bytes; the 720-line formats make 8294400.
  const size_t width = f.storedHeight == 540 ? 1920 : 1280, height = f.storedHeight == 540 ? 1080 : 720;
  EXPECT_EQ(a.size(), kFrames * width * height * 3);
  EXPECT_TRUE(a == b) << "the clip's pictures differ from the stream's";
}

// ReferenceRecords that point into a clip's essence play back its frames.
TEST_P(MxfClips, ReferenceRecordsIntoTheClipPlayItsFrames) {
  using namespace tsr::vfw;
  const Format& f = GetParam();
  // Written before open(), because an instance takes up the settings when it is opened.
  writeRegistry({{"strSettings", "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\"}});  // Blue
  const uintptr_t id = open();
  // Indexed by the format in the frame headers; the clip's reported index would pick row 2 for
  // 720_50 instead of row 4.
  const auto& row = tsr::dv::FormatTable[f.frameFormat];
  uint64_t essenceStart = 0;
  {
    ClipSpec v;
    v.storedWidth = f.storedWidth;
    v.storedHeight = f.storedHeight;
    v.duration = kFrames;
    v.essence = clips().dif[f.name];
    // Built again only to learn where the essence starts; the bytes are dropped. The rate is not
    // set here, so the offset fits the file on disk only as long as the rate does not change the
    // length of what precedes the essence.
    buildClip(v, &essenceStart);
  }
  const std::string& clip = clips().video[f.name];
  BITMAPINFOHEADER src = tsrtest::header(row.displayWidth, row.height, 24, FOURCC_TSRN, 0);
  tsrtest::GuardedBitmap direct(row.displayWidth, row.height, 32), viaRecord(row.displayWidth, row.height, 32);
  BITMAPINFOHEADER dst = direct.header();
  ICDECOMPRESSEX ex{};
  ex.lpbiSrc = &src;
  ex.lpbiDst = &dst;
  ASSERT_EQ(tsrtest::send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&ex), sizeof ex), ICERR_OK);
  for (int k = kFrames - 1; k >= 0; --k) {  // out of order, as a host seeks
    Bytes frame(clips().dif[f.name].begin() + k * f.frameBytes, clips().dif[f.name].begin() + (k + 1) * f.frameBytes);
    // The record carries no picture data, only the clip's path and a byte offset. In 1080_60,
    // frame 2 lies at essenceStart + 960000.
    Bytes record = reftest::compressedRecord(f.frameFormat, essenceStart + k * f.frameBytes, clip);
    // Decodes the frame itself, then the record pointing to it, through the same instance and
    // headers; only the input, its size and the output bitmap change.
    for (auto [input, out] : {std::pair{&frame, &direct}, std::pair{&record, &viaRecord}}) {
      src.biSizeImage = uint32_t(input->size());
      ex.lpSrc = input->data();
      ex.lpDst = out->pixels();
      ASSERT_EQ(tsrtest::send(id, ICM_DECOMPRESSEX, intptr_t(&ex), sizeof ex), ICERR_OK);
    }
    EXPECT_TRUE(viaRecord.storage == direct.storage) << "frame " << k;
  }
  tsrtest::send(id, ICM_DECOMPRESSEX_END);
}

// The format name becomes the end of each test's name, as in FramesMatchTheDifStream/1080_60, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, MxfClips, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A reference file the compressor wrote opens like a clip: its descriptor
// values, and the frames behind its essence key.
class MxfReferenceFile : public tsrtest::DriverTest {};

// Encodes two pictures in reference mode, finds the file this leaves in the tsrn folder, then
// opens it through the driver and describes it with the host.
TEST_F(MxfReferenceFile, EncodedByTheCompressorOpensLikeAClip) {
  int code = 0;
  const std::string tool = TSR_BUILD_DIR "/tessaron";
  ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 2 " +
                dir.file("p%02d.png")),
            0);
  std::string out = capture(tool + " encode " + dir.file("p%02d.png") + " " + dir.file("out.tsrr") +
                                " --mode reference 2>&1",
                            code);
  ASSERT_EQ(code, 0) << out;
  std::string ref;
  // Keeps the last entry listed, in no set order, so the test counts on the encoder leaving a
  // single file there.
  for (const auto& e : std::filesystem::directory_iterator(dir.path / "tsrn")) ref = e.path().string();
  ASSERT_FALSE(ref.empty()) << out;

  MxfClipInfo info{};
  EXPECT_EQ(tsrtest::send(0, tsr::vfw::TSR_MXF_OPEN, intptr_t(ref.c_str()), intptr_t(&info)), 0);
  EXPECT_EQ(info.durationLow, 2u);
  // Not the 30 per second of the generated pictures: the rate too is one of the descriptor's fixed
  // values.
  EXPECT_FLOAT_EQ(info.sampleRate, 24000.0f / 1001.0f);
  EXPECT_EQ(info.storedHeight, 720);  // the descriptor's fixed values, not the frames'
  EXPECT_EQ(info.codedWidth, 960);
  EXPECT_EQ(info.formatIndex, 2);

  out = capture(tool + " info " + ref + " 2>&1", code);
  EXPECT_EQ(code, 0) << out;
  // Two frames of 480000 bytes. The size and the format 1 below come from the frames, while the
  // open message above reported index 2 from the descriptor.
  EXPECT_NE(out.find("essence:      960000 bytes at offset 110"), std::string::npos) << out;
  EXPECT_NE(out.find("frames:       2 of format 1"), std::string::npos) << out;
}

}  // namespace
