// The installed tools: `cmake --install` into a prefix of the test's own and the
// Debian package of CPack, each run from where it was put, with no
// TESSARON_CODEC to point the host at its codec.  The installed host must find
// the codec, its Green plug-ins and its libavformat module by its own path and
// decode what the build folder's host decodes, byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "interop/cli_util.h"

namespace fs = std::filesystem;
namespace io = tsr::interop;

namespace {

struct Shell {
  int code = -1;
  std::string out;
};
// Runs a shell command without TESSARON_CODEC; standard output and error together.
Shell shell(const std::string& command) {
  static int n = 0;
  const std::string out = io::tempPath("install-shell" + std::to_string(++n));
  const int status = std::system(("env -u TESSARON_CODEC TESSARON_REGISTRY='" + io::tempPath("install.reg") + "' " +
                                  command + " </dev/null >'" + out + "' 2>&1")
                                     .c_str());
  Shell r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto bytes = io::readFile(out);
  r.out.assign(bytes.begin(), bytes.end());
  return r;
}

std::string q(const std::string& s) { return "'" + s + "'"; }

// Decodes the clip with the host at tool into DIR/%05d.png at a level; the pictures' bytes.
std::vector<std::vector<uint8_t>> decodeWith(const std::string& tool, const std::string& clip, const char* level,
                                             const std::string& dir) {
  const Shell r = shell(q(tool) + " decode " + q(clip) + " " + q(dir + "/") + " --quiet --level " + level);
  EXPECT_EQ(r.code, 0) << tool << ": " << r.out;
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05d.png", i);
    if (!fs::exists(dir + name)) break;
    pictures.push_back(io::readFile(dir + name));
  }
  return pictures;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!io::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    clip_ = io::makeDvFile(2, "testsrc2", 2);
    ASSERT_FALSE(clip_.empty());
  }
  // The installed host (at PREFIX/bin) against the build folder's: the codec it
  // names, and Blue and Green pictures (Green goes through the plug-ins).
  void checkHost(const std::string& prefix) {
    const std::string tool = prefix + "/bin/tessaron";
    ASSERT_TRUE(fs::exists(tool));
    const Shell version = shell(q(tool) + " --version");
    ASSERT_EQ(version.code, 0) << version.out;
    const std::string codec = fs::canonical(prefix + "/lib/tessaron/tessaronCodec.so").string();
    EXPECT_NE(version.out.find("codec " + codec + ": driver version 2.00"), std::string::npos) << version.out;
    for (const char* level : {"blue", "green"}) {
      SCOPED_TRACE(level);
      const auto ours = decodeWith(TSR_BUILD_DIR "/tessaron", clip_, level, prefix + "-" + level + "-build");
      const auto theirs = decodeWith(tool, clip_, level, prefix + "-" + level + "-installed");
      ASSERT_EQ(ours.size(), 2u);
      EXPECT_TRUE(ours == theirs);
    }
    // Containers are read by the libavformat module of the layout.
    const std::string avi = prefix + "-clip.avi";
    ASSERT_TRUE(io::ffmpeg("-i " + q(clip_) + " -c copy -vtag dvh1 " + q(avi)));
    const Shell info = shell(q(tool) + " info " + q(avi));
    EXPECT_EQ(info.code, 0) << info.out;
    EXPECT_NE(info.out.find("video dvh1"), std::string::npos) << info.out;
  }
  std::string clip_;
};

TEST_F(Installed, CmakeInstallPutsTheLayoutAndTheHostFindsItsCodec) {
  const std::string prefix = io::tempPath("prefix");
  const Shell install = shell("cmake --install " + q(TSR_BUILD_DIR) + " --prefix " + q(prefix));
  ASSERT_EQ(install.code, 0) << install.out;
  for (const char* file : {"bin/tessaron", "lib/tessaron/tessaronCodec.so", "lib/tessaron/tessaronAv.so",
                           "lib/tessaron/filters/tessaronGreenFilters.so",
                           "lib/tessaron/filters/tessaronDvcproDecoder.so", "share/doc/tessaron/README.md",
                           "share/doc/tessaron/architecture.md"})
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
  // Test-only plug-ins stay out.
  EXPECT_FALSE(fs::exists(prefix + "/lib/tessaron/filters/tessaronSwallowDecoder.so"));
  checkHost(prefix);

  // The codec missing from the layout: one line naming where it was looked for.
  fs::rename(prefix + "/lib/tessaron/tessaronCodec.so", prefix + "/lib/tessaron/moved.so");
  const Shell missing = shell(q(prefix + "/bin/tessaron") + " --version");
  fs::rename(prefix + "/lib/tessaron/moved.so", prefix + "/lib/tessaron/tessaronCodec.so");
  EXPECT_EQ(missing.code, 3);
  EXPECT_NE(missing.out.find("tessaron: cannot load the codec " + prefix + "/lib/tessaron/tessaronCodec.so"),
            std::string::npos)
      << missing.out;
}

TEST_F(Installed, DebianPackageHoldsTheSameLayoutUnderUsr) {
  if (std::system("command -v dpkg-deb >/dev/null && command -v cpack >/dev/null") != 0) GTEST_SKIP() << "no cpack or dpkg-deb";
  const std::string out = io::tempPath("package");
  const Shell pack = shell("cpack -G DEB --config " + q(TSR_BUILD_DIR "/CPackConfig.cmake") + " -B " + q(out));
  ASSERT_EQ(pack.code, 0) << pack.out;
  std::string deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << pack.out;
  const Shell fields = shell("dpkg-deb -f " + q(deb) + " Package Depends");
  EXPECT_NE(fields.out.find("Package: tessaron"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libpng"), std::string::npos) << fields.out;
  const std::string root = io::tempPath("deb-root");
  ASSERT_EQ(shell("dpkg-deb -x " + q(deb) + " " + q(root)).code, 0);
  EXPECT_TRUE(fs::exists(root + "/usr/share/doc/tessaron/README.md"));
  checkHost(root + "/usr");
}

}  // namespace
