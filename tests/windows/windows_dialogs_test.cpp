// The configuration and about dialogs of the Windows codec under Wine: the
// system's dialog manager runs the templates and bitmaps from the DLL's
// resources, opened by the installable-compressor manager (ICConfigure,
// ICAbout) and worked by the Win32 host's robot (tests/windows/host/dialog_robot.cpp)
// with clicks, typed text, the real message boxes and the real file-open
// dialog.  What the dialog leaves in the prefix's registry is checked, and the
// same scripts run through the Linux dialog manager leave the same settings.
// Wine runs headless on its null graphics driver.
#include <gtest/gtest.h>
#if TSR_HAVE_PNG
#include <png.h>
#endif

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/dialog_screen.h"
#include "driver/driver_harness.h"
#include "resources/resources.h"

namespace {

using namespace tsr::vfw;
using tsrtest::readFile;
using tsrtest::send;

const std::string kWin32 = std::string(TSR_SOURCE_DIR) + "/build-win32";
constexpr const char* kMustConfigure = "messagebox [Tessaron Codec] Must Configure Output Folder to use Tessaron";

std::string skipReason() {
  const std::string host = kWin32 + "/windows_host.exe", dll = kWin32 + "/tessaronCodec.dll";
  if (!std::filesystem::exists(host) || !std::filesystem::exists(dll) || std::system("command -v wine >/dev/null") != 0)
    return "no Windows build or no wine";
  if (std::filesystem::last_write_time(dll) < std::filesystem::last_write_time(TSR_BUILD_DIR "/tessaronCodec.so"))
    return "build-win32 is older than this build: run scripts/build-win32";
  return "";
}

// Runs the scenario lines in a throw-away prefix on the null graphics driver;
// returns each case's lines of the host's log by case name ("" holds the
// lines before the first case and the host's last line).
std::map<std::string, std::string> runOnWindows(const tsrtest::TempDir& wine, const std::string& scenarios) {
  const std::string out = wine.file("out"), prefix = "WINEPREFIX=" + wine.file("prefix") + " ";
  std::filesystem::create_directory(out);
  std::ofstream(out + "/dialogs.txt", std::ios::binary) << scenarios;
  // The dialogs are the system's here: no script, no log file for the boxes.
  const std::string env = "cd " + wine.path.string() +
                          " && unset TESSARON_DIALOG TESSARON_DIALOG_SCRIPT TESSARON_DIALOG_LOG TESSARON_MESSAGE_LOG"
                          " && export " + prefix +
                          "WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= && ";
  // The driver is chosen when the prefix's desktop starts: set it, then stop
  // the prefix's server so that the host's run starts a desktop on it.
  const std::string cmd =
      env + "timeout 120 wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f >/dev/null 2>&1 && " +
      "wineserver -k; timeout 120 wine " + kWin32 + "/windows_host.exe \"$(winepath -w " + kWin32 +
      "/tessaronCodec.dll)\" \"$(winepath -w " + out + ")\" dialogs >/dev/null 2>&1; rc=$?; wineserver -k; exit $rc";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::map<std::string, std::string> blocks;
  std::istringstream log(readFile(out + "/dialogs.log"));
  std::string current, line;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("case ", 0) == 0) {
      current = line.substr(5);
      continue;
    }
    blocks[line == "done" ? std::string() : current] += line + "\n";
  }
  return blocks;
}

