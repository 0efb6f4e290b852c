// `tessaron configure` and `tessaron about` on a terminal: the host runs in a
// pseudo-terminal of a private tmux server, the test sends keys and reads the
// screen, then checks what the codec stored.  Set TSR_SCREEN_DIR to keep the
// screens seen as text files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver_harness.h"

namespace {

namespace fs = std::filesystem;

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string runCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

class Terminal : public ::testing::Test {
 protected:
  tsrtest::TempDir dir;
  std::string socket, registry, work;
  int screens = 0;

  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    socket = dir.file("tmux.sock");
    registry = dir.file("registry.reg");
    work = fs::canonical(dir.path).string() + "/work";
    fs::create_directories(work + "/clips");
  }
  void TearDown() override {
    if (!socket.empty()) tmux("kill-server");
  }
  std::string tmux(const std::string& args) {
    return runCommand("env -u TMUX tmux -u -S " + shellQuote(socket) + " " + args + " 2>/dev/null");
  }
  // Starts the host in a 100 x 60 terminal; the shell reports its exit code and stays.
  void start(const std::string& command) {
    const std::string inner = "cd " + shellQuote(work) + " && env -u TESSARON_DIALOG -u TESSARON_DIALOG_SCRIPT -u TESSARON_DIALOG_LOG TESSARON_REGISTRY=" + shellQuote(registry) +
                              " LANG=C.UTF-8 TERM=screen-256color " TSR_BUILD_DIR "/tessaron " + command +
                              "; echo EXIT=$?; sleep 60";
    tmux("new-session -d -x 100 -y 60 " + shellQuote(inner));
  }
  std::string screen() { return tmux("capture-pane -p"); }
  void keys(const std::string& k) { tmux("send-keys " + k); }
  void text(const std::string& t) { tmux("send-keys -l " + shellQuote(t)); }
  // Waits (up to 20 s) until every text is on the screen (or, with present
  // false, the first is gone); returns the screen.  A frame may be caught half
  // drawn, so whatever a check needs is waited for.
  std::string waitForAll(const std::vector<std::string>& all, bool present = true) {
    std::string s;
    for (int i = 0; i < 400; ++i) {
      s = screen();
      bool ok = true;
      for (const auto& what : all) ok = ok && (s.find(what) != std::string::npos) == present;
      if (ok) {
        keep(s);
        return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "waited in vain for '" << all.front() << "'...; screen:\n" << s;
    return s;
  }
  std::string waitFor(const std::string& what, bool present = true) {
    return waitForAll({what}, present);
  }
  void keep(const std::string& s) {
    if (const char* d = std::getenv("TSR_SCREEN_DIR"))
      std::ofstream(std::string(d) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                    std::to_string(++screens) + ".txt")
          << s;
  }
  std::string stored() {
    const std::string r = tsrtest::readFile(registry), key = "\"strSettings\"=\"";
    size_t at = r.find(key);
    if (at == std::string::npos) return "(none)";
    std::string v;
    for (size_t i = at + key.size(); i < r.size() && r[i] != '"'; ++i) {
      if (r[i] == '\\') ++i;
      v += r[i];
    }
    return v;
  }
};

TEST_F(Terminal, ConfigureFormEditsAndStoresTheSettings) {
  start("configure");
  waitForAll({"Morvek Tessaron Settings", "(*)         Tessaron Yellow (One-Half Resolution)", "[c:\\tessaron\\",
           "Advanced Options  (help: docs/configuration.md)", "Esc Cancel"});

  // The focus starts on Blue: down to Red and select it.
  keys("Down Down Down Space");
  waitFor("(*)         Tessaron Red (Low Res Proxy)");
  // Empty the folder and press Enter: the dialog insists on a folder.
  keys("Tab End");
  for (int i = 0; i < 14; ++i) keys("BSpace");
  keys("Enter");
  waitFor("Must Configure Output Folder to use Tessaron");
  keys("Enter");
  waitFor("Must Configure Output Folder to use Tessaron", false);

  // Browse: open the folder "clips" and press Open with the prompt untouched.
  keys("Tab Enter");
  waitForAll({"Look in: " + work, "File name: Navigate to folder contents and click Open"});
  keys("Down Enter");
  waitFor("Look in: " + work + "/clips");
  keys("Tab Enter");
  waitFor("[" + work + "/clips");

  // From Browse on to "Rotate Image 180": 60i, 50i, then the check boxes in template order.
  for (int i = 0; i < 7; ++i) keys("Tab");
  keys("Space");
  waitFor("[x] Rotate Image 180");
  keys("Enter");  // a check box has the focus: Enter is the default button, OK
  const std::string expected = "4 0 0 0 1 1 0 0 0 0 1 0 0 0 0 0 " + work + "/clips";
  waitForAll({"EXIT=0", "settings: " + expected});
  EXPECT_EQ(stored(), expected);
}

TEST_F(Terminal, ChoosingAFileInTheBrowserGivesItsFolder) {
  std::ofstream(work + "/clips/a.avi") << "x";
  start("configure");
  waitForAll({"Morvek Tessaron Settings", "Esc Cancel"});
  keys("Tab Tab Tab Tab Tab Enter");  // Blue, Green, Yellow, Red, the folder, Browse
  waitFor("Look in: " + work);
  keys("Down Enter");
  waitFor(" a.avi");
  keys("Down Enter");
  waitFor("[" + work + "/clips");
  keys("BTab Enter");  // back to the edit box; Enter is OK
  waitFor("EXIT=0");
  EXPECT_EQ(stored(), "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 " + work + "/clips");
}

TEST_F(Terminal, EscapeCancelsAndRestoresTheClicks) {
  std::ofstream(registry) << tsrtest::registryText({{"strSettings", "4 1 0 0 0 0 1 0 0 0 0 0 0 0 0 0 /srv/a"}});
  start("configure");
  waitForAll({"(*)         Tessaron Blue", "Esc Cancel"});
  keys("Down Space");
  waitFor("(*)         Tessaron Green");
  keys("Escape");
  waitFor("EXIT=0");
  EXPECT_EQ(stored(), "4 1 0 0 0 0 1 0 0 0 0 0 0 0 0 0 /srv/a");
}

TEST_F(Terminal, AboutShowsProductVersionAndHelp) {
  start("about");
  // The default button is drawn between angle brackets.
  waitForAll({"Version 3.01", "Morvek Tessaron Codec", "Help: docs/configuration.md", "<     OK     >", "Esc Cancel"});
  keys("Enter");
  waitFor("EXIT=0");
  EXPECT_EQ(stored(), "(none)");
}

TEST_F(Terminal, WithoutATerminalTheHostAsksForAScript) {
  const std::string out = runCommand("env -u TESSARON_DIALOG_SCRIPT TESSARON_REGISTRY=" + shellQuote(registry) + " " TSR_BUILD_DIR
                                     "/tessaron configure </dev/null 2>&1; echo EXIT=$?");
  EXPECT_NE(out.find("no terminal"), std::string::npos) << out;
  EXPECT_NE(out.find("EXIT=3"), std::string::npos) << out;
  EXPECT_EQ(stored(), "(none)");
}

}  // namespace
