// The dialog manager: a dialog runs by a dialog script, or is shown by the
// system (a terminal form on Linux, the Windows dialog manager), or not at all
// (answered as Cancel) when the process has no way to show it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/dialog_form.h"
#include "platform/platform.h"

namespace tsr::platform {

namespace {

// Runs a dialog procedure to its end and gives it the calls it uses on its controls. dialogBox
// takes an in-process script first, then the environment's, and otherwise asks showSystemDialog. A
// script is parsed whole before runScript sends the init message and plays the actions, so a bad
// one leaves the procedure untouched. gActive names this thread's innermost open dialog; through
// its session, message box and file-open calls, which carry no dialog argument, find the queued
// answers. Script text, error and log are shared by all threads under gScriptMutex.
thread_local DialogWindow* gActive = nullptr;

// Guards the four variables below. It is not recursive and logLine takes it, so do not log or call
// the procedure while holding it.
std::mutex gScriptMutex;
// Kept apart from the text because an empty script still counts: it opens the dialog and presses
// the close box.
bool gHaveScript = false;
std::string gScript;
std::string gScriptError;
std::vector<std::string> gSessionLog;

// Restores the previous dialog on every way out of dialogBox, so after a nested dialog closes,
// message boxes go to the outer one's session again.
struct ActiveDialog {
  DialogWindow* saved;
  explicit ActiveDialog(DialogWindow* d) : saved(gActive) { gActive = d; }
  ~ActiveDialog() { gActive = saved; }
};

// ---- Script ------------------------------------------------------------------
struct Action {
  enum Kind { Click, Notify, Type, Close, Help, Answer, Folder, File, CancelFile, Dump } kind = Dump;
  int id = 0, code = 0;
  std::string text;
};

// The carriage return is in the set so that scripts with CR LF line ends parse the same.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Splits at ';' and new lines outside "..." quotes.
std::vector<std::string> splitActions(const std::string& script) {
  // Quotes stay in the pieces for argumentText to remove. In type 5 "a;b";click 1 the first ';' is
  // text and the second one separates, giving two actions. A quote left open takes in the rest of
  // the script.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char ch : script) {
    if (ch == '"') quoted = !quoted;
    if (!quoted && (ch == ';' || ch == '\n')) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += ch;
  }
  out.push_back(cur);
  return out;
}

// The argument text: "..." keeps everything between the quotes.
bool argumentText(const std::string& raw, std::string& text) {
  std::string t = trim(raw);
  if (!t.empty() && t.front() == '"') {
    // There is no escape for a quote, and nothing but blanks may follow the closing one. A pair of
    // quotes with nothing between is a valid empty text.
    size_t end = t.find('"', 1);
    if (end == std::string::npos || trim(t.substr(end + 1)).size()) return false;
    text = t.substr(1, end - 1);
    return true;
  }
  text = t;
  return true;
}

bool parseInt(const std::string& s, int& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so 0x300 is 768 and 010 is 8.
  // Trailing characters, as in 12a, are refused.
  long x = std::strtol(s.c_str(), &end, 0);
  if (*end || x < -65536 || x > 65535) return false;
  v = int(x);
  return true;
}

bool parseScript(const std::string& script, const DialogLayout& layout, std::vector<Action>& actions,
                 std::string& error) {
  auto control = [&](int id) -> const DialogControl* {
    for (const auto& c : layout.controls)
      if (c.id == id && id >= 0) return &c;
    return nullptr;
  };
  int n = 0;
  for (const std::string& raw : splitActions(script)) {
    ++n;
    std::string a = trim(raw);
    if (a.empty()) continue;
    size_t sp = a.find_first_of(" \t");
    std::string verb = a.substr(0, sp), rest = sp == std::string::npos ? std::string() : trim(a.substr(sp));
    std::string head = rest.substr(0, rest.find_first_of(" \t"));
    std::string tail = rest.size() > head.size() ? trim(rest.substr(head.size())) : std::string();
    auto bad = [&](const std::string& why) {
      error = "action " + std::to_string(n) + " '" + a + "': " + why;
      return false;
    };
    Action act;
    act.kind = Action::Dump;
    if (verb == "click" || verb == "notify" || verb == "type") {
      if (!parseInt(head, act.id)) return bad("expected a control id");
      const DialogControl* c = control(act.id);
      if (verb == "click") {
        act.kind = Action::Click;
        if (!tail.empty()) return bad("unexpected text after the id");
        // Enter (1) and Escape (2) reach every dialog.
        if (!(c && isButton(c->kind)) && act.id != kIdOk && act.id != kIdCancel)
          return bad("no button with this id in " + layout.name);
      } else if (verb == "notify") {
        act.kind = Action::Notify;
        if (!c && act.id != kIdOk && act.id != kIdCancel) return bad("no control with this id in " + layout.name);
        if (!parseInt(tail, act.code) || act.code < 0) return bad("expected a notification code");
      } else {
        act.kind = Action::Type;
        if (!c || c->kind != DialogControlKind::Edit) return bad("no edit box with this id in " + layout.name);
        if (!argumentText(tail, act.text)) return bad("unterminated quote");
      }
    } else if (verb == "close" || verb == "help" || verb == "dump" || verb == "cancel-file") {
      if (!rest.empty()) return bad("takes no argument");
      act.kind = verb == "close" ? Action::Close
                 : verb == "help" ? Action::Help
                 : verb == "dump" ? Action::Dump
                                  : Action::CancelFile;
    } else if (verb == "answer") {
      act.kind = Action::Answer;
      if (!parseInt(rest, act.code)) return bad("expected a button number");
    } else if (verb == "folder" || verb == "file") {
      act.kind = verb == "folder" ? Action::Folder : Action::File;
      if (!argumentText(rest, act.text) || act.text.empty()) return bad("expected a path");
    } else {
      return bad("unknown action");
    }
    actions.push_back(act);
  }
  return true;
}

// The line is stored first, so the log in memory is complete even when the file cannot be opened.
// The lock is released before the file is written.
void logLine(const std::string& line) {
  {
    std::lock_guard<std::mutex> g(gScriptMutex);
    gSessionLog.push_back(line);
  }
  const char* path = std::getenv("TESSARON_DIALOG_LOG");
  if (!path || !*path) return;
  const std::string out = line + "\n";
  const bool toStdout = std::strcmp(path, "-") == 0;
  // Opened for append and closed again for each line, so the file is up to date after every event
  // and collects several sessions.
  std::FILE* f = toStdout ? stdout : std::fopen(path, "a");
  if (!f) return;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fflush(f);
  if (!toStdout) std::fclose(f);
}

class ScriptSession : public DialogSession {
 public:
  std::deque<int> answers;
  std::deque<Action> files;

