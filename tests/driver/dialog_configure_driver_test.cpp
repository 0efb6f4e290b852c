// ICM_CONFIGURE and ICM_ABOUT through DriverProc, the dialogs driven by
// TESSARON_DIALOG_SCRIPT: what the dialog leaves in the settings, the message
// boxes it showed, and what the registry holds afterwards.
#include <cstring>
#include <filesystem>

#include "driver/driver_harness.h"

namespace {

using namespace tsr::vfw;
using tsrtest::readFile;
using tsrtest::send;

// One dialog session and its expected outcome. The whole record is compared as text, so a change
// in the number or order of its fields breaks every row.
struct Case {
  const char* name;
  const char* storedBefore;  // "strSettings" before the dialog; nullptr = none
  const char* script;
  const char* storedAfter;   // the whole "strSettings" afterwards ({DIR} = the test's folder)
  // An exact count, so a box shown once too often fails as well.
  int mustConfigureBoxes;
  // Whether the log holds the OK line exactly once. A refused OK must not log it: the Must
  // Configure row clicks 1 twice and still expects a single line.
  bool okPressed;
};

// A record is a leading number, flags and the folder. In the rows starting with 4, control 1069 is
// the fourth flag, 1077 the sixth and 1086 the fifteenth, which is how the third row's clicks give
// "0 0 0 1 0 1 ... 1". The first row also covers conversion: a record starting with 3 and holding
// eleven flags comes back starting with 4 and holding fifteen, even though the dialog was
// cancelled.
const Case kCases[] = {
    {"Cancel rewrites the unchanged settings", "3 1 0 0 1 0 0 0 0 0 0 0 /clips", "click 1069; click 1081; click 2",
     "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 /clips", 0, false},
    {"Cancel on first use stores the defaults", nullptr, "click 2",
     "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\", 0, false},
    {"OK keeps clicks and the typed folder", nullptr, "click 1069; click 1077; click 1086; type 1074 /srv/out; click 1",
     "4 0 0 0 1 0 1 0 0 0 0 0 0 0 0 1 /srv/out", 0, true},
    {"Browse into a folder, then OK", nullptr, "folder {DIR}/clips; click 1075; click 1",
     "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 {DIR}/clips", 0, true},
    {"OK refuses Must Configure until a folder is typed", nullptr,
     "type 1074 Must Configure; click 1; type 1074 /x; click 1", "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 /x", 1, true},
    {"a cancelled Browse blocks Cancel; the script leaves the dialog open", "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 /keep",
     "cancel-file; click 1075; click 2", "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 ", 2, false},
};

class ConfigureThroughDriver : public tsrtest::LoggedDriverTest, public ::testing::WithParamInterface<Case> {
 protected:
  std::string sessionLog;
  void setUpRegistry() override {
    logPath = dir.file("codec.log");
    std::vector<std::pair<std::string, std::string>> values = {{"strLogFile", logPath}};
    // With nullptr the value is left out altogether, so the row exercises the codec's defaults
    // rather than an empty record.
    if (GetParam().storedBefore) values.push_back({"strSettings", GetParam().storedBefore});
    writeRegistry(values);
  }
  std::string expand(std::string s) const {
    // 5 is the length of "{DIR}". Each search restarts at the front, so the folder's path must not
    // itself contain the marker.
    for (size_t at; (at = s.find("{DIR}")) != std::string::npos;) s.replace(at, 5, dir.path.string());
    return s;
  }
  void TearDown() override {
    // The environment belongs to the whole process; a script left set would drive the dialogs of
    // later tests.
    unsetenv("TESSARON_DIALOG_SCRIPT");
    unsetenv("TESSARON_DIALOG_LOG");
    LoggedDriverTest::TearDown();
  }
};

// Cuts the value out of the registry text and undoes its escapes: a doubled backslash becomes one,
// and an escaped quote does not end the value. A missing value gives "(none)", which differs from
// a stored empty one.
std::string storedSettings(const std::string& registry) {
  const std::string key = "\"strSettings\"=\"";
  size_t at = registry.find(key);
  if (at == std::string::npos) return "(none)";
  at += key.size();
  std::string v;
  for (size_t i = at; i < registry.size() && registry[i] != '"'; ++i) {
    if (registry[i] == '\\' && i + 1 < registry.size()) ++i;
    v += registry[i];
  }
  return v;
}

// The log file ends its lines with CR LF.
std::string unixLines(std::string s) {
  // The texts searched for end in a bare \n and would not match with a CR before it.
  std::erase(s, '\r');
  return s;
}

// Counts occurrences that do not overlap. The text sought must not be empty, or the search would
// never advance.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST_P(ConfigureThroughDriver, StoresWhatTheDialogLeft) {
  const Case& c = GetParam();
  const std::string sessionPath = dir.file("session.log");
  // Both variables are set before the message that opens the dialog.
  setenv("TESSARON_DIALOG_SCRIPT", expand(c.script).c_str(), 1);
  setenv("TESSARON_DIALOG_LOG", sessionPath.c_str(), 1);
  uintptr_t id = open();
  EXPECT_EQ(send(id, ICM_CONFIGURE, 0, 0), ICERR_OK);
  EXPECT_EQ(storedSettings(registryContent()), expand(c.storedAfter));
  // The state reports the same record.
  char state[256] = {};
  EXPECT_EQ(send(id, ICM_GETSTATE, reinterpret_cast<intptr_t>(state), 256), ICERR_OK);
  EXPECT_EQ(std::string(state), expand(c.storedAfter));
  const std::string session = readFile(sessionPath);
  EXPECT_EQ(count(session, "messagebox [Tessaron Codec] Must Configure Output Folder to use Tessaron"),
            c.mustConfigureBoxes)
      << session;
  const std::string lines = unixLines(log());
  EXPECT_EQ(count(lines, " CONFIGURE Called:\n"), 1);
  EXPECT_EQ(count(lines, " OK button pressed\n"), c.okPressed ? 1 : 0);
}

// Cases are named by index because their descriptions contain spaces and punctuation, which test
// names may not.
INSTANTIATE_TEST_SUITE_P(Table, ConfigureThroughDriver, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

class DialogsThroughDriver : public tsrtest::LoggedDriverTest {
 protected:
  void TearDown() override {
    unsetenv("TESSARON_DIALOG_SCRIPT");
    unsetenv("TESSARON_DIALOG");
    LoggedDriverTest::TearDown();
  }
};

TEST_F(DialogsThroughDriver, QueriesShowNothingAndWriteNothing) {
  // The script would pick another setting and press OK, so a dialog opened by mistake would leave
  // a stored record behind.
  setenv("TESSARON_DIALOG_SCRIPT", "click 1069; click 1", 1);
  uintptr_t id = open();
  // -1 in place of a parent window asks only whether the dialog exists.
  EXPECT_EQ(send(id, ICM_CONFIGURE, -1, 0), ICERR_OK);
  EXPECT_EQ(send(id, ICM_ABOUT, -1, 0), ICERR_OK);
  EXPECT_EQ(storedSettings(registryContent()), "(none)");
  const std::string lines = unixLines(log());
  EXPECT_EQ(lines.find("CONFIGURE"), std::string::npos);
  EXPECT_EQ(lines.find("ABOUT"), std::string::npos);
}

TEST_F(DialogsThroughDriver, AboutLogsAndReturnsOkWhicheverButton) {
  uintptr_t id = open();
  for (const char* script : {"click 1", "click 2", "close"}) {
    setenv("TESSARON_DIALOG_SCRIPT", script, 1);
    EXPECT_EQ(send(id, ICM_ABOUT, 0, 0), ICERR_OK);
  }
  EXPECT_EQ(count(unixLines(log()), " ABOUT Called\n"), 3);
  EXPECT_EQ(storedSettings(registryContent()), "(none)");
}

// The help request (F1) of either dialog shows the help file beside the codec,
// and the dialog goes on: the click after it still counts.
TEST_F(DialogsThroughDriver, HelpShowsTheFileBesideTheCodec) {
  // The path is compared as text with the one in the session log, hence the canonical form.
  const std::string beside = std::filesystem::canonical(TSR_BUILD_DIR).string() + "/tessaron-help.txt";
  ASSERT_TRUE(std::filesystem::is_regular_file(beside));
  const std::string sessionPath = dir.file("session.log");
  setenv("TESSARON_DIALOG_LOG", sessionPath.c_str(), 1);
  uintptr_t id = open();
  setenv("TESSARON_DIALOG_SCRIPT", "help; click 1", 1);
  EXPECT_EQ(send(id, ICM_ABOUT, 0, 0), ICERR_OK);
  // The click before the help request must survive it too: 1069 shows up below as the fourth flag.
  setenv("TESSARON_DIALOG_SCRIPT", "click 1069; help; click 1", 1);
  EXPECT_EQ(send(id, ICM_CONFIGURE, 0, 0), ICERR_OK);
  // TearDown of this fixture does not clear this variable, so the test does.
  unsetenv("TESSARON_DIALOG_LOG");
  EXPECT_EQ(count(readFile(sessionPath), "\nhelp " + beside + "\n"), 2) << readFile(sessionPath);
  EXPECT_EQ(storedSettings(registryContent()), "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\");
  // Both scripts click 1, but only the configure dialog logs the OK line.
  EXPECT_EQ(count(unixLines(log()), " OK button pressed\n"), 1);
}

TEST_F(DialogsThroughDriver, ADialogThatCannotBeShownIsACancel) {
  setenv("TESSARON_DIALOG", "none", 1);
  uintptr_t id = open();
  EXPECT_EQ(send(id, ICM_CONFIGURE, 0, 0), ICERR_OK);
  // Just as with Cancel on first use, the defaults are still written.
  EXPECT_EQ(storedSettings(registryContent()), "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\");
  EXPECT_EQ(count(unixLines(log()), " OK button pressed\n"), 0);
}

}  // namespace
