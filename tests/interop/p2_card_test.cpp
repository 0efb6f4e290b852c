// P2 cards as cards: `tessaron info CARD/` lists the clips with their format,
// duration, timecode, clip metadata and audio files; `tessaron decode CARD/ OUT/`
// decodes every clip (or the one --clip names) into its own output, reports a
// missing or damaged clip by its name while the others decode, and says in
// its exit code whether all did.  The cards come from the fixture writer around
// frames FFmpeg encoded.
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

// Two clips: 720/60 with its metadata and two audio channels, 1080/60 with four
// channels, the camera's clock for its start timecode and no user clip name.
std::vector<mxftest::CardClip> twoClips() {
  mxftest::CardClip a;
  a.name = "0001AB";
  a.frames = io::readFile(io::makeDvFile(2, "testsrc2", 3));
  a.userClipName = "Harbour & pier";
  a.shootingDate = "2026-12-30T10:15:00+01:00";
  a.startTimecode = "01:00:00;00";
  mxftest::CardClip b;
  b.name = "0002CD";
  b.frames = io::readFile(io::makeDvFile(1, "smptehdbars", 2));
  b.frameBytes = 480000;
  b.rateNumerator = 30000, b.storedWidth = 1920, b.storedHeight = 540;
  b.frameRate = "59.94i";
  b.startTimecode = "";
  b.audioChannels = 4;
  return {a, b};
}

class P2Card : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!io::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  }
  // The pictures of decoding one DIF stream or clip file as the card's clips are decoded.
  static void decodeAlone(const std::string& input, const std::string& out) {
    const tsr::cli::Run r = tessaron("decode " + q(input) + " " + q(out) + " --level blue -q");
    EXPECT_EQ(r.code, 0) << r.err;
  }
};

TEST_F(P2Card, InfoListsEveryClipWithItsMetadataAndAudio) {
  const std::string card = io::tempPath("info-card");
  auto clips = twoClips();
  // XML as other writers may lay it out: a prefixed namespace, comments, CDATA,
  // character references and a '>' inside an attribute.
  mxftest::CardClip other = clips[0];
  other.name = "0003EF";
  other.audioChannels = 0;
  other.xmlOverride =
      "<?xml version=\"1.0\"?>\n<!-- written elsewhere -->\n"
      "<p2:P2Main xmlns:p2=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1\"><p2:ClipContent>"
      "<p2:ClipName>0003EF</p2:ClipName><p2:Duration>3</p2:Duration><p2:EssenceList><p2:Video note=\"a>b\">"
      "<p2:StartTimecode>12:34:56:07</p2:StartTimecode></p2:Video></p2:EssenceList>"
      "<p2:ClipMetadata><p2:UserClipName><![CDATA[Caf]]>&#xE9; &lt;2&gt;</p2:UserClipName><!-- --><p2:Shoot>"
      "<p2:StartDate>2026-12-31T23:59:59Z</p2:StartDate></p2:Shoot></p2:ClipMetadata></p2:ClipContent></p2:P2Main>";
  clips.push_back(other);
  mxftest::writeP2Card(card, clips);
  // A copy whose names lost their case, named by its CONTENTS folder.
  const std::string lower = io::tempPath("info-card-lower");
  fs::copy(card, lower, fs::copy_options::recursive);
  fs::rename(lower + "/CONTENTS/VIDEO", lower + "/CONTENTS/video");
  fs::rename(lower + "/CONTENTS", lower + "/contents");
  for (const std::string& path : {card + "/", lower + "/contents"}) {
    SCOPED_TRACE(path);
    const tsr::cli::Run r = tessaron("info " + q(path));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(": P2 card, 3 clips\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  timecode:     12:34:56:07\n"
                         "  user name:    Caf\xC3\xA9 <2>\n"
                         "  shot:         2026-12-31T23:59:59Z\n"
                         "  audio:        none\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("clip 0001AB\n"
                         "  format:       2 (720/60)\n"
                         "  duration:     3 frames\n"
                         "  timecode:     01:00:00;00\n"
                         "  user name:    Harbour & pier\n"
                         "  shot:         2026-12-30T10:15:00+01:00\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  audio:        0001AB00.MXF, 48000 Hz, 1 channel, 16 bits\n"
                         "                0001AB01.MXF, 48000 Hz, 1 channel, 16 bits\n"
                         "clip 0002CD\n"
                         "  format:       1 (1080/60)\n"
                         "  duration:     2 frames\n"),
              std::string::npos)
        << r.out;
    // Without a start timecode in the XML, the first frame's own.
    EXPECT_NE(r.out.find("  timecode:     00:00:00:00\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("                0002CD03.MXF, 48000 Hz"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("0002CD04"), std::string::npos) << r.out;
  }
}

TEST_F(P2Card, DecodeGivesEveryClipItsOwnOutput) {
  const std::string card = io::tempPath("decode-card");
  const auto clips = twoClips();
  mxftest::writeP2Card(card, clips);
  // What a Mac leaves on a card it copied (AppleDouble "._" files beside each
  // file), and a file whose name would make a clip "..": no clips of the card.
  const std::vector<uint8_t> appleDouble = {0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00};
  for (const char* junk : {"VIDEO/._0001AB.MXF", "CLIP/._0001AB.XML", "AUDIO/._0001AB00.MXF"})
    io::writeFile(card + "/CONTENTS/" + junk, appleDouble);
  fs::copy_file(card + "/CONTENTS/VIDEO/0001AB.MXF", card + "/CONTENTS/VIDEO/...MXF");
  const std::string out = io::tempPath("decode-out");
  tsr::cli::Run r = tessaron("decode " + q(card) + " " + q(out + "/") + " --level blue -q");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> outputs;
  for (const auto& e : fs::directory_iterator(out)) outputs.push_back(e.path().filename().string());
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"0001AB", "0002CD"}));
  EXPECT_FALSE(fs::exists(io::tempPath("00000.png")));
  EXPECT_NE(tessaron("info " + q(card)).out.find(": P2 card, 2 clips\n"), std::string::npos);
  for (const auto& c : clips) {
    const int frames = int(c.frames.size() / c.frameBytes);
    const std::string dif = io::tempPath(c.name + ".dif"), alone = dif + "-pictures";
    io::writeFile(dif, c.frames);
    decodeAlone(dif, alone + "/");
    for (int n = 0; n <= frames; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "/%05d.png", n);
      EXPECT_EQ(fs::exists(out + "/" + c.name + name), n < frames) << c.name << name;
      if (n < frames) {
        EXPECT_TRUE(io::readFile(out + "/" + c.name + name) == io::readFile(alone + name)) << c.name << name;
      }
    }
  }

  // One clip, named in any case, as a y4m stream.
  const std::string y4m = io::tempPath("decode-y4m");
  r = tessaron("decode " + q(card) + " " + q(y4m) + " --level blue --clip 0002cd --format y4m -q");
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(y4m)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"0002CD.y4m"});
  const std::string dif = io::tempPath("0002CD.dif");
  decodeAlone(dif, dif + ".y4m");
  EXPECT_TRUE(io::readFile(y4m + "/0002CD.y4m") == io::readFile(dif + ".y4m"));
}

