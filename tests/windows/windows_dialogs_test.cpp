// The configuration and about dialogs of the Windows codec under Wine: the
// system's dialog manager runs the templates and bitmaps from the DLL's
// resources, opened by the installable-compressor manager (ICConfigure,
// ICAbout) and worked by the Win32 host's robot (tests/windows/host/dialog_robot.cpp)
// with clicks, typed text, the real message boxes and the real file-open
// dialog.  What the dialog leaves in the prefix's registry is checked, and the
// same scripts run through the Linux dialog manager leave the same settings.
// Wine runs headless on its null graphics driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// MulDiv as the dialog manager uses it to turn dialog units into pixels.
long toPixels(long units, long base, long per) { return (units * base + per / 2) / per; }

uint32_t pictureHash(const tsr::res::Picture& p) {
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
  namespace res = tsr::res;
  using K = res::ControlKind;
  const res::DialogTemplate* t = res::findDialogTemplate(name);
  long bx = 0, by = 0;
  const std::vector<Shown> shown = shownControls(block, bx, by);
  ASSERT_GT(bx, 0) << block;
  ASSERT_EQ(shown.size(), t->controlCount) << block;
  for (size_t i = 0; i < t->controlCount; ++i) {
    const res::ControlTemplate& c = t->controls[i];
    const Shown& s = shown[i];
    SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(c.id));
    EXPECT_EQ(s.id, c.id == res::kNoId ? 0xFFFF : c.id);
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
    EXPECT_EQ((s.style & 0x00020000) != 0, (c.style & res::kGroup) != 0);    // WS_GROUP
    const bool radio = c.kind == K::RadioButton || c.kind == K::AutoRadioButton;
    const bool shouldCheck = std::find(checkedIds.begin(), checkedIds.end(), c.id) != checkedIds.end();
    EXPECT_EQ(s.checked, shouldCheck ? 1 : 0);
    // Of a radio group only the checked button stays a tab stop (the buttons keep that themselves).
    EXPECT_EQ((s.style & 0x00010000) != 0, radio ? shouldCheck : (c.style & res::kTabStop) != 0);  // WS_TABSTOP
    if (c.kind == K::Edit) {
      // A bordered edit box of a dialog may get the sunken edge instead.
      EXPECT_EQ((s.style & 0x00800000) != 0 || (s.exStyle & 0x200) != 0, (c.style & res::kBorder) != 0);
      EXPECT_EQ((s.style & 0x80) != 0, (c.style & res::kAutoHScroll) != 0);  // ES_AUTOHSCROLL
      EXPECT_EQ(s.text, folder);
    }
    EXPECT_EQ(s.x, toPixels(c.x, bx, 4));
    EXPECT_EQ(s.y, toPixels(c.y, by, 8));
    EXPECT_EQ(s.w, toPixels(c.width, bx, 4));
    EXPECT_EQ(s.h, toPixels(c.height, by, 8));
    if (c.kind == K::Bitmap) {
      const res::Picture p = res::bitmapPicture(c.text);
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

}  // namespace
