// The registry stand-in: its file format, damaged files, and writers that run at
// once or die midway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/registry_file.h"
#include "support/crash_kills.h"
#include "support/registry_scope.h"

using tsr::platform::readRegistryText;
using tsr::platform::RegistryDocument;
using tsr::platform::writeRegistryText;
using tsrtest::kKey;
using tsrtest::kSection;

namespace {

// Exercises the registry text file through its read and write functions, with each test running on
// the fixture's own registry path. Most tests write a value or plant raw file content, then check
// both the value read back and the bytes left in the file. Result codes carry much of the meaning:
// 0 is success, -2 an absent or unusable key, -1 a missing or unreadable value or a refused write.
// The later tests fork writer processes, let them compete or kill them midway, and check that the
// file stays whole.
class Registry : public ::testing::Test {
 protected:
  tsrtest::RegistryScope registry;
  std::string read(const std::string& name, int* result = nullptr, const std::string& key = kKey) {
    // The preset text shows whether a failed read clears the caller's string: if it were left
    // alone, the check below would see "sentinel".
    std::string text = "sentinel";
    int r = readRegistryText(key, name, text);
    if (result) *result = r;
    if (r != 0) EXPECT_EQ(text, "");
    return text;
  }
};

// The path is looked up in order: TESSARON_REGISTRY, then XDG_CONFIG_HOME, then .config under
// HOME. Each step removes the variable that would win over the next.
TEST_F(Registry, FileLocation) {
  EXPECT_EQ(tsr::platform::registryFilePath(), registry.path);
  unsetenv("TESSARON_REGISTRY");
  // Copied into a string before setenv, because the pointer getenv returns may not survive a
  // change to the environment.
  std::string oldXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(tsr::platform::registryFilePath(), "/xdg/tessaron/registry.reg");
  unsetenv("XDG_CONFIG_HOME");
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  EXPECT_EQ(tsr::platform::registryFilePath(), home + "/.config/tessaron/registry.reg");
  if (!oldXdg.empty()) setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
  setenv("TESSARON_REGISTRY", registry.path.c_str(), 1);
}

TEST_F(Registry, WriteThenRead) {
  int r = 0;
  read("strSettings", &r);
  EXPECT_EQ(r, -2);  // no file: no key
  ASSERT_EQ(writeRegistryText(kKey, "strSettings", "4 0 0 1 c:\\tessaron\\"), 0);
  EXPECT_EQ(read("strSettings"), "4 0 0 1 c:\\tessaron\\");
  read("strLogFile", &r);
  EXPECT_EQ(r, -1);  // key present, value missing
  read("strSettings", &r, "SOFTWARE\\Other");
  EXPECT_EQ(r, -2);
  // Compares the whole file, so header, blank line, line ends and escaping are all fixed here.
  // Each backslash of the value is doubled in the file.
  EXPECT_EQ(registry.read(), std::string("REGEDIT4\n\n") + kSection +
                                 "\n\"strSettings\"=\"4 0 0 1 c:\\\\tessaron\\\\\"\n");

  ASSERT_EQ(writeRegistryText(kKey, "strSettings", "say \"hi\" \\ bye"), 0);
  EXPECT_EQ(read("strSettings"), "say \"hi\" \\ bye");
  // An empty text is a stored value: it reads with result 0, unlike a missing one, which gives -1.
  ASSERT_EQ(writeRegistryText(kKey, "strSettings", ""), 0);
  EXPECT_EQ(read("strSettings", &r), "");
  EXPECT_EQ(r, 0);
}

TEST_F(Registry, NamesIgnoreCase) {
  // Both the section and the value name differ in case from what the calls pass, so either
  // comparison being case-sensitive would fail the read.
  registry.write(std::string("REGEDIT4\n\n[hkey_local_machine\\software\\morvek\\vfw encoder/decoder\\tsrn]\n") +
                 "\"STRSETTINGS\"=\"abc\"\n");
  EXPECT_EQ(read("strSettings"), "abc");
  ASSERT_EQ(writeRegistryText(kKey, "strSettings", "def"), 0);
  EXPECT_EQ(read("strSettings"), "def");
  EXPECT_EQ(registry.read().find("STRSETTINGS"), std::string::npos);  // replaced, not added
}

// 1023 characters is the longest text that reads back. One more is still written with result 0,
// but reading it then gives -1.
TEST_F(Registry, BufferLimit) {
  int r = 0;
  ASSERT_EQ(writeRegistryText(kKey, "v", std::string(1023, 'x')), 0);
  EXPECT_EQ(read("v", &r).size(), 1023u);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(writeRegistryText(kKey, "v", std::string(1024, 'x')), 0);
  read("v", &r);
  EXPECT_EQ(r, -1);
}

// Values are kept one to a line, so a line break in a text or a name would split the entry. The
// refused write must also leave the earlier value in place.
TEST_F(Registry, TextsTheFileCannotHoldAreRefused) {
  ASSERT_EQ(writeRegistryText(kKey, "v", "kept"), 0);
  EXPECT_EQ(writeRegistryText(kKey, "v", "two\nlines"), -1);
  EXPECT_EQ(writeRegistryText(kKey, "v", "cr\r"), -1);
  EXPECT_EQ(writeRegistryText(kKey, "v\n", "x"), -1);
  EXPECT_EQ(read("v"), "kept");
}

TEST_F(Registry, UnknownKeysAndValuesAreKept) {
  // Mixes what a rewrite must carry through: CR LF line ends, a dword, hex data continued over two
  // lines, a default value and foreign sections.
  const std::string other =
      "REGEDIT4\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Someone Else]\r\n"
      "\"name\"=\"value\"\r\n"
      "\"count\"=dword:00000010\r\n"
      "\r\n" +
      std::string(kSection) +
      "\r\n"
      "\"strLogFile\"=\"/tmp/x.log\"\r\n"
      "\"binary\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "@=\"default\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Last]\r\n"
      "\"z\"=\"1\"\r\n";
  registry.write(other);
  ASSERT_EQ(writeRegistryText(kKey, "strSettings", "new"), 0);
  ASSERT_EQ(writeRegistryText("SOFTWARE\\Brand New", "a", "b"), 0);
  std::string after = registry.read();
  // The expected lines end in a bare LF although the input had CR LF: a rewrite changes the line
  // ends but not the content.
  for (const char* line : {"\"name\"=\"value\"\n", "\"count\"=dword:00000010\n", "\"strLogFile\"=\"/tmp/x.log\"\n",
                           "\"binary\"=hex:01,02,\\\n  03,04\n", "@=\"default\"\n", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Last]\n\"z\"=\"1\"\n",
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brand New]\n\"a\"=\"b\"\n"})
    EXPECT_NE(after.find(line), std::string::npos) << line << "\n--- in ---\n" << after;
  EXPECT_EQ(read("strSettings"), "new");
  EXPECT_EQ(read("strLogFile"), "/tmp/x.log");
  EXPECT_EQ(read("z", nullptr, "SOFTWARE\\Last"), "1");
  // The new value joins its own section, before the blank line that ends it.
  EXPECT_NE(after.find("@=\"default\"\n\"strSettings\"=\"new\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Last]"),
            std::string::npos)
      << after;
  int r = 0;
  read("count", &r, "SOFTWARE\\Someone Else");
  EXPECT_EQ(r, -1);  // not a text value
}