  int messageBox(DialogWindow*, const char* text, const char* caption, uint32_t style) override {
    logLine(std::string("messagebox [") + caption + "] " + text);
    platform::messageBox(text, caption, style);
    int a = 1;
    if (!answers.empty()) a = answers.front(), answers.pop_front();
    return a;
  }
  bool openFile(DialogWindow*, char* buffer, size_t size) override {
    const std::string initial(buffer);
    if (files.empty() || files.front().kind == Action::CancelFile) {
      if (!files.empty()) files.pop_front();
      logLine("file-open [" + initial + "] cancelled");
      return false;
    }
    Action a = files.front();
    files.pop_front();
    std::string path = a.kind == Action::Folder ? a.text + pathSeparator() + initial : a.text;
    if (path.size() + 1 > size) {
      logLine("file-open [" + initial + "] " + path + " does not fit, cancelled");
      return false;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    logLine("file-open [" + initial + "] -> " + path);
    return true;
  }
  void showHelp(DialogWindow*, const std::string& path) override {
    logLine("help " + path + (isRegularFile(path) ? "" : " (missing)"));
  }
};

intptr_t runScript(DialogWindow& d, const std::vector<Action>& actions, intptr_t param) {
  ScriptSession session;
  d.session = &session;
  logLine("open " + d.layout->name);
  d.send(kDialogInit, 0, param);
  for (const Action& a : actions) {
    if (d.ended) break;
    switch (a.kind) {
      case Action::Click:
        logLine("click " + std::to_string(a.id));
        clickControl(d, a.id);
        break;
      case Action::Notify:
        logLine("notify " + std::to_string(a.id) + " " + std::to_string(a.code));
        d.command(a.id, a.code);
        break;
      case Action::Type:
        logLine("type " + std::to_string(a.id) + " " + a.text);
        d.find(a.id)->text = a.text;
        d.command(a.id, kNotifyEditChange);
        break;
      case Action::Close:
        logLine("close");
        d.send(kDialogClose, 0, 0);
        break;
      case Action::Help:
        d.send(kDialogHelp, 0, 0);
        break;
      case Action::Answer: session.answers.push_back(a.code); break;
      case Action::Folder:
      case Action::File:
      case Action::CancelFile: session.files.push_back(a); break;
      case Action::Dump:
        for (const auto& line : renderDialogText(&d)) logLine("| " + line);
        break;
    }
  }
  if (!d.ended) {
    logLine("close (end of script)");
    d.send(kDialogClose, 0, 0);
  }
  if (!d.ended) {
    logLine("dialog left open at the end of the script");
    d.ended = true;
    d.result = -1;
  }
  logLine("end " + std::to_string(d.result));
  d.session = nullptr;
  return d.result;
}

}  // namespace

void setDialogScript(const std::string& script) {
  std::lock_guard<std::mutex> g(gScriptMutex);
  gHaveScript = true;
  gScript = script;
}

void clearDialogScript() {
  std::lock_guard<std::mutex> g(gScriptMutex);
  gHaveScript = false;
  gScript.clear();
}

std::string lastDialogScriptError() {
  std::lock_guard<std::mutex> g(gScriptMutex);
  return gScriptError;
}

std::vector<std::string> dialogSessionLog() {
  std::lock_guard<std::mutex> g(gScriptMutex);
  return gSessionLog;
}

intptr_t dialogBox(const DialogLayout& layout, intptr_t ownerWindow, DialogProc proc, intptr_t param) {
  bool scripted = false;
  std::string script;
  {
    std::lock_guard<std::mutex> g(gScriptMutex);
    // Copied under the lock, so a setDialogScript call made while the dialog runs affects the next
    // dialog, not this one.
    if (gHaveScript) scripted = true, script = gScript;
  }
  if (!scripted) {
    // A variable that is set but empty still counts as a script.
    if (const char* env = std::getenv("TESSARON_DIALOG_SCRIPT")) scripted = true, script = env;
  }
  DialogWindow d;
  initDialogWindow(d, layout, proc);
  ActiveDialog active(&d);
  if (scripted) {
    std::vector<Action> actions;
    std::string error;
    {
      // Both are cleared before parsing, so an old error does not outlive a good script. A
      // scripted dialog opened from inside another one also starts the log afresh.
      std::lock_guard<std::mutex> g(gScriptMutex);
      gSessionLog.clear();
      gScriptError.clear();
    }
    if (!parseScript(script, layout, actions, error)) {
      {
        std::lock_guard<std::mutex> g(gScriptMutex);
        gScriptError = error;
      }
      logLine("script refused: " + error);
      std::fprintf(stderr, "tessaron dialog script: %s\n", error.c_str());
      return -1;
    }
    return runScript(d, actions, param);
  }
  const char* mode = std::getenv("TESSARON_DIALOG");
  // A false from showSystemDialog means nothing was run, so answering Cancel here cannot hide a
  // result.
  if ((!mode || std::strcmp(mode, "none") != 0) && showSystemDialog(d, ownerWindow, param)) return d.result;
  return kIdCancel;
}

void checkDlgButton(DialogWindow* d, int id, int checked) {
  // Any non-zero value is stored as 1. Other radios of the group are not cleared and no command is
  // sent; unknown ids are ignored.
  if (ControlState* s = d ? d->find(id) : nullptr) s->checked = checked ? 1 : 0;
}

int isDlgButtonChecked(DialogWindow* d, int id) {
  ControlState* s = d ? d->find(id) : nullptr;
  return s ? s->checked : 0;
}

void setDlgItemText(DialogWindow* d, int id, const std::string& text) {
  // Unlike a type action, this sends no edit-change command, so a handler may set a text without
  // being called again.
  if (ControlState* s = d ? d->find(id) : nullptr) s->text = text;
}

std::string getDlgItemText(DialogWindow* d, int id, size_t maxChars) {
  ControlState* s = d ? d->find(id) : nullptr;
  if (!s) return std::string();
  return s->text.substr(0, maxChars);
}

// Only records the result; the procedure runs on to its return, and a second call before then
// replaces the value.
void endDialog(DialogWindow* d, intptr_t result) {
  if (!d) return;
  d->ended = true;
  d->result = result;
}

void setDialogUserData(DialogWindow* d, intptr_t data) {
  if (d) d->userData = data;
}
intptr_t dialogUserData(DialogWindow* d) { return d ? d->userData : 0; }

int dialogMessageBox(const char* text, const char* caption, uint32_t style) {
  // The session is null outside a scripted run unless the system's form sets one; the call then
  // goes to the plain message box.
  if (gActive && gActive->session) return gActive->session->messageBox(gActive, text, caption, style);
  return messageBox(text, caption, style);
}

void showHelpFile(const std::string& path) {
  if (gActive && gActive->session) return gActive->session->showHelp(gActive, path);
  showSystemHelp(path);
}

bool getOpenFileName(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  if (gActive && gActive->session) return gActive->session->openFile(gActive, buffer, size);
  return false;
}

std::vector<std::string> renderDialogText(DialogWindow* d) {
  if (!d) return {};
  // The default style is plain ASCII without colour or focus mark, so a dump does not depend on
  // the terminal or on which control has the focus.
  RenderStyle st;
  return renderForm(*d, st).lines();
}

}  // namespace tsr::platform
