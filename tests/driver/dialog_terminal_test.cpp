// `tessaron configure` and `tessaron about` on a terminal: the host runs in a
// pseudo-terminal of a private tmux server, the test sends keys and reads the
// screen, then checks what the codec stored.  The screens seen are kept as
// text files, build/screens/terminal-TEST-N.txt (TSR_SCREEN_DIR names another
// folder).
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/dialog_screen.h"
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
  int screens = 0, servers = 0;

  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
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
  // Starts the host in a terminal of cols x rows (its process id in the file
  // "pid"); the shell reports its exit code and the terminal's modes, and stays.
  // Each start has a server of its own: a server told to end may still hold
  // its socket for a moment, and a session started on it would end with it.
  void start(const std::string& command, int cols = 100, int rows = 60) {
    if (!socket.empty()) tmux("kill-server");
    socket = dir.file("tmux" + std::to_string(++servers) + ".sock");
    const std::string host = "env -u TESSARON_DIALOG -u TESSARON_DIALOG_SCRIPT -u TESSARON_DIALOG_LOG TESSARON_REGISTRY=" +
                             shellQuote(registry) + " LANG=C.UTF-8 TERM=screen-256color " TSR_BUILD_DIR "/tessaron " + command;
    const std::string inner = "cd " + shellQuote(work) + " && sh -c " + shellQuote("echo $$ > pid; exec " + host) +
                              "; echo EXIT=$?; echo MODES $(stty -a | tr ' ;' '\\n\\n' | grep -x -E -e '-?(echo|icanon)'); "
                              "sleep 60";
    tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " + shellQuote(inner));
  }
  std::string screen() { return tmux("capture-pane -p"); }

 public:
  std::string screenNow() { return screen(); }

 protected:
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
    const char* d = std::getenv("TSR_SCREEN_DIR");
    const std::string folder = d && *d ? std::string(d) : std::string(TSR_BUILD_DIR) + "/screens";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    std::ofstream(folder + "/terminal-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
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
           "Advanced Options  (help: F1, tessaron-help.txt)", "Esc Cancel"});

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
  start("about", 80, 24);
  // The default button is drawn between angle brackets.
  waitForAll({"Version 3.01", "Morvek Tessaron Codec", "Help: F1, or tessaron-help.txt beside the codec", "<     OK     >",
              "Esc Cancel"});
  // F1 shows the help file beside the codec over the form, its lines whole at 80
  // columns, End its last lines; Escape goes back to the form.
  keys("F1");
  waitForAll({"Morvek Tessaron Codec 3.01 - help", "Esc closes"});
  keys("End");
  waitForAll({"on the terminal (F1 shows this file there); the codec and this file are", "in lib/tessaron/."});
  keys("Escape");
  waitFor("Esc closes", false);
  keys("Enter");
  waitFor("EXIT=0");
  EXPECT_EQ(stored(), "(none)");
}

