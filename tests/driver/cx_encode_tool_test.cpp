// `tessaron encode`: the host's render command, run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver_harness.h"

namespace {

struct ToolRun {
  int code;
  std::string err, out;
};

// prefix goes before the command (a wrapper such as the ones of underShell).
ToolRun tessaron(const std::string& args, const std::string& registry, const std::string& prefix = "") {
  const std::string errFile = registry + ".stderr", outFile = registry + ".stdout";
  const std::string cmd = "TESSARON_REGISTRY='" + registry + "' " + prefix + " '" TSR_BUILD_DIR "/tessaron' " + args +
                          " >'" + outFile + "' 2>'" + errFile + "'";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, tsrtest::readFile(errFile), tsrtest::readFile(outFile)};
}

// A wrapper that runs the command after the shell commands script (which must
// not hold a single quote), in the same shell: "sh -c 'script; exec cmd'".
std::string underShell(const std::string& script) { return "sh -c '" + script + "; exec \"$0\" \"$@\"'"; }

// Whether a private mount namespace with a tmpfs can be made here (root, or a
// system that lets this user).  Mounts made in one end with its process.
bool canMountPrivately(const std::string& at) {
  return std::system(("unshare -m sh -c 'mount -t tmpfs tmpfs \"" + at + "\"' >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

uint32_t le32(const std::string& s, size_t at) {
  // The uint8_t step stops a byte above 127 from sign-extending into the higher bits.
  auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

class EncodeTool : public ::testing::Test {
 protected:
  tsrtest::TempDir dir;
  std::string registry;
  std::string raw;  // three 1280 x 720 24-bit raw pictures
  void SetUp() override {
    registry = dir.file("registry.reg");
    std::ofstream(registry) << tsrtest::registryText({{"strSettings", "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 /nowhere/"}});
    raw = dir.file("in.bgr");
    std::ofstream f(raw, std::ios::binary);
    std::vector<char> pic(1280 * 720 * 3);
    for (int n = 0; n < 3; ++n) {
      // The sum can pass 255 and wraps: picture 2, column 1279, third byte gives 255 + 20 + 80 =
      // 355, stored as 99.
      for (size_t i = 0; i < pic.size(); ++i) pic[i] = char((i / 3 % 1280) / 5 + n * 10 + (i % 3) * 40);
      f.write(pic.data(), std::streamsize(pic.size()));
    }
  }
};

TEST_F(EncodeTool, SelfContainedDifStream) {
  const std::string out = dir.file("clip.dif");
  ToolRun r = tessaron("encode '" + raw + "' '" + out + "' --size 1280x720 --system 50", registry);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(out), 3u * 288000u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("tsrn")));
}

TEST_F(EncodeTool, ReferenceRecordsAndTheirFile) {
  const std::string out = dir.file("clip.tsrr"), folder = dir.file("media");
  std::filesystem::create_directories(folder);
  ToolRun r = tessaron("encode '" + raw + "' '" + out + "' --size 1280x720 --mode reference --output-folder '" + folder + "'",
                   registry);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string records = tsrtest::readFile(out);
  ASSERT_GE(records.size(), 16u);
  EXPECT_EQ(records.substr(0, 4), "TSRR");
  EXPECT_EQ(le32(records, 4), 1u);
  EXPECT_EQ(le32(records, 8), 3u);
  EXPECT_EQ(records.substr(12, 4), "TSRN");
  size_t at = 16;
  for (int k = 0; k < 3; ++k) {
    const uint32_t n = le32(records, at);
    const uint32_t s = le32(records, at + 4 + 12);
    EXPECT_EQ(n, s + 264);
    const std::string path(records.c_str() + at + 4 + s + 8);
    EXPECT_EQ(path.rfind(folder + "/tsrn/File", 0), 0u) << path;
    at += 4 + n;
  }
  EXPECT_EQ(at, records.size());
  // One reference file of three 720/60 frames.
  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder + "/tsrn"), {});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(files[0]), 110u + 3u * 240000u);

  // `tessaron info` reads the record file: its records and the file they point to.
  r = tessaron("info '" + out + "'", registry);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Tessaron record file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("records:      3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("first record: ReferenceRecord, format 2 (720/60), compressed proxy"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frames in:    " + files[0].string() + " (3 records)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("present:"), std::string::npos) << r.out;
  // Cut inside its second record, it says how many records it still holds.
  std::ofstream(dir.file("cut.tsrr"), std::ios::binary) << records.substr(0, 16 + 4 + le32(records, 16) + 100);
  r = tessaron("info '" + dir.file("cut.tsrr") + "'", registry);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("present:      1 of 3 records (the file ends early)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(1 record)\n"), std::string::npos) << r.out;
  // Proxy records point to no file.
  ASSERT_EQ(tessaron("encode '" + raw + "' '" + dir.file("proxy.tsrr") + "' --size 1280x720 --mode proxy", registry).code, 0);
  r = tessaron("info '" + dir.file("proxy.tsrr") + "'", registry);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("proxy only:   3 records (no reference file)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("frames in:"), std::string::npos) << r.out;
}

