// The configuration and about dialogs, run in process by dialog scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/platform.h"
#include "settings/dialogs.h"
#include "settings/settings.h"

namespace {

using namespace tsr;
using namespace tsr::settings;
namespace pf = tsr::platform;

// Both texts are compared whole with what the dialog shows, so a change of wording there has to be
// made here too.
constexpr const char* kPrompt = "Navigate to folder contents and click Open";
constexpr const char* kMustText = "Must Configure Output Folder to use Tessaron";

// One message box as the sink received it.
struct Box {
  std::string text, caption;
  uint32_t style;
};

// Runs the dialogs in process and collects what they would show or log. Message boxes and debug
// text go into members through sinks, so a test can look at them, and at the shared record, after
// the dialog has returned.
class ConfigureDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::setMessageBoxSink([this](const char* text, const char* caption, uint32_t style) {
      // The box is stored before the hook runs, so the hook already finds it in boxes. The 1
      // returned stands for a pressed OK button and keeps the session from waiting for a person.
      boxes.push_back({text, caption, style});
      if (onBox) onBox();
      return 1;
    });
    pf::setDebugSink([this](const char* text) { debug += text; });
  }
  void TearDown() override {
    pf::clearDialogScript();
    // The sinks hold a pointer to this fixture, so they have to be gone before it is destroyed; a
    // later message box would otherwise write into a dead object.
    pf::setMessageBoxSink(nullptr);
    pf::setDebugSink(nullptr);
  }
  // Returns the dialog's result. The dialog works on the fixture's own record, so a second run in
  // the same test starts from what the first one left.
  int run(const std::string& script) {
    pf::setDialogScript(script);
    return runConfigurationDialog(0, record);
  }
  // Writes the fifteen flags in the order setFlags reads them, each followed by a blank, the last
  // one too; expected strings therefore end in a blank. Values are printed as numbers, so a flag
  // of 5 stays different from 1.
  static std::string flags(const CodecSettings& s) {
    std::string t;
    for (int v : {int(s.blue), int(s.green), int(s.yellow), int(s.red), int(s.system60), int(s.system50),
                  int(s.selfContained), int(s.nativeFrameSize), int(s.markFidelity), int(s.rotate180),
                  int(s.burnTimecode), int(s.burnSourceFile), int(s.suppressRecomp), int(s.fastRender),
                  int(s.autoQuality)})
      t += std::to_string(v) + " ";
    return t;
  }

  CodecSettings record;
  std::vector<Box> boxes;
  std::string debug;
  // Called while a message box is up, the one moment at which a test can see the record in the
  // middle of a session. Empty unless a test sets it.
  std::function<void()> onBox;
};

// One scripted session per row: the record before, the script, and what must
// come out: the dialog's result, the message boxes, the flags and the folder.
struct Session {
  const char* name;
  const char* before;  // flags as "blue green yellow red 60 50 ..." (15 numbers); empty = defaults
  const char* folderBefore;
  const char* script;
  // 1 after an accepted OK, 2 after Cancel or the close box, -1 when the script runs out with the
  // dialog still open.
  int result;
  int mustConfigureBoxes;
  const char* flagsAfter;  // empty = unchanged
  // Compared as it stands: unlike flagsAfter, an empty text here means an empty folder.
  const char* folderAfter;
};

// Reads fifteen numbers. stoi skips leading blanks and reports how far it got: for "0 0 1" the
// first call uses 1 character, the next one 2, which leaves pos at 3. A text with fewer than
// fifteen numbers makes stoi throw.
void setFlags(CodecSettings& s, const std::string& text) {
  Flag* f[] = {&s.blue, &s.green, &s.yellow, &s.red, &s.system60, &s.system50, &s.selfContained,
               &s.nativeFrameSize, &s.markFidelity, &s.rotate180, &s.burnTimecode, &s.burnSourceFile,
               &s.suppressRecomp, &s.fastRender, &s.autoQuality};
  size_t pos = 0;
  for (Flag* x : f) {
    size_t used = 0;
    *x = std::stoi(text.substr(pos), &used);
    pos += used;
  }
}

