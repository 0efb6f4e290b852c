// Tessaron platform layer: the small dialog manager.  A dialog is a template of
// controls (laid out in dialog units) run modally by a dialog procedure that
// receives the init, command and close messages and works on the controls by
// id: check states, item texts, end of the dialog.  Message boxes and the
// file-open dialog shown from a procedure come from here too.
//
// On Linux a dialog is shown as an interactive form on the process's terminal
// (when standard input and output are terminals and /dev/tty opens; on
// Windows by the system's dialog manager), or run
// by a dialog script (below).  Without either it is not shown: dialogBox
// answers 2 (Cancel) without running the procedure.  TESSARON_DIALOG=none
// keeps dialogs off the terminal.
//
// Dialog scripts.  A script drives the real dialog procedure without a
// terminal; it comes from setDialogScript (in process) or from the environment
// variable TESSARON_DIALOG_SCRIPT, read each time a dialog opens.  Actions are
// separated by ';' or new lines; each dialog runs the script from its start:
//   click ID          a plain click on the control (automatic check boxes and
//                     radio buttons change their own state first, as on screen);
//                     `click 1` is OK, `click 2` Cancel
//   notify ID CODE    a command from the control with another notification code
//   type ID TEXT      replaces the edit box's text with TEXT (the rest of the
//                     action, blanks trimmed; "..." quotes keep blanks and ';')
//   close             the window's close box
//   help              F1, the user asking for help
//   answer N          the next message box returns N (default: 1, OK)
//   folder DIR        the next file-open dialog returns DIR, the separator and
//                     its file-name text, as when the user opens DIR and presses
//                     Open with the prompt untouched
//   file PATH         the next file-open dialog returns PATH (a chosen file)
//   cancel-file       the next file-open dialog is cancelled (also the answer
//                     when none is queued)
//   dump              records the form as text (see renderDialogText)
// When the script ends with the dialog still open the close box is pressed;
// if the procedure still keeps the dialog open, dialogBox returns -1.  A script
// that does not parse, or names a control the dialog lacks, runs nothing:
// dialogBox returns -1 and the reason is in lastDialogScriptError().
//
// Every scripted session records what happened, one line per event ("open
// CONFIGURE", "click 1068", "messagebox [Tessaron Codec] ...", "file-open ... ->
// ...", "help PATH", "end 1", dumps), in dialogSessionLog(); TESSARON_DIALOG_LOG names a file
// that receives the same lines ("-" = standard output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsr::platform {

// ---- Templates as the dialog manager sees them --------------------------
enum class DialogControlKind : uint8_t {
  Bitmap, GroupBox, Label, CentredLabel, Edit, PushButton, DefPushButton,
  RadioButton, AutoRadioButton, AutoCheckBox,
};

struct DialogPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // top-down, R G B
};

struct DialogControl {
  int id = -1;
  DialogControlKind kind = DialogControlKind::Label;
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  bool group = false, tabStop = false;
  DialogPicture picture;  // Bitmap controls
};

struct DialogLayout {
  std::string name;
  std::string caption;
  std::string fontName;
  int pointSize = 8;
  int width = 0, height = 0;  // dialog units
  std::vector<DialogControl> controls;
};

// ---- Messages -------------------------------------------------------------
struct DialogWindow;  // one open dialog
constexpr uint32_t kDialogClose = 0x0010;  // the close box; wParam 0
constexpr uint32_t kDialogInit = 0x0110;   // lParam = the dialogBox parameter
constexpr uint32_t kDialogCommand = 0x0111;  // wParam = notification << 16 | id
constexpr uint32_t kDialogHelp = 0x0053;     // F1: the user asks for help
constexpr int kNotifyClicked = 0;
constexpr int kNotifyEditChange = 0x300;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
inline int commandId(uintptr_t wParam) { return int(wParam & 0xFFFF); }
inline int commandCode(uintptr_t wParam) { return int((wParam >> 16) & 0xFFFF); }

// Returns non-zero when it handled the message.
using DialogProc = intptr_t (*)(DialogWindow* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Runs the dialog modally; returns the value given to endDialog, 2 when the
// dialog could not be shown, -1 on a failed script.
intptr_t dialogBox(const DialogLayout& layout, intptr_t ownerWindow, DialogProc proc, intptr_t param);

// ---- Inside a dialog procedure --------------------------------------------
void checkDlgButton(DialogWindow* d, int id, int checked);
int isDlgButtonChecked(DialogWindow* d, int id);
void setDlgItemText(DialogWindow* d, int id, const std::string& text);
// At most maxChars characters of the control's text.
std::string getDlgItemText(DialogWindow* d, int id, size_t maxChars);
void endDialog(DialogWindow* d, intptr_t result);
void setDialogUserData(DialogWindow* d, intptr_t data);
intptr_t dialogUserData(DialogWindow* d);

// A message box shown while a dialog is open: a modal box on the terminal
// form, the script's answer in a scripted session (the text also goes to
// messageBox's sink), else messageBox itself.
int dialogMessageBox(const char* text, const char* caption, uint32_t style);

// The folder of the module that holds the codec's code, with its separator at
// the end (empty when it cannot be found): where the files installed beside
// the codec are.
std::string codecFolder();

// Shows a help file (its full path) from a dialog: the system's viewer for the
// file on Windows, a box with its text on the terminal form, a "help PATH"
// line in a scripted session.
void showHelpFile(const std::string& path);

// The file-open dialog: buffer holds the initial file name on entry.  True when
// the user opened a file: buffer then holds the full path (NUL-terminated);
// false when cancelled or the path does not fit in size bytes (buffer unchanged).
bool getOpenFileName(char* buffer, size_t size);

// ---- Automation and capture -----------------------------------------------
void setDialogScript(const std::string& script);  // in-process script; overrides the environment
void clearDialogScript();
std::string lastDialogScriptError();
// The log of the most recent scripted session.
std::vector<std::string> dialogSessionLog();

// The form as text (the terminal's layout, without colour): one string per row.
std::vector<std::string> renderDialogText(DialogWindow* d);

}  // namespace tsr::platform