// The faults of the form on the screen, waited for: a frame may be caught half
// drawn, so only faults that stay for two seconds count.
std::vector<std::string> lastingFaults(Terminal& t, const char* dialog, const std::set<int>& checked, std::string& shown) {
  std::vector<std::string> faults;
  for (int i = 0; i < 40; ++i) {
    shown = t.screenNow();
    faults = tsrtest::formFaults(tsrtest::screenRows(shown), *tsr::resources::findDialogTemplate(dialog), checked);
    if (faults.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return faults;
}

int rowsWithPicture(const std::string& screen, size_t atLeast) {
  int n = 0;
  for (const auto& row : tsrtest::glyphRows(tsrtest::screenRows(screen)))
    n += size_t(std::count(row.begin(), row.end(), "\u2580")) >= atLeast;
  return n;
}

// On terminals of 80 columns, the common size of 24 rows and a tall one, and on
// a wide one, each form shows every control whole, apart from its neighbours,
// marked as the settings have it, with its pictures; nothing needs scrolling.
TEST_F(Terminal, EveryControlIsShownApartOnAnEightyColumnScreen) {
  std::ofstream(registry) << tsrtest::registryText({{"strSettings", "4 0 0 0 1 0 1 1 0 1 0 1 0 1 0 1 c:\\shown"}});
  const struct {
    const char* command;
    const char* dialog;
    int cols, rows;
    std::set<int> checked;
  } kScreens[] = {
      {"configure", "CONFIGURE", 80, 24, {1069, 1077, 1078, 1080, 1082, 1084, 1086}},
      {"configure", "CONFIGURE", 80, 60, {1069, 1077, 1078, 1080, 1082, 1084, 1086}},
      {"configure", "CONFIGURE", 132, 50, {1069, 1077, 1078, 1080, 1082, 1084, 1086}},
      {"about", "ABOUT", 80, 24, {}},
  };
  for (const auto& s : kScreens) {
    SCOPED_TRACE(std::string(s.command) + " on " + std::to_string(s.cols) + " x " + std::to_string(s.rows));
    start(s.command, s.cols, s.rows);
    waitForAll({"Morvek Tessaron Settings", "Esc Cancel"});
    std::string shown;
    const auto faults = lastingFaults(*this, s.dialog, s.checked, shown);
    keep(shown);
    EXPECT_TRUE(faults.empty()) << tsrtest::joined(faults) << shown;
    EXPECT_GE(rowsWithPicture(shown, 70), 1) << shown;  // the banner
    if (std::string(s.dialog) == "CONFIGURE") {  // the colour key beside each fidelity choice
      EXPECT_GE(rowsWithPicture(shown, 7), 5) << shown;
    }
    keys("Escape");
    waitFor("EXIT=");
    tmux("kill-server");
  }
}

// The screen's cells with their colours (tmux capture-pane -e): the glyph and
// the foreground and background as 0xRRGGBB from the 256-colour palette's cube
// and grey ramp (-1: the terminal's own colour).
struct ColourCell {
  std::string glyph;
  int fg = -1, bg = -1;
};

int paletteColour(int i) {
  if (i >= 16 && i < 232) {
    static const int kLevel[] = {0, 95, 135, 175, 215, 255};
    i -= 16;
    return kLevel[i / 36] << 16 | kLevel[i / 6 % 6] << 8 | kLevel[i % 6];
  }
  if (i >= 232 && i < 256) {
    const int v = 8 + 10 * (i - 232);
    return v << 16 | v << 8 | v;
  }
  return -1;
}

std::vector<std::vector<ColourCell>> colourRows(const std::string& screen) {
  std::vector<std::vector<ColourCell>> rows;
  for (const std::string& line : tsrtest::screenRows(screen)) {
    std::vector<ColourCell> row;
    int fg = -1, bg = -1;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        const size_t end = line.find('m', i);
        if (end == std::string::npos) break;
        std::vector<int> codes;
        std::stringstream list(line.substr(i + 2, end - i - 2));
        for (std::string c; std::getline(list, c, ';');) codes.push_back(c.empty() ? 0 : std::atoi(c.c_str()));
        if (codes.empty()) codes.push_back(0);
        for (size_t k = 0; k < codes.size(); ++k) {
          if (codes[k] == 0) fg = bg = -1;
          else if (codes[k] == 39) fg = -1;
          else if (codes[k] == 49) bg = -1;
          else if ((codes[k] == 38 || codes[k] == 48) && k + 2 < codes.size() && codes[k + 1] == 5) {
            (codes[k] == 38 ? fg : bg) = paletteColour(codes[k + 2]);
            k += 2;
          }
        }
        i = end + 1;
        continue;
      }
      const unsigned char b = static_cast<unsigned char>(line[i]);
      const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      row.push_back({line.substr(i, n), fg, bg});
      i += n;
    }
    rows.push_back(row);
  }
  return rows;
}