// Yellow and the 60 system on, all else off. The blank at the end matches the output of flags().
constexpr const char* kDefaults = "0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 ";

// Control 1 is OK, 2 is Cancel and 1075 is Browse. A folder, file or cancel-file command answers
// the next browse, so it stands before the click on 1075. A cancelled browse empties the folder in
// the record at once, and Cancel is then refused like OK until there is a folder again; an
// accepted Cancel brings back the flags and folder from before the session.
const Session kSessions[] = {
    {"browse into a folder and open with the prompt untouched", "", "/old",
     "folder /tmp/clips; click 1075; click 1", 1, 0, "", "/tmp/clips"},
    {"browse and choose a file", "", "/old", "file /tmp/a.avi; click 1075; click 1", 1, 0, "", "/tmp"},
    {"a file in the root keeps the root", "", "/old", "file /a.avi; click 1075; click 1", 1, 0, "", "/"},
    {"browse cancelled: the edit box empties and OK refuses", "", "/old",
     "cancel-file; click 1075; click 1; type 1074 /tmp/typed; click 1", 1, 1, "", "/tmp/typed"},
    {"browse cancelled: Cancel refuses until a folder is browsed", "", "/old",
     "cancel-file; click 1075; click 2; folder /tmp/b; click 1075; click 2", 2, 1, "", "/old"},
    {"browse cancelled and the script ends: the dialog stays open", "", "/old", "click 1075", -1, 1,
     kDefaults, ""},
    {"a typed folder is discarded by Cancel", "", "/old", "type 1074 /tmp/new; click 2", 2, 0, "", "/old"},
    {"Green then Red leaves only Red on", "", "/old", "click 1070; click 1069; click 1", 1, 0,
     "0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 ", "/old"},
    {"Cancel restores the fidelity of the snapshot", "1 0 0 0 1 0 0 0 0 0 0 0 0 0 0", "/old",
     "click 1070; click 1069; click 2", 2, 0, "", "/old"},
    {"Rotate twice from 0", "", "/old", "click 1081; click 1081; click 1", 1, 0, "", "/old"},
    {"Rotate twice from 1", "0 0 1 0 1 0 0 0 0 1 0 0 0 0 0", "/old", "click 1081; click 1081; click 1", 1, 0,
     "", "/old"},
    {"Rotate once from 5 gives 0", "0 0 1 0 1 0 0 0 0 5 0 0 0 0 0", "/old", "click 1081; click 1", 1, 0,
     "0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 ", "/old"},
    {"Rotate twice from 5 gives 1", "0 0 1 0 1 0 0 0 0 5 0 0 0 0 0", "/old", "click 1081; click 1081; click 1", 1,
     0, "0 0 1 0 1 0 0 0 0 1 0 0 0 0 0 ", "/old"},
    {"OK with the text Must Configure", "", "/old", "type 1074 Must Configure; click 1; type 1074 /ok; click 1", 1,
     1, "", "/ok"},
    {"OK with an empty edit box", "", "/old", "type 1074 \"\"; click 1; click 2", 2, 1, "", "/old"},
    {"Cancel with Must Configure in the record", "", "Must Configure", "click 2; type 1074 /x; click 1", 1, 1, "",
     "/x"},
    {"a command that is not a plain click changes nothing", "", "/old",
     "notify 1069 5; notify 1078 6; notify 1077 1; click 1", 1, 0, "", "/old"},
    {"Browse acts on any command", "", "/old", "folder /tmp/n; notify 1075 5; click 1", 1, 0, "", "/tmp/n"},
    {"the system buttons exclude each other", "", "/old", "click 1077; click 1", 1, 0,
     "0 0 1 0 0 1 0 0 0 0 0 0 0 0 0 ", "/old"},
    {"every check box flips its own field", "", "/old",
     "click 1078; click 1079; click 1080; click 1081; click 1082; click 1083; click 1084; click 1085; "
     "click 1086; click 1",
     1, 0, "0 0 1 0 1 0 1 1 1 1 1 1 1 1 1 ", "/old"},
    {"the close box acts as Cancel", "", "/old", "click 1069; close", 2, 0, "", "/old"},
    {"a folder with blanks", "", "/old", "type 1074 \"/tmp/my clips\"; click 1", 1, 0, "", "/tmp/my clips"},
};