// The result tells how far the lookup got: -2 when the header or the section line is unusable, -1
// when the section is found but the value's line is malformed.
TEST_F(Registry, DamagedFilesReadAsNoValue) {
  struct Case {
    std::string content;
    int result;
  } cases[] = {
      {"", -2},
      {"\x7f" "ELF\x01\x02\x00\x00garbage", -2},
      {std::string(kSection) + "\n\"strSettings\"=\"4 0\"\n", -2},  // no header
      {"REGEDIT4\n" + std::string(kSection) + "\n\"strSettings\"=\"unterminated\n", -1},
      {"REGEDIT4\n" + std::string(kSection) + "\n\"strSettings\"=\"bad \\q escape\"\n", -1},
      {"REGEDIT4\n" + std::string(kSection) + "\n\"strSettings\"=\"x\" trailing\n", -1},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\MORVEK\n\"strSettings\"=\"x\"\n", -2},
  };
  for (const Case& c : cases) {
    registry.write(c.content);
    int r = 0;
    read("strSettings", &r);
    EXPECT_EQ(r, c.result) << c.content;
  }
  // Writing to a damaged file gives it a header back and keeps its lines.
  registry.write(std::string(kSection) + "\n\"strLogFile\"=\"/l\"\n");
  ASSERT_EQ(writeRegistryText(kKey, "strSettings", "s"), 0);
  EXPECT_EQ(read("strSettings"), "s");
  EXPECT_EQ(read("strLogFile"), "/l");
}