// On a tall terminal the form's pictures are the bitmaps: the banner's cells
// (two pixels each, the upper one the foreground) match the banner's block
// means, and the colour key beside the four choices runs from blue through
// green and yellow to red.
TEST_F(Terminal, ThePicturesShowTheBitmapsColours) {
  start("configure", 80, 60);
  waitForAll({"Morvek Tessaron Settings", "Esc Cancel"});
  const auto rows = colourRows(tmux("capture-pane -e -p"));
  const std::string half = "\u2580";
  // The banner: the rows of 70 and more picture cells.
  std::vector<std::vector<int>> banner;  // pixel rows of 0xRRGGBB
  for (const auto& row : rows) {
    std::vector<int> top, bottom;
    for (const auto& c : row)
      if (c.glyph == half) top.push_back(c.fg), bottom.push_back(c.bg);
    if (top.size() >= 70) banner.push_back(top), banner.push_back(bottom);
  }
  ASSERT_GE(banner.size(), 20u);
  const tsr::resources::Picture p = tsr::resources::bitmapPicture(tsr::resources::kBannerBitmap);
  const int blocks = 6;
  double diff = 0;
  for (int by = 0; by < blocks; ++by)
    for (int bx = 0; bx < blocks; ++bx)
      for (int ch = 0; ch < 3; ++ch) {
        double a = 0, b = 0;
        long na = 0, nb = 0;
        for (size_t y = banner.size() * by / blocks; y < banner.size() * (by + 1) / blocks; ++y)
          for (size_t x = banner[y].size() * bx / blocks; x < banner[y].size() * (bx + 1) / blocks; ++x)
            a += (banner[y][x] >> (16 - 8 * ch)) & 0xFF, ++na;
        for (int y = p.height * by / blocks; y < p.height * (by + 1) / blocks; ++y)
          for (int x = p.width * bx / blocks; x < p.width * (bx + 1) / blocks; ++x)
            b += p.rgb[(size_t(y) * p.width + size_t(x)) * 3 + size_t(ch)], ++nb;
        diff += std::abs(a / std::max(1L, na) - b / std::max(1L, nb));
      }
  diff /= blocks * blocks * 3;
  EXPECT_LT(diff, 18) << "the banner's block means differ by " << diff;

  // The key's cells on each choice's row: their mean colour.
  auto keyColour = [&](const std::string& choice, int& r, int& g, int& b) {
    for (const auto& row : rows) {
      std::string text;
      for (const auto& c : row) text += c.glyph;
      if (text.find(choice) == std::string::npos) continue;
      long sum[3] = {}, n = 0;
      for (const auto& c : row)
        if (c.glyph == half && c.fg >= 0)
          for (int ch = 0; ch < 3; ++ch) sum[ch] += (c.fg >> (16 - 8 * ch)) & 0xFF, n += ch == 0;
      if (!n) return false;
      r = int(sum[0] / n), g = int(sum[1] / n), b = int(sum[2] / n);
      return true;
    }
    return false;
  };
  int r = 0, g = 0, b = 0;
  ASSERT_TRUE(keyColour("Tessaron Blue", r, g, b));
  EXPECT_TRUE(b > r + 40 && b >= g) << r << " " << g << " " << b;
  ASSERT_TRUE(keyColour("Tessaron Green", r, g, b));
  EXPECT_TRUE(g > r + 40 && g > b + 40) << r << " " << g << " " << b;
  ASSERT_TRUE(keyColour("Tessaron Yellow", r, g, b));
  EXPECT_TRUE(r > b + 80 && g > b + 80) << r << " " << g << " " << b;
  ASSERT_TRUE(keyColour("Tessaron Red", r, g, b));
  EXPECT_TRUE(r > g + 80 && r > b + 80) << r << " " << g << " " << b;
  keys("Escape");
  waitFor("EXIT=");
}

// A screen too short for even the rows that hold controls scrolls with the
// focus: going round the form once shows every control whole and apart.
TEST_F(Terminal, AShortScreenScrollsToEveryControl) {
  start("configure", 80, 14);
  waitForAll({"Morvek Tessaron Settings", "Esc Cancel"});
  std::map<std::string, int> missing;  // a fault's control -> screens that showed it
  int screensSeen = 0;
  for (int i = 0; i < 20; ++i) {
    // A screen caught half drawn only shows less.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::string shown = screen();
    keep(shown);
    const auto faults =
        tsrtest::formFaults(tsrtest::screenRows(shown), *tsr::resources::findDialogTemplate("CONFIGURE"), {1068, 1076});
    ++screensSeen;
    for (const auto& f : faults) ++missing[f.substr(0, f.find("': ") + 1)];
    keys("Tab");
  }
  for (const auto& [control, times] : missing) EXPECT_LT(times, screensSeen) << control << " never shown";
  EXPECT_FALSE(missing.empty());  // the screen is too short to show every control at once
}

// A signal that ends the host while the form is up leaves the terminal as it
// was: echo and line editing back on, the main screen shown again.
TEST_F(Terminal, ASignalPutsTheTerminalBack) {
  const struct {
    const char* name;
    int signal;
  } kSignals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& s : kSignals) {
    SCOPED_TRACE(s.name);
    std::filesystem::remove(work + "/pid");
    start("configure", 80, 24);
    waitForAll({"Morvek Tessaron Settings", "Esc Cancel"});
    const int pid = std::atoi(tsrtest::readFile(work + "/pid").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, s.signal), 0);
    const std::string shown = waitForAll({"EXIT=" + std::to_string(128 + s.signal), "MODES"});
    EXPECT_NE(shown.find("MODES icanon echo"), std::string::npos) << shown;
    EXPECT_EQ(tmux("display -p '#{alternate_on}'"), "0\n");
    tmux("kill-server");
  }
}

TEST_F(Terminal, WithoutATerminalTheHostAsksForAScript) {
  const std::string out = runCommand("env -u TESSARON_DIALOG_SCRIPT TESSARON_REGISTRY=" + shellQuote(registry) + " " TSR_BUILD_DIR
                                     "/tessaron configure </dev/null 2>&1; echo EXIT=$?");
  EXPECT_NE(out.find("no terminal"), std::string::npos) << out;
  EXPECT_NE(out.find("EXIT=3"), std::string::npos) << out;
  EXPECT_EQ(stored(), "(none)");
}

}  // namespace
