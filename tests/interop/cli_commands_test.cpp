// `tessaron` as a script runs it: the help of every command names every option
// the command takes, --version, the progress line and --quiet, and the exit
// code and the one error line of each failure, with nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interop/cli_util.h"

namespace fs = std::filesystem;
using tsr::cli::quoted;
using tsr::cli::tessaron;
using tsr::interop::tempPath;

namespace {

// Three 1280 x 720 frames of DVCPRO HD 720/60, made by ffmpeg once.
const std::string& dif720() {
  // The static local runs makeDvFile on the first call only, so all the tests of this process
  // share one file on disk. A test that needs a damaged stream must change a copy in memory, as
  // the broken.avi case does, or it would spoil the input of the others.
  static const std::string path = tsr::interop::makeDvFile(2, "testsrc2", 3);
  return path;
}

// Holds no data of its own: SetUp makes sure the shared DIF file exists, and after a skip or a
// fatal failure there GoogleTest does not run the test body.
class CliCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so dif720() is not called without ffmpeg and its absence
    // counts as a skip, not a failure.
    if (!tsr::interop::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    ASSERT_FALSE(dif720().empty());
  }
};

TEST_F(CliCommands, HelpNamesEveryOptionOfEveryCommand) {
  const tsr::cli::Run top = tessaron("--help");
  ASSERT_EQ(top.code, 0);
  // The options are searched as plain substrings of the help text, so file endings and words such
  // as AVI can stand in the list too. A command with an empty list still has its usage line and
  // exit codes checked.
  struct Command {
    const char* name;
    std::vector<const char*> options;
  } commands[] = {
      {"info", {}},
      {"settings", {}},
      {"decode",
       {"--level", "--depth", "--levels", "--top-down", "--size", "--scale", "--frames", "--burn", "--mark", "--coded-size",
        "--threads", "--quiet", "--progress", "--clip", "--format", ".y4m", ".png", ".rgb", ".bgra", ".yuy2", "AVI"}},
      {"encode",
       {"--mode", "--output-folder", "--system", "--lines", "--size", "--bits", "--fast", "--reuse", "--quiet",
        "--progress", ".avi", ".dif", ".tsrr", ".y4m", "dvh1"}},
      {"configure", {"--script"}},
      {"about", {"--script"}},
      {"demo", {"OUTDIR"}},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    // The spaces around the name ask for an entry in the command list; the bare word inside a
    // sentence would not do.
    EXPECT_NE(top.out.find(std::string("  ") + c.name + " "), std::string::npos);
    const tsr::cli::Run help = tessaron(std::string(c.name) + " --help");
    ASSERT_EQ(help.code, 0);
    // rfind with position 0 can match only at the very start, so this is a prefix test: text
    // before the usage line gives npos and fails.
    EXPECT_EQ(help.out.rfind(std::string("usage: tessaron ") + c.name, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
    for (const char* o : c.options) EXPECT_NE(help.out.find(o), std::string::npos) << o;
  }
  const tsr::cli::Run version = tessaron("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("tessaron 3.01\ncodec ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("driver version 2.00"), std::string::npos) << version.out;
}

// Every command's failures: the code a script can trust and one line naming the file.
TEST_F(CliCommands, FailuresGiveTheirExitCodeAndOneLine) {
  // Nothing empties this folder between the cases, so every failing command has to leave it as it
  // found it.
  const std::string out = tempPath("fail-out");
  fs::create_directories(out);
  tsr::interop::writeFile(tempPath("text.avi"), std::vector<uint8_t>(5000, 'x'));
  // A regular file that a case below uses as a folder (plain/a.y4m), so the output cannot be
  // created there.
  tsr::interop::writeFile(tempPath("plain"), std::vector<uint8_t>(10, 'x'));
  ASSERT_TRUE(tsr::interop::ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 1 " + tempPath("pictures.y4m")));
  std::vector<uint8_t> riff = tsr::interop::readFile(dif720());
  // The count of 12 is spelled out because the bytes contain zeros, which would end a C string
  // early. They are the RIFF tag, the little-endian size 16 and the AVI tag; the 188 bytes kept
  // after them are still DIF data.
  std::copy_n("RIFF\x10\0\0\0AVI ", 12, riff.begin());  // an AVI header and nothing behind it
  riff.resize(200);
  tsr::interop::writeFile(tempPath("broken.avi"), riff);
  const std::string dif = quoted(dif720());
  // In these cases code 1 stands for a bad command line, 2 for an input that cannot be used and 4
  // for an output that cannot be written. This test creates no a.png, so the cases that name it
  // and expect 1 also require the arguments to be judged before the input is opened.
  struct Case {
    std::string args;
    int code;
    const char* names;         // what the error line must hold
    const char* stdoutTo = "";  // where standard output goes
  } cases[] = {
      {"frobnicate", 1, "frobnicate"},
      {"--frobnicate", 1, "--frobnicate"},
      {"info " + quoted(tempPath("missing.dif")), 2, "missing.dif"},
      {"info " + quoted(tempPath("text.avi")), 2, "text.avi"},
      {"info " + quoted(tempPath("broken.avi")), 2, "broken.avi"},
      {"info --frames", 1, "--frames"},
      {"info a b", 1, "at most one"},
      {"settings now", 1, "settings"},
      {"demo -x", 1, "-x"},
      {"about --bogus", 1, "--bogus"},
      {"decode " + quoted(tempPath("missing.avi")) + " " + quoted(out + "/a.y4m"), 2, "missing.avi"},
      {"decode " + quoted(tempPath("text.avi")) + " " + quoted(out + "/a.y4m"), 2, "text.avi"},
      {"decode " + quoted(tempPath("broken.avi")) + " " + quoted(out + "/a.y4m"), 2, "broken.avi"},
      {"decode " + quoted(tempPath("pictures.y4m")) + " " + quoted(out + "/a.y4m"), 2, "rawvideo video, neither"},
      {"decode " + dif + " " + quoted(out + "/a.y4m") + " --depth 24", 1, "a.y4m"},
      {"decode " + dif + " " + quoted(out + "/a.y4m") + " --coded-size --size 960x720", 1, "--coded-size"},
      {"decode " + dif + " " + quoted(out + "/a.y4m") + " --speed 2", 1, "--speed"},
      {"decode " + dif + " " + quoted(tempPath("plain") + "/a.y4m"), 4, "plain"},
      {"decode " + dif + " - --quiet", 4, "standard output", "/dev/full"},  // the disk is full
      {"encode " + quoted(tempPath("text.avi")) + " " + quoted(out + "/a.avi"), 2, "text.avi"},
      {"encode " + quoted(tempPath("missing.y4m")) + " " + quoted(out + "/a.avi"), 2, "missing.y4m"},
      {"encode " + quoted(tempPath("missing.png")) + " " + quoted(out + "/a.dif"), 2, "missing.png"},
      {"encode a.png " + quoted(out + "/a.avi") + " --mode copy", 1, "--mode"},
      {"encode a.png " + quoted(out + "/a.avi") + " --loud", 1, "--loud"},
      {"encode a.png", 1, "INPUT and OUTPUT"},
  };
  // The checks are EXPECTs, so one wrong case does not hide the later ones.
  for (const Case& c : cases) {
    const tsr::cli::Run r = tessaron(c.args, "", c.stdoutTo);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    EXPECT_TRUE(r.oneErrorLine()) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
    // Checked after each case so that the message names the command that left something; the
    // leftover then fails the following cases too, and the first failure is the one to read.
    EXPECT_TRUE(fs::is_empty(out)) << c.args;
  }
}

// The progress line: on request even into a file, with the frame count out of
// the total; --quiet leaves standard error and output empty.
TEST_F(CliCommands, ProgressLineAndQuiet) {
  const std::string out = tempPath("progress.y4m");
  tsr::cli::Run r = tessaron("decode " + quoted(dif720()) + " " + quoted(out) + " --progress --level yellow");
  ASSERT_EQ(r.code, 0) << r.err;
  // The total comes from the input file: 3 of 3 means the line was also written for the last
  // frame.
  EXPECT_NE(r.err.find("tessaron: decode frame 3 of 3, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" fps"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tessaron: decoded 3 frames"), std::string::npos) << r.err;

  // Not a terminal and not asked for: the summary only.
  r = tessaron("decode " + quoted(dif720()) + " " + quoted(out) + " --level yellow");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("decode frame"), std::string::npos) << r.err;

  // The output already exists from the runs above, so success here also requires that decode
  // replaces it.
  r = tessaron("decode " + quoted(dif720()) + " " + quoted(out) + " --quiet --level yellow");
  ASSERT_EQ(r.code, 0) << r.err;
  // Joining the two streams checks both at once, and a failure prints whatever text slipped
  // through.
  EXPECT_EQ(r.err + r.out, "");

  const std::string y4m = tempPath("progress-src.y4m");
  ASSERT_TRUE(tsr::interop::ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=50 -frames:v 2 -pix_fmt yuv422p " + y4m));
  r = tessaron("encode " + y4m + " " + quoted(tempPath("progress.dif")) + " --system 50 --progress");
  ASSERT_EQ(r.code, 0) << r.err;
  // Unlike decode, the count for this y4m input has no total after it: a comma follows the frame
  // number directly.
  EXPECT_NE(r.err.find("tessaron: encode frame 2, "), std::string::npos) << r.err;
  // The encode summary is expected on standard output, while decode's is expected on standard
  // error; a script that captures one stream depends on this difference.
  EXPECT_NE(r.out.find("tessaron encode: 2 frames"), std::string::npos) << r.out;
  r = tessaron("encode " + y4m + " " + quoted(tempPath("progress.dif")) + " --system 50 -q");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err + r.out, "");
}

}  // namespace