std::string lineAfter(const std::string& block, const std::string& key) {
  size_t at = block.find("\n" + key + " ");
  if (at == std::string::npos) at = block.rfind(key + " ", 0) == 0 ? 0 : std::string::npos;
  else ++at;
  if (at == std::string::npos) return "(missing)";
  at += key.size() + 1;
  return block.substr(at, block.find('\n', at) - at);
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// "strSettings" in the Linux stand-in's registry file.
std::string storedSettings(const std::string& registry) {
  const std::string key = "\"strSettings\"=\"";
  size_t at = registry.find(key);
  if (at == std::string::npos) return "(none)";
  std::string v;
  for (size_t i = at + key.size(); i < registry.size() && registry[i] != '"'; ++i) {
    if (registry[i] == '\\' && i + 1 < registry.size()) ++i;
    v += registry[i];
  }
  return v;
}

struct Case {
  const char* name;
  bool about;
  const char* storedBefore;  // nullptr = no value
  const char* script;
  const char* storedAfter;
  int mustConfigureBoxes;
  bool okPressed;
  bool sameOnLinux;  // false for keys, and where the path's separator decides (Linux cuts at '/')
  bool owned = false;  // asked for with a window of the host as the owner
};

const Case kCases[] = {
    {"ok keeps clicks and the typed folder", false, nullptr,
     "click 1069; click 1077; click 1086; type 1074 c:\\tsrdlg\\out; click 1",
     "4 0 0 0 1 0 1 0 0 0 0 0 0 0 0 1 c:\\tsrdlg\\out", 0, true, true},
    {"owned by the host's window, ok", false, nullptr, "click 1068; click 1079; click 1",
     "4 0 0 1 0 1 0 0 1 0 0 0 0 0 0 0 c:\\tessaron\\", 0, true, true, true},
    {"cancel puts back the record and discards the typed folder", false, "4 0 1 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\keep\\",
     "click 1069; click 1081; click 1077; type 1074 c:\\typed; click 2",
     "4 0 1 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\keep\\", 0, false, true},
    {"the close box is cancel", false, "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\keep", "click 1070; click 1085; close",
     "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\keep", 0, false, true},
    {"a stored 5 clicked twice becomes 0 then 1", false, "4 0 0 1 0 1 0 0 0 0 5 0 0 0 0 0 c:\\keep",
     "click 1081; click 1081; click 1", "4 0 0 1 0 1 0 0 0 0 1 0 0 0 0 0 c:\\keep", 0, true, true},
    {"browse into a folder and open with the prompt", false, nullptr, "folder c:\\tsrdlg\\clips; click 1075; click 1",
     "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tsrdlg\\clips", 0, true, true},
    {"browse to a file in the drive root", false, nullptr, "file c:\\a.avi; click 1075; click 1",
     "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:", 0, true, false},
    {"a cancelled browse empties the folder and blocks cancel", false, "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\keep",
     "cancel-file; click 1075; click 2; type 1074 c:\\tsrdlg\\new; click 1",
     "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tsrdlg\\new", 1, true, true},
    {"ok refuses Must Configure and an empty folder", false, nullptr,
     "type 1074 Must Configure; click 1; type 1074 \"\"; click 1; type 1074 c:\\x; click 1",
     "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\x", 2, true, true},
    {"space toggles the focused check box, enter is ok", false, "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\keep",
     "click 1082; click 1081; key space; key enter", "4 0 0 1 0 1 0 0 0 0 0 1 0 0 0 0 c:\\keep", 0, true, false},
    {"escape is cancel", false, "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\keep", "click 1069; click 1082; key escape",
     "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\keep", 0, false, false},
    {"about closes with ok", true, "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 c:\\keep", "click 1",
     "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 c:\\keep", 0, false, true},
    {"about closes with escape", true, "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 c:\\keep", "click 2",
     "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 c:\\keep", 0, false, true, true},
    {"about closes with the close box", true, nullptr, "close", "(none)", 0, false, true},
    {"about closes with the escape key", true, nullptr, "key escape", "(none)", 0, false, false},
};

class WindowsDialogs : public tsrtest::DriverTest {
 protected:
  void TearDown() override {
    unsetenv("TESSARON_DIALOG_SCRIPT");
    unsetenv("TESSARON_DIALOG_LOG");
    DriverTest::TearDown();
  }
};

TEST_F(WindowsDialogs, ScriptsLeaveTheSameSettingsAsOnLinux) {
  if (std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  std::string scenarios = "mkdir c:\\tsrdlg\nmkdir c:\\tsrdlg\\clips\n";
  for (const Case& c : kCases)
    scenarios += std::string("case ") + c.name + "\nsettings " + (c.storedBefore ? c.storedBefore : "-") + "\n" +
                 (c.owned ? "owner\n" : "") + (c.about ? "about " : "configure ") + c.script + "\n";
  tsrtest::TempDir wine;
  auto blocks = runOnWindows(wine, scenarios);
  ASSERT_NE(blocks[""].find("done"), std::string::npos) << blocks[""] << readFile(wine.file("out/dialogs.log"));

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string& block = blocks[c.name];
    EXPECT_NE(block.find("open Morvek Tessaron Settings\n"), std::string::npos) << block;
    EXPECT_EQ(lineAfter(block, "result"), "0") << block;
    // Modal to the owner: the host's window is disabled while the dialog is open.
    if (c.owned) {
      EXPECT_NE(block.find("\nowner disabled\n"), std::string::npos) << block;
      EXPECT_NE(block.find("\nowner enabled again\n"), std::string::npos) << block;
    }
    EXPECT_EQ(lineAfter(block, "stored"), c.storedAfter) << block;
    EXPECT_EQ(count(block, kMustConfigure), c.mustConfigureBoxes) << block;
    EXPECT_EQ(lineAfter(block, "ok-pressed"), c.okPressed ? "1" : "0") << block;
    // Every dialog closed by the script's own last action.
    EXPECT_EQ(block.find("end of the script"), std::string::npos) << block;
    EXPECT_EQ(block.find("(end of script)"), std::string::npos) << block;

    if (!c.sameOnLinux) continue;
    writeRegistry(c.storedBefore ? std::vector<std::pair<std::string, std::string>>{{"strSettings", c.storedBefore}}
                                 : std::vector<std::pair<std::string, std::string>>{});
    const std::string session = dir.file("session.log");
    std::filesystem::remove(session);
    setenv("TESSARON_DIALOG_SCRIPT", c.script, 1);
    setenv("TESSARON_DIALOG_LOG", session.c_str(), 1);
    uintptr_t id = open();
    EXPECT_EQ(send(id, c.about ? ICM_ABOUT : ICM_CONFIGURE, 0, 0), ICERR_OK);
    close(id);
    EXPECT_EQ(storedSettings(registryContent()), c.storedAfter) << "Linux";
    EXPECT_EQ(count(readFile(session), kMustConfigure), c.mustConfigureBoxes) << "Linux";
  }
}

// F1 in either dialog opens the help file installed beside the codec in the
// system's viewer for it; the dialog stays open and leaves the settings alone.
TEST_F(WindowsDialogs, FOneOpensTheHelpFileBesideTheCodec) {
  if (std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string firstLine = readFile(TSR_SOURCE_DIR "/install/tessaron-help.txt").substr(0, 33);
  ASSERT_EQ(firstLine, "Morvek Tessaron Codec 3.01 - help");
  tsrtest::TempDir wine;
  auto blocks = runOnWindows(wine,
                             "case configure\n"
                             "settings 4 0 0 0 1 0 1 0 0 0 0 0 0 0 0 0 c:\\help\n"
                             "configure click 1081; key f1; window tessaron-help; click 1\n"
                             "case about\n"
                             "about key f1; window tessaron-help; click 1\n");
  ASSERT_NE(blocks[""].find("done"), std::string::npos) << blocks[""] << readFile(wine.file("out/dialogs.log"));
  for (const char* name : {"configure", "about"}) {
    SCOPED_TRACE(name);
    const std::string& block = blocks[name];
    EXPECT_NE(lineAfter(block, "window").find("tessaron-help"), std::string::npos) << block;
    EXPECT_EQ(lineAfter(block, "window-text"), firstLine) << block;
    EXPECT_EQ(block.find("messagebox"), std::string::npos) << block;
    EXPECT_EQ(block.find("end of the script"), std::string::npos) << block;
    EXPECT_EQ(block.find("(end of script)"), std::string::npos) << block;
  }
  // The click before the help counts; OK after it stores the record.
  EXPECT_EQ(lineAfter(blocks["configure"], "stored"), "4 0 0 0 1 0 1 0 0 0 1 0 0 0 0 0 c:\\help");
  EXPECT_EQ(lineAfter(blocks["configure"], "ok-pressed"), "1");
}

// MulDiv as the dialog manager uses it to turn dialog units into pixels.
long toPixels(long units, long base, long per) { return (units * base + per / 2) / per; }

uint32_t pictureHash(const tsr::resources::Picture& p) {
  uint32_t h = 2166136261u;
  for (uint8_t b : p.rgb) h = (h ^ b) * 16777619u;
  return h;
}

struct Shown {
  int id = 0;
  std::string windowClass, text, bitmap;
  unsigned long style = 0, exStyle = 0;
  long x = 0, y = 0, w = 0, h = 0;
  int checked = 0;
  long textWidth = 0, inkWidth = 0, textHeight = 0;  // in the control's font
};

// The dump's controls in creation order, and the dialog's base units.
std::vector<Shown> shownControls(const std::string& block, long& baseX, long& baseY) {
  std::vector<Shown> out;
  std::istringstream in(block);
  std::string line;
  baseX = baseY = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string word;
    f >> word;
    if (word == "units") {
      f >> baseX >> baseY;
    } else if (word == "control") {
      Shown s;
      f >> s.id >> s.windowClass >> std::hex >> s.style >> s.exStyle >> std::dec >> s.x >> s.y >> s.w >> s.h >>
          s.checked;
      std::getline(f, s.text);
      if (!s.text.empty()) s.text.erase(0, 1);
      out.push_back(s);
    } else if (word == "bitmap" && !out.empty()) {
      out.back().bitmap = line.substr(7);
    } else if (word == "text" && !out.empty()) {
      f >> out.back().textWidth >> out.back().inkWidth >> out.back().textHeight;
    }
  }
  return out;
}

std::string escaped(const std::string& s) {
  std::string e;
  for (char c : s) e += c == '\n' ? std::string("\\n") : std::string(1, c);
  return e;
}

// Each control as its template describes it: class, type, group and tab stop,
// border, place and size in pixels, text or picture; the check boxes and radio
// buttons as the stored settings have them.
void expectLayout(const std::string& block, const char* name, const std::vector<int>& checkedIds,
                  const std::string& folder) {
  SCOPED_TRACE(name);
  namespace resources = tsr::resources;
  using K = resources::ControlKind;
  const resources::DialogTemplate* t = resources::findDialogTemplate(name);
  long bx = 0, by = 0;
  const std::vector<Shown> shown = shownControls(block, bx, by);
  ASSERT_GT(bx, 0) << block;
  ASSERT_EQ(shown.size(), t->controlCount) << block;
  for (size_t i = 0; i < t->controlCount; ++i) {
    const resources::ControlTemplate& c = t->controls[i];
    const Shown& s = shown[i];
    SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(c.id));
    EXPECT_EQ(s.id, c.id == resources::kNoId ? 0xFFFF : c.id);
    struct Type {
      const char* windowClass;
      unsigned long mask, bits;
    };
    Type type{"Button", 0xF, 0};
    switch (c.kind) {
      case K::Bitmap: type = {"Static", 0x1F, 0xE}; break;           // SS_BITMAP
      case K::Label: type = {"Static", 0x1F, 0x0}; break;            // SS_LEFT
      case K::CentredLabel: type = {"Static", 0x1F, 0x1}; break;     // SS_CENTER
      case K::Edit: type = {"Edit", 0x3, 0x0}; break;                // ES_LEFT
      case K::GroupBox: type.bits = 0x7; break;                      // BS_GROUPBOX
      case K::PushButton: type.bits = 0x0; break;                    // BS_PUSHBUTTON
      case K::DefPushButton: type.bits = 0x1; break;                 // BS_DEFPUSHBUTTON
      case K::RadioButton: type.bits = 0x4; break;                   // BS_RADIOBUTTON
      case K::AutoRadioButton: type.bits = 0x9; break;               // BS_AUTORADIOBUTTON
      case K::AutoCheckBox: type.bits = 0x3; break;                  // BS_AUTOCHECKBOX
    }
    EXPECT_EQ(s.windowClass, type.windowClass);
    EXPECT_EQ(s.style & type.mask, type.bits) << std::hex << s.style;
    EXPECT_EQ((s.style & 0x10000000) != 0, true);                            // WS_VISIBLE
    EXPECT_EQ((s.style & 0x00020000) != 0, (c.style & resources::kGroup) != 0);    // WS_GROUP
    const bool radio = c.kind == K::RadioButton || c.kind == K::AutoRadioButton;
    const bool shouldCheck = std::find(checkedIds.begin(), checkedIds.end(), c.id) != checkedIds.end();
    EXPECT_EQ(s.checked, shouldCheck ? 1 : 0);
    // Of a radio group only the checked button stays a tab stop (the buttons keep that themselves).
    EXPECT_EQ((s.style & 0x00010000) != 0, radio ? shouldCheck : (c.style & resources::kTabStop) != 0);  // WS_TABSTOP
    if (c.kind == K::Edit) {
      // A bordered edit box of a dialog may get the sunken edge instead.
      EXPECT_EQ((s.style & 0x00800000) != 0 || (s.exStyle & 0x200) != 0, (c.style & resources::kBorder) != 0);
      EXPECT_EQ((s.style & 0x80) != 0, (c.style & resources::kAutoHScroll) != 0);  // ES_AUTOHSCROLL
      EXPECT_EQ(s.text, folder);
    }
    EXPECT_EQ(s.x, toPixels(c.x, bx, 4));
    EXPECT_EQ(s.y, toPixels(c.y, by, 8));
    EXPECT_EQ(s.w, toPixels(c.width, bx, 4));
    EXPECT_EQ(s.h, toPixels(c.height, by, 8));
    if (c.kind == K::Bitmap) {
      const resources::Picture p = resources::bitmapPicture(c.text);
      char want[64];
      std::snprintf(want, sizeof want, "%d %d %08x", p.width, p.height, unsigned(pictureHash(p)));
      EXPECT_EQ(s.bitmap, want);
    } else if (c.kind != K::Edit) {
      EXPECT_EQ(s.text, escaped(c.text));
    }
  }
}

