// `tessaron configure` and `tessaron about`: the codec's configuration dialog
// and about box, asked for through DriverProc as any host asks for them.  On a
// terminal the codec draws the dialog as a form; --script drives it instead.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host.h"

namespace {

using namespace tsr::vfw;

// The script language is only described here: showDialog hands the text over in
// TESSARON_DIALOG_SCRIPT without parsing it, so this list has to be kept in step by hand with what
// the codec accepts. configure prints it as part of its own help, and about refers to it there.
constexpr const char* kScriptHelp =
    "A script is a list of actions separated by ';' or new lines:\n"
    "  click ID        click a control (1 = OK, 2 = Cancel)\n"
    "  notify ID CODE  a command from the control with another notification code\n"
    "  type ID TEXT    set the edit box's text (\"...\" keeps blanks and ';')\n"
    "  close           the window's close box\n"
    "  answer N        the next message box returns N (default 1, OK)\n"
    "  folder DIR      the next file-open dialog opens DIR and is closed with Open,\n"
    "                  the prompt left in its file-name box\n"
    "  file PATH       the next file-open dialog returns the file PATH\n"
    "  cancel-file     the next file-open dialog is cancelled (also the default)\n"
    "  dump            print the form as text\n"
    "Give the answers before the click that opens the box.  When the script ends\n"
    "with the dialog open, the close box is pressed.\n"
    "\n"
    "Controls of the configuration dialog:\n"
    "  fidelity   1067 Blue   1070 Green   1068 Yellow   1069 Red\n"
    "  output     1074 folder (edit box)   1075 Browse\n"
    "  system     1076 60i/60p   1077 50i/50p\n"
    "  options    1078 self-contained AVI   1079 native frame size   1080 mark fidelity\n"
    "             1081 rotate 180   1082 burn timecode   1083 burn source file\n"
    "             1084 Supress Recomp   1085 Fast Render   1086 Auto Quality\n"
    "  buttons    1 OK   2 Cancel\n";

// haveScript is kept apart from the text so that an empty script still counts as one: --script ''
// runs without a terminal, while no --script at all needs one.
struct Options {
  bool haveScript = false;
  std::string script;
};

// Starts at 1 because argv[0] is not an option. A later --script replaces an earlier one. A
// --script with nothing after it fails both tests and is reported as an unexpected argument.
bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) {
      o.haveScript = true;
      o.script = argv[++i];
    } else if (a.rfind("--script=", 0) == 0) {
      o.haveScript = true;
      // 9 is the length of "--script=", so "--script=click 1" leaves "click 1".
      o.script = a.substr(9);
    } else {
      error = "unexpected argument '" + a + "'";
      return false;
    }
  }
  return true;
}