TEST_F(EncodeTool, FailuresLeaveNoOutput) {
  const std::string out = dir.file("clip.tsrr");
  const struct {
    std::string args;
    int code;
  } cases[] = {
      {"encode '" + raw + "' '" + out + "' --size 1280x720 --mode reference --output-folder '" + dir.file("missing") + "'", 4},
      {"encode '" + raw + "' '" + out + "' --size 1000x720", 3},
      {"encode '" + dir.file("absent.png") + "' '" + out + "'", 2},
      {"encode '" + raw + "' '" + out + "' --size 1280x720 --mode sideways", 1},
      {"encode '" + raw + "'", 1},
  };
  for (auto& c : cases) {
    ToolRun r = tessaron(c.args, registry);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
  }
  // Nothing half-written stays behind either.
  for (auto& e : std::filesystem::directory_iterator(dir.path))
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

// An output folder the system will not let the render write is an output
// failure (exit 4) that gives the system's reason, before the codec starts;
// nothing is left in the folder.  Read-only and full file systems are tmpfs
// mounts in a private mount namespace, and a folder without write permission
// is tried without the capability that lets root write anyway; rows this
// machine cannot set up are left out and named.
TEST_F(EncodeTool, OutputFolderThatCannotBeWrittenSaysWhy) {
  std::ofstream(dir.file("plain")) << "x";
  for (const char* f : {"media", "ro", "full", "locked"}) std::filesystem::create_directories(dir.file(f));
  std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool mounts = canMountPrivately(dir.file("ro"));
  const bool root = ::geteuid() == 0;
  const bool dropCaps = root && std::system("setpriv --bounding-set -dac_override true >/dev/null 2>&1") == 0;
  const struct {
    const char* folder;
    std::string prefix;
    bool available;
    const char* cause;
  } cases[] = {
      {"missing", "", true, "missing: cannot write reference files: No such file or directory"},
      {"plain", "", true, "plain: cannot write reference files: Not a directory"},
      {"plain/sub", "", true, "plain/sub: cannot write reference files: Not a directory"},
      {"ro", "unshare -m " + underShell("mount -t tmpfs -o ro tmpfs " + dir.file("ro")), mounts,
       "ro/tsrn: cannot create the folder: Read-only file system"},
      {"full", "unshare -m " + underShell("mount -t tmpfs -o size=64k tmpfs " + dir.file("full") + " && dd if=/dev/zero of=" +
                                          dir.file("full") + "/fill bs=4k 2>/dev/null"),
       mounts, "full/tsrn: cannot write: No space left on device"},
      {"locked", dropCaps ? "setpriv --bounding-set -dac_override,-dac_read_search" : "", !root || dropCaps,
       "locked/tsrn: cannot create the folder: Permission denied"},
      // Files of at most 2048 bytes: the first block of the reference file does not fit.
      {"media", underShell("trap \"\" XFSZ; ulimit -f 4"), true, "media/tsrn: cannot write: File too large"},
  };
  const std::string out = dir.file("clip.tsrr");
  for (const auto& c : cases) {
    if (!c.available) {
      std::printf("[ note ] %s: not shown, this machine cannot set it up\n", c.folder);
      continue;
    }
    ToolRun r = tessaron("encode '" + raw + "' '" + out + "' --size 1280x720 --mode reference --output-folder '" +
                             dir.file(c.folder) + "'",
                         registry, c.prefix);
    EXPECT_EQ(r.code, 4) << c.folder << ": " << r.err;
    EXPECT_EQ(r.err, "tessaron: " + dir.file(c.cause) + "\n") << c.folder;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.folder;
  }
  for (const char* f : {"media", "ro", "full", "locked"}) EXPECT_TRUE(std::filesystem::is_empty(dir.file(f))) << f;
}

// A render that fails part-way takes its reference file with it, and only that
// one: another render's file in the same folder stays.  The disk fills at the
// first frame (no record names the file yet) or at the second, or the input
// ends inside a picture.
TEST_F(EncodeTool, FailedRenderTakesItsReferenceFileAway) {
  const std::string folder = dir.file("media"), out = dir.file("clip.tsrr");
  std::filesystem::create_directories(folder + "/tsrn");
  std::ofstream(folder + "/tsrn/File1.tsrn") << "another render's frames";
  std::string cut = tsrtest::readFile(raw);
  cut.resize(cut.size() - 1000);
  std::ofstream(dir.file("cut.bgr"), std::ios::binary) << cut;
  const struct {
    const char* what;
    std::string input, prefix;
    int code;
  } cases[] = {
      // Limits in 512-byte blocks: 8 KiB holds the header, not the first 720/60 frame (240,000 bytes);
      // 300 KiB the first frame, not the second.
      {"full at the first frame", raw, underShell("trap \"\" XFSZ; ulimit -f 16"), 4},
      {"full at the second frame", raw, underShell("trap \"\" XFSZ; ulimit -f 600"), 4},
      {"input cut short", dir.file("cut.bgr"), "", 2},
  };
  for (const auto& c : cases) {
    ToolRun r = tessaron("encode '" + c.input + "' '" + out + "' --size 1280x720 --mode reference --output-folder '" +
                             folder + "'",
                         registry, c.prefix);
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"tsrn"}) << c.what;
    EXPECT_EQ(namesIn(folder + "/tsrn"), std::vector<std::string>{"File1.tsrn"}) << c.what;
  }
}