TEST_F(P2Card, MissingAndDamagedClipsAreNamedAndTheOthersDecode) {
  auto clips = twoClips();
  mxftest::CardClip missing = clips[0], cut = clips[0], badXml = clips[0];
  missing.name = "0003EF", missing.video = false;
  cut.name = "0004GH";
  badXml.name = "0005IJ", badXml.xmlOverride = "<P2Main><ClipContent><ClipName>0005IJ</ClipName>";
  clips.push_back(missing), clips.push_back(cut), clips.push_back(badXml);
  const std::string card = io::tempPath("damaged-card");
  mxftest::writeP2Card(card, clips);
  const std::string cutFile = card + "/CONTENTS/VIDEO/0004GH.MXF";
  fs::resize_file(cutFile, fs::file_size(cutFile) - 300000);  // a frame and a quarter gone

  const tsr::cli::Run info = tessaron("info " + q(card));
  EXPECT_EQ(info.code, 2);
  EXPECT_NE(info.out.find("  problem:      its video file " + card + "/CONTENTS/VIDEO/0003EF.MXF is missing\n"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("  problem:      " + cutFile + ": ends after 1 of its 3 frames\n"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("  metadata:     " + card + "/CONTENTS/CLIP/0005IJ.XML: not a readable clip XML"),
            std::string::npos)
      << info.out;
  EXPECT_EQ(info.err, "tessaron: clip 0003EF: its video file " + card + "/CONTENTS/VIDEO/0003EF.MXF is missing\n"
                      "tessaron: clip 0004GH: " + cutFile + ": ends after 1 of its 3 frames\n");

  const std::string out = io::tempPath("damaged-out");
  const tsr::cli::Run r = tessaron("decode " + q(card) + " " + q(out) + " --level blue -q");
  EXPECT_EQ(r.code, 2);
  // One line for each bad clip, by its name.
  EXPECT_EQ(r.err.rfind("tessaron: clip 0003EF: its video file", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\ntessaron: clip 0004GH: " + cutFile + ": "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  // The whole clips decoded, metadata or not; nothing of the others, nothing temporary.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(out)) left.push_back(fs::relative(e.path(), out).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"0001AB", "0001AB/00000.png", "0001AB/00001.png", "0001AB/00002.png",
                                            "0002CD", "0002CD/00000.png", "0002CD/00001.png", "0005IJ",
                                            "0005IJ/00000.png", "0005IJ/00001.png", "0005IJ/00002.png"}));

  // Only whole clips named: all succeed.
  EXPECT_EQ(tessaron("decode " + q(card) + " " + q(out + "-one") + " --clip 0005IJ -q").code, 0);
  struct Case {
    std::string args;
    int code;
    const char* named;
  } cases[] = {
      {q(card) + " " + q(out + "-none") + " --clip 0009ZZ", 2, "no clip 0009ZZ (it holds 0001AB, 0002CD, 0003EF"},
      {q(card) + " " + q(io::tempPath("card.png")), 1, "a card decodes into a folder"},
      {q(card) + " " + q(out + "-fmt") + " --format avi", 1, "--format takes png or y4m"},
      {q(cutFile) + " " + q(out + "-clip") + " --clip 0001AB", 1, "--clip is for P2 cards"},
      {q(card + "/CONTENTS/AUDIO") + " " + q(out + "-audio"), 2, "AUDIO: a folder, but not a P2 card"},
  };
  for (const Case& c : cases) {
    const tsr::cli::Run e = tessaron("decode " + c.args);
    EXPECT_EQ(e.code, c.code) << c.args;
    EXPECT_TRUE(e.oneErrorLine()) << e.err;
    EXPECT_NE(e.err.find(c.named), std::string::npos) << e.err;
  }
  EXPECT_FALSE(fs::exists(out + "-none"));
  EXPECT_FALSE(fs::exists(out + "-clip"));
  EXPECT_FALSE(fs::exists(out + "-audio"));
  const tsr::cli::Run folder = tessaron("info " + q(card + "/CONTENTS/AUDIO"));
  EXPECT_EQ(folder.code, 2);
  EXPECT_EQ(folder.err, "tessaron: " + card + "/CONTENTS/AUDIO: a folder, but not a P2 card (no CONTENTS folder "
                        "with VIDEO or CLIP)\n");
}

}  // namespace