// A file that cannot be opened reads as an empty string; showDialog then prints nothing and keeps
// the exit code for done.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both commands run through here and differ in the message sent. What the user did comes back by
// two routes: the session log gives the exit code of a scripted run, and ICM_GETSTATE gives the
// settings text.
int showDialog(int argc, char** argv, uint32_t message) {
  const char* what = message == ICM_CONFIGURE ? "configure" : "about";
  Options o;
  std::string error;
  if (!parseOptions(argc, argv, o, error))
    return host::fail(host::kUsage, error + " (see tessaron " + what + " --help)");
  // Drawing the form needs keys as well as a screen, so standard input and standard output must
  // both be terminals.
  if (!o.haveScript && (!isatty(0) || !isatty(1)))
    return host::fail(host::kRefused, "no terminal to show the dialog on (give --script)");

  // The session log: to a private file that is printed and read back, unless
  // the caller chose where it goes.
  std::string logPath;
  if (o.haveScript) {
    // The environment is filled in before the codec is loaded, so the script and the log name are
    // in place whenever the codec looks for them.
    setenv("TESSARON_DIALOG_SCRIPT", o.script.c_str(), 1);
    if (!std::getenv("TESSARON_DIALOG_LOG")) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaron-dialog-XXXXXX";
      // mkstemp writes the real name over the XXXXXX in pattern itself, so pattern names the
      // created file afterwards. If it fails, logPath stays empty and the log is neither printed
      // nor judged below.
      int fd = mkstemp(pattern.data());
      if (fd >= 0) {
        close(fd);
        logPath = pattern;
        setenv("TESSARON_DIALOG_LOG", logPath.c_str(), 1);
      }
    }
  }

  host::Codec codec;
  if (!codec.load(error)) return host::fail(host::kRefused, error);
  uintptr_t id = codec.open();
  if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");
  // Pushes out text still held in stdio's buffer, so that it comes before what the codec puts on
  // the terminal.
  std::fflush(stdout);
  codec.send(id, message, 0, 0);
  // One byte more than the 256 offered to the codec, and zeroed, so the text is still terminated
  // when all 256 are filled.
  char state[257] = {};
  const bool haveState = codec.send(id, ICM_GETSTATE, reinterpret_cast<intptr_t>(state), 256) == ICERR_OK;
  codec.close(id);

  int code = host::kDone;
  // logPath is set only when the file was made here; a log the caller asked for is left where it
  // is and does not affect the exit code.
  if (!logPath.empty()) {
    const std::string log = readFile(logPath);
    unlink(logPath.c_str());
    std::fwrite(log.data(), 1, log.size(), stdout);
    // A script that was refused is looked for first and wins over a dialog left open. The newlines
    // around "end -1" make it match a whole line rather than part of another.
    if (log.find("script refused: ") != std::string::npos) code = host::kUsage;
    else if (log.find("\nend -1\n") != std::string::npos) code = host::kRefused;
  }
  if (message == ICM_CONFIGURE && haveState) std::printf("settings: %s\n", state);
  return code;
}

int runConfigure(int argc, char** argv) { return showDialog(argc, argv, ICM_CONFIGURE); }
int runAbout(int argc, char** argv) { return showDialog(argc, argv, ICM_ABOUT); }

// The registrars below take pointers into these strings. Objects in one file are constructed in
// the order they are written, so the strings must stay above the registrars and must not be
// changed later.
const std::string kConfigureUsage =
    std::string("usage: tessaron configure [--script ACTIONS]\n\n"
                "Opens the codec's configuration dialog (ICM_CONFIGURE).  On a terminal it is drawn\n"
                "as a form: Tab and the arrow keys move, Space clicks or toggles, Enter presses the\n"
                "focused button (else OK), Escape is Cancel, Ctrl-C the close box.  The codec saves\n"
                "its settings when the dialog closes, by OK or Cancel; the settings text is printed.\n"
                "With --script the dialog is driven by ACTIONS instead (no terminal needed) and the\n"
                "session is printed; exit 1 when the script does not parse, 3 when it left the\n"
                "dialog open.\n\n") +
    kScriptHelp +
    "\nExample: tessaron configure --script 'click 1069; type 1074 /srv/renders; click 1'\n"
    "Exit codes: 0 done, 1 usage or a script that does not parse, 3 refused by the codec,\n"
    "no terminal and no --script, or the dialog left open.\n";

const std::string kAboutUsage =
    std::string("usage: tessaron about [--script ACTIONS]\n\n"
                "Shows the codec's about box (ICM_ABOUT); its only button is OK (1), Escape is 2.\n"
                "--script takes the actions of 'tessaron configure --help'.\n"
                "Exit codes: 0 done, 1 usage, 3 refused by the codec or no terminal and no --script.\n");

host::CommandRegistrar regConfigure({"configure", "open the codec's configuration dialog",
                                     kConfigureUsage.c_str(), runConfigure});
host::CommandRegistrar regAbout({"about", "show the codec's about box", kAboutUsage.c_str(), runAbout});

}  // namespace