// The base fixture has no parameter of its own, as plain tests use it too; the interface class
// adds GetParam for the table.
class ConfigureSessions : public ConfigureDialog, public ::testing::WithParamInterface<Session> {};

TEST_P(ConfigureSessions, EndsAsDesigned) {
  const Session& c = GetParam();
  if (*c.before) setFlags(record, c.before);
  setOutputFolder(record, c.folderBefore);
  // Taken after the row's own settings are in, so that an empty flagsAfter means unchanged from
  // this row's start, not from the defaults.
  const std::string before = flags(record);
  EXPECT_EQ(run(c.script), c.result);
  int must = 0;
  for (const auto& b : boxes) {
    // Checked for every box, so a box with any other text fails the row even when the count is
    // right.
    EXPECT_EQ(b.text, kMustText);
    EXPECT_EQ(b.caption, "Tessaron Codec");
    EXPECT_EQ(b.style, 0x1000u);  // system-modal, OK button
    ++must;
  }
  EXPECT_EQ(must, c.mustConfigureBoxes);
  EXPECT_EQ(flags(record), *c.flagsAfter ? std::string(c.flagsAfter) : before);
  EXPECT_EQ(outputFolder(record), c.folderAfter);
  // Holds in both directions: the line is logged for an OK that closes the dialog, and a session
  // whose OK was refused and which then ended with Cancel must not have it.
  EXPECT_EQ(debug.find(" OK button pressed\n") != std::string::npos, c.result == 1);
}

// The index names the test because the rows' own names contain blanks and punctuation, which
// GoogleTest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(Table, ConfigureSessions, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Session>& i) { return "case" + std::to_string(i.index); });

TEST_F(ConfigureDialog, ClicksChangeTheSharedRecordAtOnce) {
  setOutputFolder(record, "/old");
  std::string seen;
  // Copies the record at the moment the refusal box appears, between the clicks and the Cancel
  // that undoes them.
  onBox = [&] { seen = flags(record) + outputFolder(record); };
  // The box of the refused OK shows the record as the clicks left it.
  EXPECT_EQ(run("click 1069; click 1085; type 1074 \"\"; click 1; click 2"), 2);
  // Red has replaced Yellow and fast render is on, but the folder is still /old: text in the edit
  // box does not reach the record while OK is refused.
  EXPECT_EQ(seen, "0 0 0 1 1 0 0 0 0 0 0 0 0 1 0 /old");
  EXPECT_EQ(flags(record), kDefaults);
}

TEST_F(ConfigureDialog, EditBoxShowsTheRecordAndTheBrowsedFolder) {
  setOutputFolder(record, "/old");
  record.rotate180 = 7;
  run("dump; folder /tmp/clips; click 1075; dump; click 2");
  std::vector<std::string> dumps[2];
  // Counts the dumps by their caption row. It starts at -1, so rows ahead of the first caption are
  // dropped, and the bound of 2 below keeps the index inside the array.
  int n = -1;
  for (const auto& l : pf::dialogSessionLog()) {
    if (l.rfind("| ", 0) != 0) continue;
    if (l.find("Morvek Tessaron Settings") != std::string::npos) ++n;
    if (n >= 0 && n < 2) dumps[n].push_back(l);
  }
  auto has = [](const std::vector<std::string>& d, const std::string& what) {
    for (const auto& l : d)
      if (l.find(what) != std::string::npos) return true;
    return false;
  };
  // The blank after the folder shows that the text in the box ends there and is not the start of a
  // longer path.
  EXPECT_TRUE(has(dumps[0], "[/old "));
  EXPECT_TRUE(has(dumps[0], "[x] Rotate Image 180"));  // any non-zero value shows as checked
  EXPECT_TRUE(has(dumps[0], "(*)         Tessaron Yellow (One-Half Resolution)"));
  EXPECT_TRUE(has(dumps[0], "(*) 60i/60p"));
  EXPECT_TRUE(has(dumps[1], "[/tmp/clips "));
  // The prompt went into the file-name box of the file-open dialog.
  bool prompted = false;
  // The file dialog returns the folder with the untouched prompt as its file name; cutting off
  // that last part leaves /tmp/clips, the folder seen in the second dump.
  for (const auto& l : pf::dialogSessionLog())
    if (l == std::string("file-open [") + kPrompt + "] -> /tmp/clips/" + kPrompt) prompted = true;
  EXPECT_TRUE(prompted);
}