TEST_F(WindowsDialogs, ShownAsTheTemplatesDescribeThemWithTheBitmapsAndTheStoredSettings) {
  if (std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  tsrtest::TempDir wine;
  auto blocks = runOnWindows(wine,
                             "case configure\n"
                             "settings 4 0 0 0 1 0 1 1 0 1 0 1 0 1 0 1 c:\\shown\n"
                             "configure dump; click 2\n"
                             "case about\n"
                             "about dump; click 1\n");
  ASSERT_NE(blocks[""].find("done"), std::string::npos) << blocks[""] << readFile(wine.file("out/dialogs.log"));
  // Red, 50i/50p and every other option from the self-contained one on.
  expectLayout(blocks["configure"], "CONFIGURE", {1069, 1077, 1078, 1080, 1082, 1084, 1086}, "c:\\shown");
  expectLayout(blocks["about"], "ABOUT", {}, "");
  EXPECT_EQ(lineAfter(blocks["configure"], "stored"), "4 0 0 0 1 0 1 1 0 1 0 1 0 1 0 1 c:\\shown");
}

// ---- On a screen ------------------------------------------------------------
// Wine's X11 driver draws the dialogs in a virtual desktop on a virtual X
// display (Xvfb); when the robot asks ("shot NAME"), the screen is pictured from
// outside with xwd, as a user would see it.  The pictures are kept in the build
// folder (screens/windows-NAME.png).

std::string screenUnavailable() {
  if (std::system("command -v Xvfb >/dev/null && command -v xwd >/dev/null") != 0)
    return "Xvfb or xwd is missing (scripts/install-deps installs xvfb and x11-apps)";
  return "";
}

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(long x, long y) const { return &rgb[(size_t(y) * width + size_t(x)) * 3]; }
  int luma(long x, long y) const {
    const uint8_t* p = at(x, y);
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
  }
  Image crop(long x, long y, long w, long h) const {
    Image c;
    c.width = int(w), c.height = int(h);
    for (long r = y; r < y + h; ++r) c.rgb.insert(c.rgb.end(), at(x, r), at(x, r) + w * 3);
    return c;
  }
};