TEST_F(Registry, UnreadableFileIsNotOverwritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ASSERT_EQ(writeRegistryText(kKey, "v", "kept"), 0);
  // Mode 0 stops the file from being opened, though its folder would still allow it to be
  // replaced. Reading gives -2 as for a missing file, but a write must not start afresh from
  // nothing, or "kept" would be lost.
  chmod(registry.path.c_str(), 0);
  int r = 0;
  read("v", &r);
  EXPECT_EQ(r, -2);
  EXPECT_EQ(writeRegistryText(kKey, "v", "lost"), -1);
  chmod(registry.path.c_str(), 0644);
  EXPECT_EQ(read("v"), "kept");
}

TEST_F(Registry, MissingFoldersAreCreated) {
  // Neither folder "a" nor "b" has been made by the test, so the write has to create both levels.
  std::string deep = (registry.dir / "a" / "b" / "registry.reg").string();
  setenv("TESSARON_REGISTRY", deep.c_str(), 1);
  EXPECT_EQ(writeRegistryText(kKey, "v", "x"), 0);
  EXPECT_EQ(read("v"), "x");
  setenv("TESSARON_REGISTRY", registry.path.c_str(), 1);
}

// Two processes rewriting different values at the same time: neither value is lost.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  constexpr int kRounds = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      std::string name = "writer" + std::to_string(c);
      int failures = 0;
      // Each write rewrites a file shared with the other process, so an unguarded one could put
      // back a stale copy of the other's value. The loop includes kRounds, so the last text is
      // "150". Failures are counted and passed on by exit status, since the parent can't see the
      // child's checks.
      for (int i = 0; i <= kRounds; ++i) failures += writeRegistryText(kKey, name, std::to_string(i)) != 0;
      // _exit ends the child here, without running the rest of the test or the exit handlers
      // inherited from the parent.
      _exit(failures ? 1 : 0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read("writer0"), std::to_string(kRounds));
  EXPECT_EQ(read("writer1"), std::to_string(kRounds));
}

// A writer killed at any moment leaves the old file or the new one, never a
// part of either, and the values it did not touch stay.
TEST_F(Registry, KilledWriterLeavesAWholeFile) {
  ASSERT_EQ(writeRegistryText(kKey, "strLogFile", "/keep/me.log"), 0);
  // With the digit in front the value is 901 characters, within the 1023 that can be read back.
  const std::string big(900, 'b');
  std::string last = "none";
  const int rounds = crashKills(40);
  for (int round = 0; round < rounds; ++round) {
    // The pipe holds the parent back until the first write has returned. A kill before that could
    // leave no strSettings at all, and the read below would rightly fail.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      for (int i = 0;; ++i) {
        writeRegistryText(kKey, "strSettings", std::to_string(i % 10) + big);
        if (i == 0) {
          char one = 1;
          (void)!write(ready[1], &one, 1);  // one value is stored for sure
        }
      }
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking forever.
    close(ready[1]);
    char one = 0;
    ASSERT_EQ(::read(ready[0], &one, 1), 1);
    close(ready[0]);
    // The delay in microseconds moves from round to round: 0, 337, 674, and after 2696 in round 8
    // it wraps to 33.
    usleep(useconds_t((round * 337) % 3000));  // kill somewhere in a later write
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped it can write no more, so the checks below see a settled file.
    waitpid(child, &status, 0);

    int r = 0;
    std::string v = read("strSettings", &r);
    ASSERT_EQ(r, 0) << "round " << round;
    // Every write has the same length, so a cut or mixed value shows up as a wrong size or a wrong
    // tail.
    ASSERT_EQ(v.size(), big.size() + 1) << "round " << round;
    EXPECT_TRUE(v[0] >= '0' && v[0] <= '9') << "round " << round;  // one of the values written
    EXPECT_EQ(v.substr(1), big);
    ASSERT_EQ(read("strLogFile"), "/keep/me.log") << "round " << round;
    RegistryDocument doc;
    ASSERT_TRUE(doc.parse(registry.read())) << "round " << round;
  }
  // The next writer clears what the killed ones left behind.
  ASSERT_EQ(writeRegistryText(kKey, "strSettings", "done"), 0);
  // A kill can strand a temporary file beside the registry, so the folder is searched by name
  // after one more complete write.
  for (const auto& entry : std::filesystem::directory_iterator(registry.dir))
    EXPECT_EQ(entry.path().filename().string().find("registry.reg.tmp."), std::string::npos) << entry.path();
}

}  // namespace