// A process id no process has: a child that has ended and been waited for.
pid_t goneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// What runs killed with SIGKILL leave (their hidden temporary output and their
// private registry file) goes at the next run that writes into the folder and
// uses the temporary folder; what belongs to a live process stays: one whose
// number is running, or one whose file is held locked (a writer in another PID
// namespace), and names of other forms.
TEST_F(EncodeTool, KilledRunsLeaveNothingForever) {
  const std::string out = dir.file("out"), tmp = dir.file("tmp");
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(tmp);

  // A real render, killed while it waits for its second picture.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[0], 0);
    ::close(pipeFds[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("TESSARON_REGISTRY", registry.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::execl(TSR_BUILD_DIR "/tessaron", "tessaron", "encode", "-", (out + "/clip.dif").c_str(), "--size", "1280x720",
            "-q", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[0]);
  const std::string picture = tsrtest::readFile(raw).substr(0, 1280 * 720 * 3);
  ASSERT_EQ(::write(pipeFds[1], picture.data(), picture.size()), ssize_t(picture.size()));
  const std::string temporary = out + "/.clip.dif.tmp-" + std::to_string(pid);
  for (int i = 0; i < 2000; ++i) {  // its first frame (most of it past the stream's buffer), at most 20 seconds
    std::error_code ec;
    if (std::filesystem::file_size(temporary, ec) >= 200000 && !ec) break;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(pipeFds[1]);
  ASSERT_TRUE(std::filesystem::exists(temporary));
  ASSERT_EQ(namesIn(tmp).size(), 1u);
  const std::string killedRegistry = namesIn(tmp)[0];
  EXPECT_EQ(killedRegistry.rfind("tessaron-registry-" + std::to_string(pid) + "-", 0), 0u) << killedRegistry;

  // Leftovers of other kinds beside them.
  const std::string gone = std::to_string(goneProcess()), live = std::to_string(::getpid());
  const std::vector<std::string> staying = {
      ".clip.avi.tmp-" + live, ".held.dif.tmp-" + gone, ".notes.tmp-x" + gone, "clip.dif.tmp-" + gone,
  };
  const std::vector<std::string> stayingInTmp = {
      "tessaron-registry-" + live + "-AbCdEf", "tessaron-registry-" + gone + "-HeLdXx", "tessaron-registry-QwErTy",
  };
  for (const auto& n : staying) std::ofstream(out + "/" + n) << "x";
  for (const auto& n : stayingInTmp) std::ofstream(tmp + "/" + n) << "x";
  for (const char* n : {"/.other.y4m.tmp-", "/.frame00001.png.tmp-"}) std::ofstream(out + n + gone) << "x";
  for (const char* n : {"", ".lock", ".tmp.7.0"}) std::ofstream(tmp + "/tessaron-registry-" + gone + "-GoNeXx" + n) << "x";
  const int heldOut = ::open((out + "/.held.dif.tmp-" + gone).c_str(), O_RDONLY);
  const int heldTmp = ::open((tmp + "/tessaron-registry-" + gone + "-HeLdXx").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(heldOut, LOCK_EX), 0);
  ASSERT_EQ(::flock(heldTmp, LOCK_EX), 0);

  ToolRun r = tessaron("encode '" + raw + "' '" + out + "/next.dif' --size 1280x720", registry, "TMPDIR='" + tmp + "'");
  ::close(heldOut);
  ::close(heldTmp);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> expected = staying;
  expected.push_back("next.dif");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(out), expected);
  std::vector<std::string> expectedTmp = stayingInTmp;
  std::sort(expectedTmp.begin(), expectedTmp.end());
  EXPECT_EQ(namesIn(tmp), expectedTmp);
}

}  // namespace
