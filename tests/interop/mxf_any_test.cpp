// MXF files that are no P2 clip: frame-wrapped DV essence in OP1a and OP-Atom
// as FFmpeg's muxers write them, read through libavformat; `tessaron info`
// names the kind, and `tessaron decode` gives the pictures of the DIF stream
// they were wrapped from.  Files libavformat cannot read, or that end early,
// fail with one line naming the kind, and leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "interop/cli_util.h"
#include "support/mxf_fixture.h"

namespace fs = std::filesystem;
namespace io = tsr::interop;
using tsr::cli::tessaron;

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

class AnyMxf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!io::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    if (tessaron("info --help").out.find("AVI") == std::string::npos) GTEST_SKIP() << "built without libavformat";
  }
};

TEST_F(AnyMxf, FfmpegOp1aAndOpAtomDecodeAsTheirDifStream) {
  struct Muxer {
    const char* name;
    const char* kind;
  } muxers[] = {{"mxf", "MXF OP1a, frame-wrapped DV-DIF (not a P2 clip), video dvvideo"},
                {"mxf_opatom", "MXF OP-Atom, frame-wrapped DV-DIF (not a P2 clip), video dvvideo"}};
  for (int f : {1, 4}) {
    const std::string dv = io::makeDvFile(f, "testsrc2", 3);
    ASSERT_FALSE(dv.empty());
    const std::string expected = dv + ".y4m";
    ASSERT_EQ(tessaron("decode " + q(dv) + " " + q(expected) + " --level blue --coded-size -q").code, 0);
    for (const Muxer& m : muxers) {
      SCOPED_TRACE(std::string(io::dvFormat(f).name) + " " + m.name);
      const std::string mxf = io::tempPath(std::string(io::dvFormat(f).name) + "-" + m.name + ".mxf");
      ASSERT_TRUE(io::ffmpeg("-i " + q(dv) + " -c copy -f " + m.name + " " + q(mxf)));
      const tsr::cli::Run info = tessaron("info " + q(mxf));
      EXPECT_EQ(info.code, 0) << info.err;
      EXPECT_EQ(info.out.rfind(mxf + ": " + m.kind + "\n", 0), 0u) << info.out;
      EXPECT_NE(info.out.find("first frame:  DVCPRO HD frame, format " + std::to_string(f)), std::string::npos)
          << info.out;
      // MXF counts no frames in its header: the track's duration in edit units does.
      EXPECT_NE(info.out.find("frames:       3\n"), std::string::npos) << info.out;
      EXPECT_NE(info.out.find(f == 1 ? "rate:         29.970 (30000/1001)" : "rate:         50.000 (50/1)"),
                std::string::npos)
          << info.out;
      const std::string ours = mxf + ".y4m";
      const tsr::cli::Run decode = tessaron("decode " + q(mxf) + " " + q(ours) + " --level blue --coded-size -q");
      ASSERT_EQ(decode.code, 0) << decode.err;
      EXPECT_TRUE(io::readFile(ours) == io::readFile(expected));
    }
  }
}

TEST_F(AnyMxf, UnreadableOrCutShortFilesFailWithOneLineNamingTheKind) {
  const std::string dv = io::makeDvFile(2, "testsrc2", 3);
  ASSERT_FALSE(dv.empty());
  const std::vector<uint8_t> frames = io::readFile(dv);
  // Our own writer's frame-wrapped files carry no packages a reader could follow.
  mxftest::ClipSpec atom;
  atom.essence = frames;
  atom.frameWrappedBytes = 240000;
  atom.storedWidth = 1280, atom.storedHeight = 720;
  mxftest::ClipSpec op1a = atom;
  op1a.pattern = mxftest::kOp1aLabel;
  mxftest::writeFile(io::tempPath("bare-atom.mxf"), mxftest::buildClip(atom));
  mxftest::writeFile(io::tempPath("bare-op1a.mxf"), mxftest::buildClip(op1a));
  // FFmpeg's file cut inside its second frame.
  const std::string whole = io::tempPath("whole.mxf");
  ASSERT_TRUE(io::ffmpeg("-i " + q(dv) + " -c copy -f mxf " + q(whole)));
  std::vector<uint8_t> cut = io::readFile(whole);
  ASSERT_GT(cut.size(), 3u * 240000);
  cut.resize(cut.size() - 360000);  // about a frame and a half left
  io::writeFile(io::tempPath("cut.mxf"), cut);
  // Cut after the second frame's element: every packet is whole, the track's
  // duration says three.
  std::vector<uint8_t> twoFrames = io::readFile(whole);
  const uint8_t frameKey[12] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01};
  std::vector<size_t> elements;
  for (size_t i = 0; i + 20 < twoFrames.size(); ++i)
    if (std::equal(frameKey, frameKey + 12, twoFrames.begin() + i)) elements.push_back(i);
  ASSERT_EQ(elements.size(), 3u);
  twoFrames.resize(elements[2]);
  io::writeFile(io::tempPath("two-of-three.mxf"), twoFrames);

  struct Case {
    const char* file;
    const char* kind;
    bool infoFails;
  } cases[] = {
      {"bare-atom.mxf", "MXF OP-Atom, frame-wrapped DV-DIF", true},
      {"bare-op1a.mxf", "MXF OP1a, frame-wrapped DV-DIF", true},
      {"cut.mxf", "", false},
      {"two-of-three.mxf", "ends after 2 of its 3 frames", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string in = io::tempPath(c.file), out = io::tempPath(std::string(c.file) + "-out");
    const tsr::cli::Run info = tessaron("info " + q(in));
    if (c.infoFails) {
      EXPECT_EQ(info.code, 2);
      EXPECT_TRUE(info.oneErrorLine()) << info.err;
      EXPECT_NE(info.err.find(c.kind), std::string::npos) << info.err;
    } else {
      EXPECT_EQ(info.code, 0) << info.err;
    }
    const tsr::cli::Run decode = tessaron("decode " + q(in) + " " + q(out + "/") + " -q");
    EXPECT_EQ(decode.code, 2);
    EXPECT_TRUE(decode.oneErrorLine()) << decode.err;
    EXPECT_NE(decode.err.find(in), std::string::npos) << decode.err;
    EXPECT_NE(decode.err.find(c.kind), std::string::npos) << decode.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