// A true-colour ZPixmap dump of xwd.
bool readXwd(const std::string& path, Image& img, std::string& why) {
  const std::string d = readFile(path);
  auto u32 = [&](size_t field) {
    const auto* b = reinterpret_cast<const unsigned char*>(d.data()) + field * 4;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  if (d.size() < 100) return why = "no picture in " + path, false;
  const uint32_t headerSize = u32(0), format = u32(2), width = u32(4), height = u32(5), byteOrder = u32(7),
                 bitsPerPixel = u32(11), bytesPerLine = u32(12), masks[3] = {u32(14), u32(15), u32(16)},
                 colours = u32(19);
  const size_t bytes = bitsPerPixel / 8, start = size_t(headerSize) + size_t(colours) * 12;
  if (format != 2 || (bytes != 3 && bytes != 4) || d.size() < start + size_t(bytesPerLine) * height)
    return why = "not a true-colour picture: " + path, false;
  img.width = int(width), img.height = int(height);
  img.rgb.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + start + size_t(y) * bytesPerLine + x * bytes;
      uint32_t v = 0;
      for (size_t k = 0; k < bytes; ++k) v |= uint32_t(p[k]) << (8 * (byteOrder == 0 ? k : bytes - 1 - k));
      for (int c = 0; c < 3; ++c) {
        uint32_t m = masks[c], shift = 0;
        while (m && !(m & 1)) m >>= 1, ++shift;
        img.rgb[(size_t(y) * width + x) * 3 + size_t(c)] = uint8_t(((v >> shift) & m) * 255 / (m ? m : 1));
      }
    }
  return true;
}