TEST_F(ConfigureDialog, OkReadsAtMost255Characters) {
  // 300 characters with the slash, of which the first 255 must arrive in the record.
  const std::string longFolder = "/" + std::string(299, 'f');
  EXPECT_EQ(run("type 1074 " + longFolder + "; click 1"), 1);
  EXPECT_EQ(outputFolder(record), longFolder.substr(0, 255));
}

TEST_F(ConfigureDialog, BrowseResultThatDoesNotFitIsACancel) {
  setOutputFolder(record, "/old");
  // The folder has 241 characters; with a slash and the 42 characters of the prompt the returned
  // name is 284 long. It counts as a cancelled browse, so a folder has to be typed before OK is
  // accepted.
  EXPECT_EQ(run("folder /" + std::string(240, 'd') + "; click 1075; type 1074 /t; click 1"), 1);
  EXPECT_EQ(outputFolder(record), "/t");
  bool cancelled = false;
  for (const auto& l : pf::dialogSessionLog()) cancelled |= l.find("does not fit, cancelled") != std::string::npos;
  EXPECT_TRUE(cancelled);
}

TEST_F(ConfigureDialog, ScriptsThatDoNotParseRunNothing) {
  setOutputFolder(record, "/old");
  // A value that no click produces: had the click on 1069 run, the 3 would be gone.
  record.red = 3;
  const std::string before = flags(record);
  // The first script begins with a valid click and fails only at its second command. The flags
  // must stay as they were all the same, so the whole script has to be parsed before any of it
  // runs.
  for (const char* script : {"click 1069; click 9999", "type 1069 x", "press 1", "click", "notify 1069",
                             "type 1074 \"unterminated", "answer x", "folder", "close now"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(run(script), -1);
    EXPECT_FALSE(pf::lastDialogScriptError().empty());
    EXPECT_EQ(flags(record), before);
    EXPECT_EQ(outputFolder(record), "/old");
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ConfigureDialog, NotShownWithoutTerminalOrScript) {
  setOutputFolder(record, "/old");
  record.blue = 1;
  const std::string before = flags(record);
  setenv("TESSARON_DIALOG", "none", 1);
  // With no way to show a dialog the caller gets the same 2 as from Cancel, and the record is
  // untouched.
  EXPECT_EQ(runConfigurationDialog(0, record), 2);
  EXPECT_EQ(runAboutDialog(0), 2);
  // The variable belongs to the whole process and would keep later tests from showing their
  // dialogs.
  unsetenv("TESSARON_DIALOG");
  EXPECT_EQ(flags(record), before);
  EXPECT_EQ(outputFolder(record), "/old");
}

TEST_F(ConfigureDialog, AboutClosesWithTheButtonPressed) {
  const struct {
    const char* script;
    int result;
  } cases[] = {{"click 1", 1}, {"click 2", 2}, {"close", 2}, {"notify 1 5", 1}, {"", 2}};
  // The about dialog closes on any command from its button, even one that is not a plain click,
  // and a script that ends without closing it gives 2, as the close box does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    pf::setDialogScript(c.script);
    EXPECT_EQ(runAboutDialog(0), c.result);
  }
  pf::setDialogScript("type 1074 x");  // the about dialog has no edit box
  EXPECT_EQ(runAboutDialog(0), -1);
}

// Without a running dialog there is nothing to browse for, and the empty text is the same answer
// as a cancelled browse.
TEST_F(ConfigureDialog, BrowseOutsideADialogIsCancelled) { EXPECT_EQ(browseForFolder(), ""); }

}  // namespace