// Runs the scenarios on a virtual screen; the pictures the robot asked for are
// OUT/NAME.xwd.  False (and why) when the screen could not be had.
bool runOnScreen(const tsrtest::TempDir& wine, const std::string& scenarios, std::string& why) {
  const std::string out = wine.file("out");
  std::filesystem::create_directory(out);
  std::ofstream(out + "/dialogs.txt", std::ios::binary) << scenarios;
  const std::string script = wine.file("screen.sh");
  std::ofstream(script) << "cd " << wine.path.string() << R"sh(
exec 3>display
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >xvfb.log 2>&1 &
xvfb=$!
exec 3>&-
for i in $(seq 100); do [ -s display ] && break; sleep 0.1; done
[ -s display ] || { kill $xvfb; exit 9; }
export DISPLAY=:$(cat display) WINEPREFIX=)sh" << wine.file("prefix") << R"sh( WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset TESSARON_DIALOG TESSARON_DIALOG_SCRIPT TESSARON_DIALOG_LOG TESSARON_MESSAGE_LOG
host=)sh" << kWin32 << R"sh(
(timeout 120 wine explorer /desktop=tessaron,1024x768 $host/windows_host.exe "$(winepath -w $host/tessaronCodec.dll)"    "$(winepath -w out)" dialogs >/dev/null 2>&1; echo $? >out/rc) &
end=$((SECONDS + 150))
while [ ! -e out/rc ] && [ $SECONDS -lt $end ]; do
  for r in out/*.request; do
    [ -e "$r" ] || continue
    sleep 0.3  # the window system's last drawing
    timeout 20 xwd -root -silent -out "${r%.request}.xwd"
    rm -f "$r"
  done
  sleep 0.05
done
wineserver -k
kill $xvfb
wait
)sh";
  const int status = std::system(("bash " + script + " >/dev/null 2>&1").c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 9) return why = "Xvfb did not start: " + readFile(wine.file("xvfb.log")), false;
  return true;
}

// What the picture of one dialog shows wrong: controls outside the dialog,
// texts cut (less ink than the text's width, or ink up to the control's
// edge), pictures other than the bitmaps, marks other than the settings.
std::vector<std::string> pictureFaults(const Image& screen, const std::string& block, const char* name,
                                       const std::string& shot, const std::vector<int>& checkedIds) {
  namespace resources = tsr::resources;
  using K = resources::ControlKind;
  std::vector<std::string> faults;
  const resources::DialogTemplate* t = resources::findDialogTemplate(name);
  long bx = 0, by = 0;
  const std::vector<Shown> shown = shownControls(block, bx, by);
  long win[4] = {}, client[4] = {};
  {
    std::istringstream a(lineAfter(block, "shot " + shot)), b(lineAfter(block, "client"));
    a >> win[0] >> win[1] >> win[2] >> win[3];
    b >> client[0] >> client[1] >> client[2] >> client[3];
  }
  if (shown.size() != t->controlCount || client[2] <= 0) return {"no dump or no place of " + shot};
  if (win[0] < 0 || win[1] < 0 || win[0] + win[2] > screen.width || win[1] + win[3] > screen.height)
    faults.push_back("the dialog is not on the screen");
  // The dialog's face behind the controls: its client area's top left pixel.
  for (size_t i = 0; i < t->controlCount; ++i) {
    const resources::ControlTemplate& c = t->controls[i];
    const Shown& s = shown[i];
    const std::string what = std::string(name) + " control " + std::to_string(i) + " (" + escaped(c.text) + "): ";
    if (s.x < 0 || s.y < 0 || s.x + s.w > client[2] || s.y + s.h > client[3]) {
      faults.push_back(what + "outside the dialog");
      continue;
    }
    const long x0 = client[0] + s.x, y0 = client[1] + s.y;
    if (c.kind == K::Bitmap) {
      // Block means of the picture shown against the bitmap stretched to the control.
      const resources::Picture p = resources::bitmapPicture(c.text);
      double diff = 0;
      const int blocks = 8;
      for (int by_ = 0; by_ < blocks; ++by_)
        for (int bx_ = 0; bx_ < blocks; ++bx_)
          for (int ch = 0; ch < 3; ++ch) {
            double a = 0, b = 0;
            long na = 0, nb = 0;
            for (long y = s.h * by_ / blocks; y < s.h * (by_ + 1) / blocks; ++y)
              for (long x = s.w * bx_ / blocks; x < s.w * (bx_ + 1) / blocks; ++x) a += screen.at(x0 + x, y0 + y)[ch], ++na;
            for (long y = p.height * by_ / blocks; y < p.height * (by_ + 1) / blocks; ++y)
              for (long x = p.width * bx_ / blocks; x < p.width * (bx_ + 1) / blocks; ++x)
                b += p.rgb[(size_t(y) * p.width + size_t(x)) * 3 + size_t(ch)], ++nb;
            diff += std::abs(a / std::max(1L, na) - b / std::max(1L, nb));
          }
      diff /= blocks * blocks * 3;
      if (diff > 12) faults.push_back(what + "the picture differs from the bitmap by " + std::to_string(int(diff)));
      continue;
    }
    const bool mark = c.kind == K::RadioButton || c.kind == K::AutoRadioButton || c.kind == K::AutoCheckBox;
    if (mark) {
      // The mark's square, 13 pixels at the left, centred on the control's height: ink inside it
      // is the tick or the dot.
      const long my = y0 + (s.h - 13) / 2;
      int ink = 0;
      for (long y = my + 3; y < my + 10; ++y)
        for (long x = x0 + 3; x < x0 + 10; ++x) ink += screen.luma(x, y) < 96;
      const bool on = std::find(checkedIds.begin(), checkedIds.end(), c.id) != checkedIds.end();
      if (on && ink < 6) faults.push_back(what + "shown unchecked");
      if (!on && ink > 1) faults.push_back(what + "shown checked");
    }
    if (c.kind == K::Edit || !s.inkWidth) continue;
    // Where the text is drawn, and how much ink it leaves there.
    long left = x0, right = x0 + s.w, top = y0, bottom = y0 + s.h;
    // A check box's or radio button's text stands right of its mark; a group box's
    // caption is read above its frame line, which runs through the text's middle;
    // a push button's inside its edges and its focus frame.
    // The text is smoothed: any pixel well darker than the dialog's face is ink.
    auto ink = [&](long x, long y) { return screen.luma(x, y) < 200; };
    long frameLine = -1;
    if (mark) left += 14;
    if (c.kind == K::GroupBox) {
      left += 4, right -= 4, bottom = y0 + s.textHeight;
      for (long y = y0; y < bottom && frameLine < 0; ++y) {
        bool line = true;
        for (long x = x0 + 1; x < x0 + 6; ++x) line = line && ink(x, y);
        if (line) frameLine = y;
      }
    }
    if (c.kind == K::PushButton || c.kind == K::DefPushButton) left += 5, right -= 5, top += 5, bottom -= 5;
    long first = -1, last = -1;
    for (long x = left; x < right; ++x)
      for (long y = top; y < bottom; ++y)
        if (y != frameLine && ink(x, y)) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    if (first < 0) {
      faults.push_back(what + "no text shown");
      continue;
    }
    if (last - first + 1 < s.inkWidth - 2)
      faults.push_back(what + "text shown " + std::to_string(last - first + 1) + " pixels wide of " +
                       std::to_string(s.inkWidth));
    if (last >= right - 1 && c.kind != K::GroupBox) faults.push_back(what + "text runs to the control's edge");
  }
  return faults;
}

// The picture as build/screens/windows-NAME.png (a PPM where libpng is missing).
void keepPicture(const Image& img, const std::string& name) {
  const std::string dir = std::string(TSR_BUILD_DIR) + "/screens";
  std::filesystem::create_directories(dir);
#if TSR_HAVE_PNG
  const std::string path = dir + "/windows-" + name + ".png";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y) png_write_row(png, const_cast<png_bytep>(img.at(0, y)));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
#else
  std::ofstream f(dir + "/windows-" + name + ".ppm", std::ios::binary);
  f << "P6\n" << img.width << " " << img.height << "\n255\n";
  f.write(reinterpret_cast<const char*>(img.rgb.data()), std::streamsize(img.rgb.size()));
#endif
}

TEST_F(WindowsDialogs, OnAScreenEveryControlIsInsideWholeAndShowsTheSettings) {
  if (std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = screenUnavailable(); !why.empty()) GTEST_SKIP() << why;
  tsrtest::TempDir wine;
  // Two sets of settings that between them show every check box and radio button both ways.
  const struct {
    const char* shot;
    const char* dialog;
    const char* settings;
    std::vector<int> checked;
  } kShots[] = {
      {"configure-a", "CONFIGURE", "4 0 0 0 1 0 1 1 0 1 0 1 0 1 0 1 c:\\shown", {1069, 1077, 1078, 1080, 1082, 1084, 1086}},
      {"configure-b", "CONFIGURE", "4 1 0 0 0 1 0 0 1 0 1 0 1 0 1 0 c:\\shown", {1067, 1076, 1079, 1081, 1083, 1085}},
      {"about", "ABOUT", "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\shown", {}},
  };
  std::string scenarios;
  for (const auto& s : kShots)
    scenarios += std::string("case ") + s.shot + "\nsettings " + s.settings + "\n" +
                 (std::string(s.dialog) == "ABOUT" ? "about" : "configure") + " dump; shot " + s.shot + "; click 2\n";
  std::string why;
  if (!runOnScreen(wine, scenarios, why)) GTEST_SKIP() << why;
  std::map<std::string, std::string> blocks;
  {
    std::istringstream log(readFile(wine.file("out/dialogs.log")));
    std::string current, line;
    while (std::getline(log, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("case ", 0) == 0) current = line.substr(5);
      else blocks[current] += line + "\n";
    }
  }
  for (const auto& s : kShots) {
    SCOPED_TRACE(s.shot);
    Image screen;
    ASSERT_TRUE(readXwd(wine.file(std::string("out/") + s.shot + ".xwd"), screen, why)) << why << blocks[s.shot];
    const std::string& block = blocks[s.shot];
    long win[4] = {};
    std::istringstream(lineAfter(block, std::string("shot ") + s.shot)) >> win[0] >> win[1] >> win[2] >> win[3];
    if (win[2] > 0 && win[0] >= 0 && win[1] >= 0 && win[0] + win[2] <= screen.width && win[1] + win[3] <= screen.height)
      keepPicture(screen.crop(win[0], win[1], win[2], win[3]), s.shot);
    const auto faults = pictureFaults(screen, block, s.dialog, s.shot, s.checked);
    EXPECT_TRUE(faults.empty()) << tsrtest::joined(faults) << block;
    EXPECT_EQ(lineAfter(block, "stored"), s.settings) << block;
  }
}

}  // namespace
